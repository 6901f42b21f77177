#include "platform/media/images/raw_image.hpp"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstring>
#include <map>
#include <memory>
#include <tuple>

#include "platform/base/errors.hpp"

namespace pc {

namespace {

using media::DisketteTracks;
using media::SectorStatus;
using media::Track;

std::string known_sizes() {
    std::string text;
    for (const Geometry& g : geometries) text += std::string(g.name) + " " + std::to_string(g.size_bytes()) + ", ";
    return text + "or empty";
}

const Geometry& layout_of_size(uint64_t size) {
    const Geometry* g = geometry_of_size(size);
    if (!g)
        throw MediaError(std::to_string(size) + " bytes is not the size of a diskette image (" + known_sizes() + ")");
    return *g;
}

// Bits 1 to n: the IDs R = 1..n.
constexpr uint64_t first_sectors(unsigned n) { return n >= 63 ? ~uint64_t(1) : ((uint64_t(1) << n) - 1) << 1; }

bool inside(const Geometry& g, unsigned cylinder, unsigned head) { return cylinder < g.cylinders && head < g.heads; }

uint64_t first_byte(const Geometry& g, unsigned cylinder, unsigned head) {
    return (uint64_t(cylinder) * g.heads + head) * g.sectors_per_track * 512;
}

const Track& track_of(const DisketteTracks& tracks, unsigned cylinder, unsigned head) {
    static const Track unformatted{};
    return cylinder < tracks.cylinders && head < tracks.heads ? tracks.at(cylinder, head) : unformatted;
}

// Zeros of the file: a null piece (ImageFile::Pieces), joined to the one
// before it where that is zeros too.
void add_zeros(std::vector<iovec>& pieces, size_t length) {
    if (!pieces.empty() && !pieces.back().iov_base) pieces.back().iov_len += length;
    else pieces.push_back({nullptr, length});
}

// `length` bytes of `fill` (whole sectors): zeros as a null piece, any
// other byte as pieces of `run`, each joined to the piece before it where
// that is of the same kind; false (and nothing added) when the run holds
// another byte in this store.
bool add_fill(std::vector<iovec>& pieces, RawFormat::FillRun& run, uint8_t fill, size_t length) {
    if (fill == 0) {
        add_zeros(pieces, length);
        return true;
    }
    if (!run.taken) {
        if (!run.run) run.run = std::make_unique_for_overwrite<uint8_t[]>(RawFormat::FillRun::bytes);
        if (run.fill != fill) std::fill_n(run.run.get(), RawFormat::FillRun::bytes, fill);
        run.fill = fill;
        run.taken = true;
    }
    if (run.fill != fill) return false;
    while (length > 0) {
        iovec* last = pieces.empty() ? nullptr : &pieces.back();
        if (last && last->iov_base == run.run.get() && last->iov_len < RawFormat::FillRun::bytes) {
            const size_t more = std::min(length, RawFormat::FillRun::bytes - last->iov_len);
            last->iov_len += more;
            length -= more;
        } else {
            const size_t more = std::min(length, RawFormat::FillRun::bytes);
            pieces.push_back({run.run.get(), more});
            length -= more;
        }
    }
    return true;
}

// A sector's data field as the file keeps it: 512 bytes, zeros where it
// holds fewer or none (or there is no such sector).
void add_sector(std::vector<iovec>& pieces, RawFormat::FillRun& run, const media::Sector* s) {
    const size_t length = s && s->status != SectorStatus::no_data ? std::min<size_t>(512, s->data.size()) : 0;
    if (length == 512 && s->data.uniform() && add_fill(pieces, run, s->data.fill(), 512)) return;
    if (length) pieces.push_back({const_cast<uint8_t*>(s->data.data()), length});
    if (length < 512) add_zeros(pieces, 512 - length);
}

// An ID as one word, C in the low byte: the checks of a track's IDs then
// take one comparison each.
uint32_t word_of(const SectorId& id) {
    uint32_t word;
    std::memcpy(&word, &id, sizeof word);
    return word;
}
constexpr uint32_t id_word(unsigned cylinder, unsigned head, unsigned sector, unsigned size_code) {
    return cylinder | head << 8 | sector << 16 | size_code << 24;
}
constexpr uint32_t without_sector = ~id_word(0, 0, 0xFF, 0);
static_assert(sizeof(SectorId) == 4 && offsetof(SectorId, cylinder) == 0 && offsetof(SectorId, head) == 1 &&
              offsetof(SectorId, sector) == 2 && offsetof(SectorId, size_code) == 3);

// How many of track `t`'s first sectors (at most `most`) are the usual
// ones of a format, in order: C, H, R = 1, 2, ..., N = 2.
size_t usual_in_order(const Track& t, unsigned cylinder, unsigned head, size_t most) {
    const uint32_t first = id_word(cylinder, head, 1, 2);
    size_t k = 0;
    while (k < std::min(most, t.sectors.size()) && word_of(t.sectors[k].id) == first + uint32_t(k << 16)) ++k;
    return k;
}

// The sectors of track `t` (at `cylinder`, `head`) the file keeps in layout
// `g`, by R: the first with each usual ID (C, H, R = 1 to its sector count,
// N = 2); null where there is none.
std::array<const media::Sector*, 64> sectors_by_number(const Track& t, const Geometry& g, unsigned cylinder,
                                                       unsigned head) {
    std::array<const media::Sector*, 64> by_number{};
    for (const media::Sector& s : t.sectors) {
        const unsigned r = s.id.sector;
        if ((word_of(s.id) & without_sector) != id_word(cylinder, head, 0, 2) || r < 1 || r > g.sectors_per_track)
            continue;
        if (!by_number[r]) by_number[r] = &s;
    }
    return by_number;
}

// Track `t`, at cylinder `cylinder` and head `head`, as the file keeps it in
// layout `g`: its sectors as a controller reads them by their usual IDs
// (the first of each, the data as it lies, zeros for none), as pieces of
// the file that point into the track's data.
void add_track(std::vector<iovec>& pieces, RawFormat::FillRun& run, const Track& t, const Geometry& g,
               unsigned cylinder, unsigned head) {
    const unsigned n = g.sectors_per_track;
    if (!t.formatted) return add_zeros(pieces, size_t(n) * 512);
    // The usual track, as a format lays it down: its first n sectors are
    // R = 1..n in order (so each the first of its ID). Where they are all
    // whole sectors of one byte, as a format leaves them, the track is one
    // run of that byte.
    if (usual_in_order(t, cylinder, head, n) == n) {
        const media::Sector* s = t.sectors.data();
        const uint8_t fill = s[0].data.fill();
        unsigned filled = 0;
        while (filled < n && s[filled].status != SectorStatus::no_data && s[filled].data.uniform() &&
               s[filled].data.size() == 512 && s[filled].data.fill() == fill)
            ++filled;
        if (filled == n && add_fill(pieces, run, fill, size_t(n) * 512)) return;
        for (unsigned r = 0; r < n; ++r) add_sector(pieces, run, &s[r]);
        return;
    }
    const auto by_number = sectors_by_number(t, g, cylinder, head);
    for (unsigned r = 1; r <= n; ++r) add_sector(pieces, run, by_number[r]);
}

std::string with_commas(uint64_t n) {
    const std::string digits = std::to_string(n);
    std::string text;
    for (size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0) text += ',';
        text += digits[i];
    }
    return text;
}

}  // namespace

bool RawFormat::Summary::exact(unsigned sectors_per_track) const {
    return formatted && !duplicate && sectors == sectors_per_track && standard == first_sectors(sectors_per_track);
}

RawFormat::Summary RawFormat::summarise(const DisketteTracks& tracks, unsigned cylinder, unsigned head) {
    Summary s;
    const Track& t = track_of(tracks, cylinder, head);
    s.formatted = t.formatted && !t.sectors.empty();
    if (!s.formatted) return s;
    s.sectors = uint8_t(std::min<size_t>(t.sectors.size(), 255));
    // The usual track: R = 1 to its count, in order.
    if (const size_t in_order = usual_in_order(t, cylinder, head, 63); in_order == t.sectors.size()) {
        s.standard = first_sectors(unsigned(in_order));
        return s;
    }
    const uint32_t own = id_word(cylinder, head, 0, 2);
    for (const media::Sector& sector : t.sectors) {
        const unsigned r = sector.id.sector;
        if ((word_of(sector.id) & without_sector) != own || r < 1 || r > 63) continue;
        const uint64_t bit = uint64_t(1) << r;
        if (s.standard & bit) s.duplicate = true;
        s.standard |= bit;
    }
    return s;
}

void RawFormat::clear() {
    tallies_ = {};
    for (size_t i = 0; i < geometries.size(); ++i)
        tallies_.of[i].not_fresh = uint32_t(geometries[i].cylinders) * geometries[i].heads;
}

void RawFormat::set_summary(unsigned cylinder, unsigned head, const Summary& summary) {
    Summary& old = tallies_.summaries[cylinder * 2 + head];
    if (old == summary) return;
    for (size_t i = 0; i < geometries.size(); ++i) {
        const unsigned n = geometries[i].sectors_per_track;
        const bool in = inside(geometries[i], cylinder, head);
        // What one track adds to the tally of geometry i.
        auto share = [&](const Summary& s) {
            return Tally{in && s.formatted ? unsigned(std::popcount(s.standard & first_sectors(n))) : 0U,
                         s.fresh && s.formatted && (!in || !s.exact(n)) ? 1U : 0U, in && !s.fresh ? 1U : 0U};
        };
        const Tally minus = share(old), plus = share(summary);
        Tally& t = tallies_.of[i];
        t.stored = t.stored - minus.stored + plus.stored;
        t.misfits = t.misfits - minus.misfits + plus.misfits;
        t.not_fresh = t.not_fresh - minus.not_fresh + plus.not_fresh;
    }
    tallies_.formatted = tallies_.formatted - old.formatted + summary.formatted;
    tallies_.fresh = tallies_.fresh - old.fresh + summary.fresh;
    old = summary;
}

void RawFormat::summarise_all(const DisketteTracks& tracks, bool fresh) {
    for (unsigned c = 0; c < 256; ++c)
        for (unsigned h = 0; h < 2; ++h) {
            Summary s = summarise(tracks, c, h);
            s.fresh = fresh || summary(c, h).fresh;
            set_summary(c, h, s);
        }
}

DisketteTracks RawFormat::load(std::span<const uint8_t> bytes) {
    layout_ = &layout_of_size(bytes.size());
    DisketteTracks tracks = standard_tracks(*layout_, bytes);
    clear();
    summarise_all(tracks, false);
    return tracks;
}

// A track at a time, so that the image is not held twice while it is read.
DisketteTracks RawFormat::read(const ImageFile& file) {
    const Geometry& g = layout_of_size(file.size());
    layout_ = &g;
    DisketteTracks tracks = standard_tracks(g, {});
    std::vector<uint8_t> track(size_t(g.sectors_per_track) * 512);
    uint64_t at = 0;
    for (uint8_t c = 0; c < g.cylinders; ++c)
        for (uint8_t h = 0; h < g.heads; ++h, at += track.size()) {
            file.read_at(at, track);
            tracks.at(c, h) = standard_track(g, c, h, track);
        }
    clear();
    summarise_all(tracks, false);
    return tracks;
}

const Geometry* RawFormat::choose(const Geometry* told) const {
    if (tallies_.formatted == 0) return layout_;
    // A geometry the formats since the diskette went in have laid down whole
    // (the table runs smallest first). While the geometry the BIOS was told
    // can still be laid down whole, only it counts: the first 40 cylinders
    // of a 720 KB format are not a finished 360 KB diskette.
    auto whole = [&](size_t i) { return tallies_.of[i].misfits == 0 && tallies_.of[i].not_fresh == 0; };
    const auto told_at = std::find_if(geometries.begin(), geometries.end(),
                                      [&](const Geometry& g) { return &g == told; });
    const size_t told_index = size_t(told_at - geometries.begin());
    if (tallies_.fresh > 0) {
        if (told_at != geometries.end() && tallies_.of[told_index].misfits == 0) {
            if (whole(told_index)) return told;
        } else {
            for (size_t i = 0; i < geometries.size(); ++i)
                if (whole(i)) return &geometries[i];
        }
    }
    // Else the one that keeps the most, preferring what is being formatted.
    auto rank = [&](size_t i) {
        const Geometry* g = &geometries[i];
        return std::make_tuple(tallies_.of[i].stored, tallies_.of[i].misfits == 0, g == told, g == layout_,
                               g->heads == 2, -int64_t(g->size_bytes()));
    };
    size_t best = 0;
    for (size_t i = 1; i < geometries.size(); ++i)
        if (rank(i) > rank(best)) best = i;
    return &geometries[best];
}

bool RawFormat::store(ImageFile& file, const DisketteTracks& tracks, const TrackChange& change) {
    const unsigned c = change.track.cylinder, h = change.track.head;
    const bool whole = change.kind == TrackChange::Kind::all || change.others_gone;
    // What to put back when the file does not take the change: the tallies
    // of the whole diskette, or those of the one track.
    std::unique_ptr<const Tallies> whole_before;
    if (whole) whole_before = std::make_unique<Tallies>(tallies_);
    const Summary track_before = summary(c, h);
    if (change.kind == TrackChange::Kind::all) {
        clear();
        summarise_all(tracks, true);
    } else if (change.kind == TrackChange::Kind::format) {
        if (change.others_gone) summarise_all(tracks, false);
        Summary s = summarise(tracks, c, h);
        s.fresh = true;
        set_summary(c, h, s);
    }
    const Geometry* want = choose(change.format ? change.format->media : nullptr);
    if (!want) return true;  // nothing formatted and no file: it stays a blank
    bool written = true;
    pieces_.clear();
    previous_.clear();
    fill_run_.taken = false;
    if (want != layout_ || !file.exists() || file.size() != want->size_bytes() || whole) {
        for (unsigned cylinder = 0; cylinder < want->cylinders; ++cylinder)
            for (unsigned head = 0; head < want->heads; ++head)
                add_track(pieces_, fill_run_, track_of(tracks, cylinder, head), *want, cylinder, head);
        written = file.replace(pieces_);
        if (written) layout_ = want;
    } else if (change.kind == TrackChange::Kind::format && inside(*want, c, h)) {
        add_track(pieces_, fill_run_, tracks.at(c, h), *want, c, h);
        if (change.old_track) {
            add_track(previous_, fill_run_, *change.old_track, *want, c, h);
            written = file.write_at(first_byte(*want, c, h), pieces_, previous_);
        } else {
            written = file.write_at(first_byte(*want, c, h), pieces_);
        }
    } else if (change.kind == TrackChange::Kind::write && inside(*want, c, h)) {
        // The sectors' places in the file, where the controller would find
        // them there (see sectors_by_number), and the file's sectors from
        // the first of them to the last in one write: those between as they
        // are, so that a transfer of consecutive sectors is one write.
        const Track& t = tracks.at(c, h);
        const auto by_number = sectors_by_number(t, *want, c, h);
        std::array<const media::Sector*, 64> was{};
        unsigned low = 64, high = 0;
        for (size_t k = 0; k < change.sectors.size(); ++k) {
            const media::Sector& s = t.sectors[change.sectors[k]];
            const unsigned r = s.id.sector;
            if (r >= by_number.size() || by_number[r] != &s) continue;
            low = std::min(low, r), high = std::max(high, r);
            if (!change.old_sectors.empty()) was[r] = &change.old_sectors[k];
        }
        if (low <= high) {
            for (unsigned r = low; r <= high; ++r) add_sector(pieces_, fill_run_, by_number[r]);
            const uint64_t at = first_byte(*want, c, h) + uint64_t(low - 1) * 512;
            if (!change.old_sectors.empty()) {
                for (unsigned r = low; r <= high; ++r) add_sector(previous_, fill_run_, was[r] ? was[r] : by_number[r]);
                written = file.write_at(at, pieces_, previous_);
            } else {
                written = file.write_at(at, pieces_);
            }
        }
    }
    if (!written) {
        if (whole_before) tallies_ = *whole_before;
        else set_summary(c, h, track_before);
    }
    return written;
}

std::string RawFormat::shortfall(const DisketteTracks& tracks) const {
    const Geometry* g = layout_;
    if (!g) return {};
    std::map<std::string, std::vector<TrackAddress>> other_layout, other_rate;
    std::vector<TrackAddress> beyond, unformatted;
    unsigned marked = 0;
    for (unsigned c = 0; c < std::max<unsigned>(g->cylinders, tracks.cylinders); ++c)
        for (unsigned h = 0; h < 2; ++h) {
            const Summary& s = summary(c, h);
            const TrackAddress at{uint8_t(c), uint8_t(h)};
            if (!inside(*g, c, h)) {
                if (s.formatted) beyond.push_back(at);
                continue;
            }
            if (!s.formatted) {
                unformatted.push_back(at);
                continue;
            }
            const Track& t = track_of(tracks, c, h);
            if (!s.exact(g->sectors_per_track)) {
                const bool usual_ids = !s.duplicate && s.standard == first_sectors(s.sectors);
                other_layout[usual_ids ? std::to_string(s.sectors) + " sectors a track" : "sector IDs of their own"]
                    .push_back(at);
            }
            if (t.rate != g->rate || t.encoding != media::Encoding::mfm)
                other_rate[std::string(t.encoding == media::Encoding::fm ? "FM tracks" : "tracks") + " at " +
                           std::to_string(kbit_per_second(t.rate)) + " kbit/s"]
                    .push_back(at);
            for (const media::Sector& sector : t.sectors) marked += sector.status != SectorStatus::good;
        }
    std::vector<std::string> items;
    for (const auto& [what, list] : other_layout) items.push_back(what + " (" + describe_tracks(list, g->heads) + ")");
    if (!unformatted.empty())
        items.push_back("unformatted tracks, zeros in the file (" + describe_tracks(unformatted, g->heads) + ")");
    if (!beyond.empty()) items.push_back("tracks beyond the layout, left out (" + describe_tracks(beyond, 2) + ")");
    for (const auto& [what, list] : other_rate)
        items.push_back(what + ", which the file does not record: it is read at " +
                        std::to_string(kbit_per_second(g->rate)) + " kbit/s (" + describe_tracks(list, g->heads) + ")");
    if (marked)
        items.push_back(std::to_string(marked) + (marked == 1 ? " sector" : " sectors") +
                        " with a data error, a deleted mark or no data field, kept as plain data");
    if (items.empty()) return {};
    std::string text = "the raw image is in the " + std::string(g->label) + " layout (" +
                       with_commas(g->size_bytes()) + " bytes) and does not keep all the diskette holds: ";
    for (size_t i = 0; i < items.size(); ++i) text += (i ? "; " : "") + items[i];
    return text + ". An .imd or .hfe image keeps every track as it was formatted.";
}

}  // namespace pc
