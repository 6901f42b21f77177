#include "platform/media/images/mfm.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>

namespace pc::media {

namespace {

constexpr unsigned gap4a_bytes = 80, gap1_bytes = 50, gap2_bytes = 22, sync_bytes = 12;
constexpr uint8_t gap_byte = 0x4E;
constexpr uint16_t a1_cells = 0x4489, c2_cells = 0x5224;  // A1h and C2h with a missing clock
constexpr uint8_t id_mark = 0xFE, data_mark = 0xFB, deleted_mark = 0xF8, index_mark = 0xFC;
constexpr uint64_t a1_sync = 0x448944894489, c2_sync = 0x522452245224;
constexpr uint64_t sync_mask = 0xFFFFFFFFFFFF;  // 48 cells: three marks

// Bytes from the index to the first sector's sync; then per sector the ID
// field with its sync, gap 2, and the data field's sync, mark and CRC.
constexpr size_t preamble_bytes = gap4a_bytes + sync_bytes + 4 + gap1_bytes;
constexpr size_t id_field_bytes = sync_bytes + 4 + 4 + 2;
constexpr size_t data_overhead_bytes = sync_bytes + 4 + 2;

// How far after an ID's CRC the controller looks for its data mark before
// it gives up with "no data address mark": gap 2, the sync and some slack
// for other writers' gaps.
constexpr size_t data_mark_window_bytes = gap2_bytes + sync_bytes + 4 + 24;

struct Tables {
    std::array<std::array<uint16_t, 256>, 2> mfm{};  // a byte's 16 cells, first in bit 15, by the previous data bit
    std::array<uint8_t, 256> reversed{};
    // 8 cells (first in bit 7) as 16 samples in HFE order, a silent sample after each.
    std::array<uint16_t, 256> spread{};
    std::array<uint16_t, 256> crc{};
    // The CRC's step over two bytes at once: see crc_of.
    std::array<uint16_t, 256> crc_high{};
    // A byte's 16 cells as the two bytes one sample a cell stores, in memory
    // order, by the previous data bit.
    std::array<std::array<std::array<uint8_t, 2>, 256>, 2> narrow{};
};

const Tables& tables() {
    static const Tables made = [] {
        Tables t;
        for (unsigned prev = 0; prev < 2; ++prev)
            for (unsigned b = 0; b < 256; ++b) {
                unsigned last = prev, cells = 0;
                for (int i = 7; i >= 0; --i) {
                    unsigned d = (b >> i) & 1;
                    cells = (cells << 2) | ((!last && !d) ? 2u : 0u) | d;
                    last = d;
                }
                t.mfm[prev][b] = uint16_t(cells);
            }
        for (unsigned b = 0; b < 256; ++b) {
            unsigned r = 0, s = 0;
            for (unsigned i = 0; i < 8; ++i) {
                r |= ((b >> i) & 1) << (7 - i);
                s |= ((b >> (7 - i)) & 1) << (2 * i);
            }
            t.reversed[b] = uint8_t(r);
            t.spread[b] = uint16_t(s);
            unsigned crc = b << 8;
            for (int i = 0; i < 8; ++i) crc = (crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1;
            t.crc[b] = uint16_t(crc);
        }
        for (unsigned b = 0; b < 256; ++b) {
            t.crc_high[b] = uint16_t((t.crc[b] << 8) ^ t.crc[t.crc[b] >> 8]);
            for (unsigned prev = 0; prev < 2; ++prev)
                t.narrow[prev][b] = {t.reversed[t.mfm[prev][b] >> 8], t.reversed[t.mfm[prev][b] & 0xFF]};
        }
        return t;
    }();
    return made;
}

uint16_t crc_step(uint16_t crc, uint8_t b) { return uint16_t((crc << 8) ^ tables().crc[((crc >> 8) ^ b) & 0xFF]); }

// Two bytes a step: the table is linear, so the step of b0 then b1 is
// crc_high[x >> 8] ^ crc[x & 0xFF] with x = crc ^ (b0 << 8 | b1).
uint16_t crc_of(uint16_t crc, std::span<const uint8_t> bytes) {
    const Tables& t = tables();
    size_t i = 0;
    for (; i + 2 <= bytes.size(); i += 2) {
        const unsigned x = crc ^ (unsigned(bytes[i]) << 8 | bytes[i + 1]);
        crc = uint16_t(t.crc_high[x >> 8] ^ t.crc[x & 0xFF]);
    }
    if (i < bytes.size()) crc = crc_step(crc, bytes[i]);
    return crc;
}

// The CRC of the three A1h of a sync, on which every mark's CRC builds.
uint16_t crc_after_sync() { return crc_of(0xFFFF, std::array<uint8_t, 3>{0xA1, 0xA1, 0xA1}); }

// Writes cell words into one revolution, dropping what passes its end.
class CellWriter {
public:
    CellWriter(std::span<uint8_t> out, unsigned samples_per_cell)
        : t_(tables()), out_(out), wide_(samples_per_cell == 2) {}
    // From data byte `at` of the track on, after a byte whose last bit was
    // `last_bit`.
    CellWriter(std::span<uint8_t> out, unsigned samples_per_cell, size_t at, unsigned last_bit)
        : CellWriter(out, samples_per_cell) {
        pos_ = at * (wide_ ? 4 : 2);
        last_bit_ = last_bit;
    }

    bool full() const { return pos_ >= out_.size(); }
    void byte(uint8_t b) {
        word(t_.mfm[last_bit_][b]);
        last_bit_ = b & 1;
    }
    void bytes(uint8_t b, size_t count) {
        if (!wide_ && count > 0 && pos_ + 2 * count <= out_.size()) {
            // After the first byte every one has the same cells.
            byte(b);
            const auto cells = t_.narrow[b & 1][b];
            uint8_t* const at = out_.data() + pos_;
            const size_t n = 2 * (count - 1);
            for (size_t i = 0; i < n; i += 2) std::memcpy(at + i, cells.data(), 2);
            pos_ += n;
            return;
        }
        for (size_t i = 0; i < count && !full(); ++i) byte(b);
    }
    void bytes(std::span<const uint8_t> data) {
        if (!wide_ && pos_ + 2 * data.size() <= out_.size()) {
            uint8_t* at = out_.data() + pos_;
            unsigned last = last_bit_;
            for (uint8_t b : data) {
                std::memcpy(at, t_.narrow[last][b].data(), 2);
                at += 2;
                last = b & 1;
            }
            pos_ += 2 * data.size();
            last_bit_ = last;
            return;
        }
        for (uint8_t b : data) byte(b);
    }
    void mark(uint16_t cells) {  // a sync byte with its missing clock
        word(cells);
        last_bit_ = cells & 1;
    }
    void crc(uint16_t value) {
        byte(uint8_t(value >> 8));
        byte(uint8_t(value));
    }

private:
    void word(uint16_t cells) {
        const uint8_t high = uint8_t(cells >> 8), low = uint8_t(cells);
        if (wide_) {
            if (pos_ + 4 <= out_.size()) {
                uint8_t* at = out_.data() + pos_;
                at[0] = uint8_t(t_.spread[high]);
                at[1] = uint8_t(t_.spread[high] >> 8);
                at[2] = uint8_t(t_.spread[low]);
                at[3] = uint8_t(t_.spread[low] >> 8);
                pos_ += 4;
                return;
            }
            for (uint16_t half : {t_.spread[high], t_.spread[low]}) {
                put(uint8_t(half));
                put(uint8_t(half >> 8));
            }
        } else if (pos_ + 2 <= out_.size()) {
            out_[pos_] = t_.reversed[high];
            out_[pos_ + 1] = t_.reversed[low];
            pos_ += 2;
        } else {
            put(t_.reversed[high]);
            put(t_.reversed[low]);
        }
    }
    void put(uint8_t b) {
        if (pos_ < out_.size()) out_[pos_++] = b;
    }

    const Tables& t_;
    std::span<uint8_t> out_;
    bool wide_;
    size_t pos_ = 0;
    unsigned last_bit_ = 0;
};

// Reads the cells of one revolution, one a bit (the first in bit 0);
// positions past its end go round again.
class CellReader {
public:
    CellReader(std::span<const uint8_t> cells, size_t count) : cells_(cells), count_(count) {}

    size_t cells() const { return count_; }

    unsigned cell(size_t at) const {
        if (at >= count_) at %= count_;
        return (cells_[at >> 3] >> (at & 7)) & 1;
    }
    // The data byte whose 16 cells start at `at`: its bits are the odd cells.
    uint8_t byte(size_t at) const {
        if (at + 16 <= count_) {
            const unsigned w = cells16(at);
            return uint8_t(odd_cells(w & 0xFF) << 4 | odd_cells(w >> 8));
        }
        unsigned b = 0;
        for (unsigned i = 0; i < 8; ++i) b = (b << 1) | cell(at + 2 * i + 1);
        return uint8_t(b);
    }
    void bytes(size_t at, std::span<uint8_t> out) const {
        for (uint8_t& b : out) {
            b = byte(at);
            at += 16;
        }
    }

    // The first sync (three A1h or three C2h with their missing clocks) that
    // starts at `from` or later and before `limit`: the position of the mark
    // byte after it.
    std::optional<size_t> find_sync(size_t from, size_t limit, bool& index) const {
        // Every sync holds, at its first byte boundary, 16 cells that are a
        // rotation of a mark's cells: look at those boundaries only, and
        // cell by cell around a likely one.
        size_t at = (from + 7) & ~size_t(7);
        for (; at < limit + 8 && at + 16 <= count_; at += 8) {
            if (!mark_rotations()[reversed16(cells16(at))]) continue;
            const size_t earliest = std::max(from, at - std::min<size_t>(at, 32));
            if (auto found = find_sync_exactly(earliest, std::min(limit, at + 1), index)) return found;
        }
        if (at >= limit + 8) return std::nullopt;
        return find_sync_exactly(std::max(from, at - std::min<size_t>(at, 32)), limit, index);
    }

private:
    std::optional<size_t> find_sync_exactly(size_t from, size_t limit, bool& index) const {
        uint64_t window = 0;
        for (size_t at = from; at + 1 < limit + 48; ++at) {
            window = ((window << 1) | cell(at)) & sync_mask;
            if (at + 1 < from + 48) continue;
            if (window == a1_sync || window == c2_sync) {
                index = window == c2_sync;
                return at + 1;
            }
        }
        return std::nullopt;
    }

    // 16 cells from `at` (all within the revolution), the first in bit 0.
    unsigned cells16(size_t at) const {
        const size_t i = at >> 3;
        uint32_t w = cells_[i] | uint32_t(cells_[i + 1]) << 8;
        if (i + 2 < cells_.size()) w |= uint32_t(cells_[i + 2]) << 16;
        return (w >> (at & 7)) & 0xFFFF;
    }
    // The same with the first in bit 15, as mark cells are written.
    static unsigned reversed16(unsigned w) {
        return unsigned(tables().reversed[w & 0xFF]) << 8 | tables().reversed[w >> 8];
    }
    // Every 16 cells that a run of A1h or C2h marks shows at some offset.
    static const std::vector<uint8_t>& mark_rotations() {
        static const std::vector<uint8_t> rotations = [] {
            std::vector<uint8_t> r(65536);
            for (unsigned mark : {a1_cells, c2_cells})
                for (unsigned k = 0; k < 16; ++k) r[((mark << k) | (mark >> (16 - k))) & 0xFFFF] = 1;
            return r;
        }();
        return rotations;
    }
    // The data bits of 8 cells (first in bit 0): cells 1, 3, 5, 7, first bit highest.
    static unsigned odd_cells(unsigned cells) {
        return (cells >> 1 & 1) << 3 | (cells >> 3 & 1) << 2 | (cells >> 5 & 1) << 1 | (cells >> 7 & 1);
    }

    std::span<const uint8_t> cells_;
    size_t count_;
};

// The cells of samples taken `per_cell` to a cell from `phase`: a flux
// change in any of a cell's samples is one in the cell.
std::vector<uint8_t> merge_samples(std::span<const uint8_t> samples, unsigned per_cell, unsigned phase,
                                   size_t& count) {
    const size_t total = samples.size() * 8;
    count = total > phase ? (total - phase) / per_cell : 0;
    std::vector<uint8_t> cells((count + 7) / 8);
    for (size_t c = 0; c < count; ++c) {
        unsigned v = 0;
        for (unsigned i = 0; i < per_cell; ++i) {
            const size_t s = c * per_cell + phase + i;
            v |= (samples[s >> 3] >> (s & 7)) & 1;
        }
        cells[c >> 3] = uint8_t(cells[c >> 3] | v << (c & 7));
    }
    return cells;
}

}  // namespace

uint8_t fill_of(const std::vector<Sector>& sectors) {
    std::array<unsigned, 256> count{};
    for (const Sector& s : sectors) {
        if (s.status != SectorStatus::good || s.data.empty()) continue;
        if (s.data.uniform() || std::all_of(s.data.begin(), s.data.end(), [&](uint8_t b) { return b == s.data[0]; }))
            ++count[s.data[0]];
    }
    auto best = std::max_element(count.begin(), count.end());
    return *best ? uint8_t(best - count.begin()) : uint8_t(0xF6);
}

uint8_t usual_format_gap(DataRate rate, size_t sectors) {
    switch (rate) {
    case DataRate::k1000: return 0x53;
    case DataRate::k500: return sectors >= 18 ? 0x6C : 0x54;
    default: return 0x50;
    }
}

namespace {

// Writes a data field's bytes and returns their CRC from `crc`. A field of
// one byte throughout (every sector a format lays down) is written as a run
// and its CRC taken from the last such field, since a track holds many.
uint16_t data_crc(CellWriter& out, uint16_t crc, const SectorData& field) {
    const std::span<const uint8_t> data(field.data(), field.size());
    if (!field.uniform() && (data.size() < 2 || std::memcmp(data.data(), data.data() + 1, data.size() - 1) != 0)) {
        out.bytes(data);
        return crc_of(crc, data);
    }
    struct Run {
        uint16_t from;
        uint8_t byte;
        size_t size;
        uint16_t crc;
    };
    thread_local std::optional<Run> last;
    out.bytes(data[0], data.size());
    if (!last || last->from != crc || last->byte != data[0] || last->size != data.size())
        last = Run{crc, data[0], data.size(), crc_of(crc, data)};
    return last->crc;
}

// A sector's ID field from its mark on: mark, C, H, R, N and CRC, and the
// first byte of gap 2 after it.
std::array<uint8_t, 8> id_field(const SectorId& id, uint16_t synced) {
    std::array<uint8_t, 8> field{id_mark, id.cylinder, id.head, id.sector, id.size_code, 0, 0, gap_byte};
    const uint16_t crc = crc_of(synced, std::span(field).first(5));
    field[5] = uint8_t(crc >> 8);
    field[6] = uint8_t(crc);
    return field;
}

void lay_id(CellWriter& out, const SectorId& id, uint16_t synced) {
    const std::array<uint8_t, 8> field = id_field(id, synced);
    out.bytes(std::span(field).first(7));
}

// A sector's data field from its sync to its CRC; gap bytes where it has none.
void lay_data(CellWriter& out, const Sector& s, uint16_t synced) {
    if (s.status == SectorStatus::no_data) {
        out.bytes(gap_byte, data_overhead_bytes + s.id.size_bytes());
        return;
    }
    const bool deleted = s.status == SectorStatus::deleted || s.status == SectorStatus::deleted_error;
    const bool bad = s.status == SectorStatus::data_error || s.status == SectorStatus::deleted_error;
    const uint8_t mark = deleted ? deleted_mark : data_mark;
    out.bytes(0x00, sync_bytes);
    for (int i = 0; i < 3; ++i) out.mark(a1_cells);
    out.byte(mark);
    const uint16_t crc = data_crc(out, crc_step(synced, mark), s.data);
    out.crc(bad ? uint16_t(~crc) : crc);
}

// Bytes a sector takes from its ID's sync to the end of its gap 3.
size_t sector_bytes(const Sector& s, const Track& track) {
    return id_field_bytes + gap2_bytes + data_overhead_bytes + s.id.size_bytes() + track.gap3;
}

bool same_data(const Sector& a, const Sector& b) {
    if (a.status != b.status) return false;
    if (a.data.uniform() && b.data.uniform()) return a.data.size() == b.data.size() && a.data.fill() == b.data.fill();
    return a.data == b.data;
}

}  // namespace

size_t mfm_format_bytes(const Track& track) {
    size_t bytes = preamble_bytes;
    for (const Sector& s : track.sectors) bytes += sector_bytes(s, track);
    return track.sectors.empty() ? bytes : bytes - track.gap3;
}

void encode_mfm_track(const Track& track, unsigned samples_per_cell, std::span<uint8_t> cells) {
    if (!track.formatted) {
        std::fill(cells.begin(), cells.end(), uint8_t(0));
        return;
    }
    // The writer lays every byte of `cells` down in turn, to the end.
    CellWriter out(cells, samples_per_cell);
    const uint16_t synced = crc_after_sync();
    out.bytes(gap_byte, gap4a_bytes);
    out.bytes(0x00, sync_bytes);
    for (int i = 0; i < 3; ++i) out.mark(c2_cells);
    out.byte(index_mark);
    out.bytes(gap_byte, gap1_bytes);
    for (const Sector& s : track.sectors) {
        out.bytes(0x00, sync_bytes);
        for (int i = 0; i < 3; ++i) out.mark(a1_cells);
        lay_id(out, s.id, synced);
        out.bytes(gap_byte, gap2_bytes);
        lay_data(out, s, synced);
        out.bytes(gap_byte, track.gap3);
    }
    while (!out.full()) out.byte(gap_byte);
}

void reencode_mfm_track(const Track& track, const Track& before, unsigned samples_per_cell, std::span<uint8_t> cells,
                        std::vector<CellRange>* laid) {
    bool same_places = track.formatted && before.formatted && track.gap3 == before.gap3 &&
                       track.sectors.size() == before.sectors.size();
    for (size_t i = 0; same_places && i < track.sectors.size(); ++i)
        same_places = track.sectors[i].id.size_bytes() == before.sectors[i].id.size_bytes();
    if (laid) laid->clear();
    if (!same_places) {
        encode_mfm_track(track, samples_per_cell, cells);
        if (laid) laid->push_back({0, cells.size()});
        return;
    }
    // Each field laid down again is followed by a byte whose first cell
    // (its clock) follows from the field's last bit: that byte is laid down
    // again too. An ID's mark follows the A1h of its sync, its data field's
    // sync the last 4Eh of gap 2.
    const unsigned cell_bytes = samples_per_cell == 2 ? 4 : 2;  // a data byte's
    // A writer for the `bytes` from data byte `at` on, after a last bit of
    // `last_bit`; their cells are counted as laid down.
    auto lay_from = [&](size_t at, size_t bytes, unsigned last_bit) {
        const CellRange range{std::min(at * cell_bytes, cells.size()),
                              std::min((at + bytes) * cell_bytes, cells.size())};
        if (laid && range.first < range.end) {
            if (!laid->empty() && laid->back().end >= range.first) laid->back().end = range.end;
            else laid->push_back(range);
        }
        return CellWriter(cells, samples_per_cell, at, last_bit);
    };
    const uint16_t synced = crc_after_sync();
    size_t at = preamble_bytes;
    for (size_t i = 0; i < track.sectors.size(); ++i) {
        const Sector &s = track.sectors[i], &was = before.sectors[i];
        if (s.id != was.id) {
            const std::array<uint8_t, 8> field = id_field(s.id, synced);
            lay_from(at + sync_bytes + 3, field.size(), 1).bytes(field);
        }
        if (!same_data(s, was)) {
            CellWriter out = lay_from(at + id_field_bytes + gap2_bytes, data_overhead_bytes + s.id.size_bytes() + 1, 0);
            lay_data(out, s, synced);
            out.byte(track.gap3 > 0 || i + 1 == track.sectors.size() ? gap_byte : uint8_t(0x00));
        }
        at += sector_bytes(s, track);
    }
}

Track decode_mfm_track(std::span<const uint8_t> cells, DataRate rate, unsigned samples_per_cell, unsigned phase) {
    Track track;
    track.rate = rate;
    track.encoding = Encoding::mfm;
    size_t total = cells.size() * 8;
    std::vector<uint8_t> merged;
    if (samples_per_cell != 1 || phase != 0) {
        merged = merge_samples(cells, samples_per_cell, phase, total);
        cells = merged;
    }
    const CellReader in(cells, total);
    if (total < 16 * 16) return track;
    const uint16_t synced = crc_after_sync();

    std::vector<std::optional<unsigned>> gap_after;  // gap 3 behind each sector, where one was found
    bool index = false;
    size_t at = 0;
    // Every sync that starts within the revolution; fields may run on past
    // its end, as the media goes round.
    while (auto mark_at = in.find_sync(at, total, index)) {
        at = *mark_at + 16;
        const uint8_t mark = in.byte(*mark_at);
        if (index) {
            if (mark == index_mark) track.formatted = true;
            continue;
        }
        if (mark != id_mark) continue;  // a data field without its ID: the controller never sees it
        std::array<uint8_t, 6> address{};
        in.bytes(at, address);
        const std::array<uint8_t, 5> field{id_mark, address[0], address[1], address[2], address[3]};
        if (crc_of(synced, field) != uint16_t(address[4] << 8 | address[5])) continue;  // an unreadable ID
        at += 6 * 16;
        track.formatted = true;
        Sector sector;
        sector.id = {address[0], address[1], address[2], address[3]};
        sector.status = SectorStatus::no_data;
        bool data_index = false;
        auto data_at = in.find_sync(at, at + data_mark_window_bytes * 16, data_index);
        const uint8_t found = data_at && !data_index ? in.byte(*data_at) : 0;
        std::optional<unsigned> gap;
        if (found == data_mark || found == deleted_mark) {
            sector.data.resize(sector.id.size_bytes());
            in.bytes(*data_at + 16, sector.data);
            const size_t crc_at = *data_at + 16 * (1 + sector.data.size());
            const uint16_t stored = uint16_t(in.byte(crc_at) << 8 | in.byte(crc_at + 16));
            const bool good = crc_of(crc_step(synced, found), sector.data) == stored;
            const bool deleted = found == deleted_mark;
            sector.status = deleted ? (good ? SectorStatus::deleted : SectorStatus::deleted_error)
                                    : (good ? SectorStatus::good : SectorStatus::data_error);
            at = crc_at + 32;
            unsigned n = 0;
            while (n < 256 && in.byte(at + 16 * n) == gap_byte) ++n;
            if (n < 256 && in.byte(at + 16 * n) == 0x00) gap = n;
        }
        track.sectors.push_back(std::move(sector));
        gap_after.push_back(gap);
    }
    track.gap3 = usual_format_gap(rate, track.sectors.size());
    for (size_t i = 0; i + 1 < gap_after.size(); ++i)
        if (gap_after[i]) {
            track.gap3 = uint8_t(std::min(*gap_after[i], 255u));
            break;
        }
    track.fill = fill_of(track.sectors);
    return track;
}

}  // namespace pc::media
