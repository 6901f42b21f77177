#include "platform/media/images/hfe_image.hpp"

#include <algorithm>
#include <cstring>

namespace pc {

using media::DataRate;
using media::DisketteTracks;
using media::HfeLayout;
using media::Track;

namespace {

constexpr uint8_t zero_chunk[media::hfe_chunk_bytes] = {};

bool same(const HfeLayout& a, const HfeLayout& b) {
    return a.kbit_per_second == b.kbit_per_second && a.rpm == b.rpm && a.cylinders == b.cylinders &&
           a.heads == b.heads;
}

// Why the file leaves `track` out, for the note; empty when it keeps it.
std::string left_out(const HfeLayout& layout, const Track& track) {
    if (track.formatted && track.rate == DataRate::k1000) return "is at 1 Mbit/s; HFE readers take at most 500 kbit/s";
    return media::hfe_cannot_hold(layout, track);
}

}  // namespace

HfeLayout HfeFormat::layout_for(const DisketteTracks& tracks, const TrackChange& change) const {
    // The file's rate is that of its fastest track it can hold a rate of;
    // with none, the rate it has.
    auto rate = [](const Track& t) {
        return t.formatted && t.encoding == media::Encoding::mfm && t.rate != DataRate::k1000
                   ? media::kbit_per_second(t.rate)
                   : 0U;
    };
    unsigned kbit = 0;
    const TrackAddress at = change.track;
    if (layout_ && change.kind == TrackChange::Kind::write) {
        kbit = layout_->kbit_per_second;  // a write changes no track's rate
    } else if (layout_ && change.kind == TrackChange::Kind::format && !change.others_gone &&
               at.cylinder < tracks.cylinders && at.head < tracks.heads &&
               rate(tracks.at(at.cylinder, at.head)) == layout_->kbit_per_second) {
        // The other tracks are as the last store found them, none faster.
        kbit = layout_->kbit_per_second;
    } else {
        for (const Track& t : tracks.tracks) kbit = std::max(kbit, rate(t));
        if (!kbit) kbit = layout_ ? layout_->kbit_per_second : 500;
    }
    const unsigned cylinders = cylinders_to_store(tracks, change, layout_ ? layout_->cylinders : 0);
    return media::hfe_layout(kbit, tracks.rpm == 360 ? 360 : 300, uint8_t(std::min(cylinders, 255U)),
                             uint8_t(std::clamp<unsigned>(tracks.heads, 1, 2)));
}

DisketteTracks HfeFormat::load(std::span<const uint8_t> bytes) {
    DisketteTracks tracks = media::read_hfe(bytes);
    // A file laid out as this writer lays it out takes a cylinder in place
    // from the first change; any other is written anew then.
    layout_.reset();
    cached_.reset();
    zeros_.clear();
    const HfeLayout mine = layout_for(tracks, {});
    const std::vector<uint8_t> header = media::hfe_header(mine);
    if (bytes.size() == mine.file_bytes() && std::equal(header.begin(), header.end(), bytes.begin())) layout_ = mine;
    return tracks;
}

bool HfeFormat::store(ImageFile& file, const DisketteTracks& tracks, const TrackChange& change) {
    const bool formatted =
        std::any_of(tracks.tracks.begin(), tracks.tracks.end(), [](const Track& t) { return t.formatted; });
    if (!file.exists() && !formatted) return true;  // nothing formatted and no file: still blank
    const HfeLayout want = layout_for(tracks, change);
    if (change.kind == TrackChange::Kind::all || change.others_gone || !layout_ || !same(*layout_, want) ||
        !file.exists() || file.size() != want.file_bytes())
        return rewrite(file, tracks, want);
    const unsigned c = change.track.cylinder;
    if (cached_ != c && !(c < zeros_.size() && zeros_[c])) {
        // What the file holds there is not known here: the cylinder is laid
        // down whole and written over it, which reads it first to put it
        // back on failure.
        Cylinder& now = spare(want.cylinder_bytes());
        for (unsigned h = 0; h < 2; ++h) {
            lay_side(tracks, want, c, h);
            take_cells(now, h);
        }
        if (!file.write_at(want.cylinder_offset(c), now.bytes.span())) return false;
        file_ = unsigned(&now - cylinders_.data());
        cached_ = c;
        if (c < zeros_.size()) zeros_[c] = false;
        return true;
    }
    return store_side(file, tracks, want, c, change.track.head);
}

void HfeFormat::lay_side(const DisketteTracks& tracks, const HfeLayout& layout, unsigned c, unsigned head) {
    Side& side = sides_[head];
    const size_t bytes = layout.cylinder_bytes() / 2;
    const bool over = side.held && side.cells.size() == bytes &&
                      side.layout.kbit_per_second == layout.kbit_per_second && side.layout.side_bytes == layout.side_bytes;
    if (side.cells.size() != bytes) side.steps = {};  // what they laid down lay in cells of another size
    side.cells.resize(bytes);
    std::swap(side.steps[0], side.steps[1]);
    side.steps[0].from = side.version;
    side.held = media::encode_hfe_track(tracks, layout, c, head, side.cells.span(), over ? &side.track : nullptr,
                                        &side.steps[0].laid);
    side.layout = layout;
    if (side.held) side.track = tracks.at(c, head);
    side.version = versions_++;
}

template <class Each>
void HfeFormat::laid_since(unsigned head, uint64_t version, Each each) const {
    const Side& side = sides_[head];
    if (version == side.version) return;
    const bool last = version >= first_version && version == side.steps[0].from;
    const bool before = version >= first_version && version == side.steps[1].from;
    if (!last && !before) return each(media::CellRange{0, side.cells.size()});
    if (before)
        for (const media::CellRange& range : side.steps[1].laid) each(range);
    for (const media::CellRange& range : side.steps[0].laid) each(range);
}

HfeFormat::Cylinder& HfeFormat::spare(size_t bytes) {
    Cylinder& cylinder = cylinders_[cached_ ? 1 - file_ : 0];
    if (cylinder.bytes.size() != bytes) {
        cylinder.bytes.resize(bytes);
        cylinder.holds = {unknown, unknown};
    }
    return cylinder;
}

void HfeFormat::take_cells(Cylinder& to, unsigned head) {
    constexpr size_t chunk = media::hfe_chunk_bytes;
    const Side& side = sides_[head];
    // The bytes laid down since the version `to` holds, each range in the
    // pieces the chunks cut it into.
    laid_since(head, to.holds[head], [&](media::CellRange range) {
        for (size_t at = range.first; at < range.end;) {
            const size_t k = at / chunk, end = std::min(range.end, (k + 1) * chunk);
            std::memcpy(to.bytes.data() + (2 * k + head) * chunk + at % chunk, side.cells.data() + at, end - at);
            at = end;
        }
    });
    to.holds[head] = side.version;
}

void HfeFormat::take_zeros(Cylinder& to, unsigned head) {
    constexpr size_t chunk = media::hfe_chunk_bytes;
    if (to.holds[head] == no_flux) return;
    // Copied: compilers set 256 bytes in a slower way.
    for (size_t at = head * chunk; at < to.bytes.size(); at += 2 * chunk)
        std::memcpy(to.bytes.data() + at, zero_chunk, chunk);
    to.holds[head] = no_flux;
}

void HfeFormat::take_side(Cylinder& to, const Cylinder& from, unsigned head) {
    constexpr size_t chunk = media::hfe_chunk_bytes;
    const uint64_t holds = from.holds[head];
    if (holds == no_flux) return take_zeros(to, head);
    if (holds == sides_[head].version) return take_cells(to, head);
    if (holds != unknown && holds == to.holds[head]) return;
    for (size_t at = head * chunk; at < to.bytes.size(); at += 2 * chunk)
        std::memcpy(to.bytes.data() + at, from.bytes.data() + at, chunk);
    to.holds[head] = holds;
}

bool HfeFormat::rewrite(ImageFile& file, const DisketteTracks& tracks, const HfeLayout& layout) {
    // The header, and the cylinders that hold flux, laid down whole; the
    // others are zeros.
    constexpr size_t chunk = media::hfe_chunk_bytes;
    const std::vector<uint8_t> header = media::hfe_header(layout);
    std::vector<bool> zeros(layout.cylinders);
    for (unsigned c = 0; c < layout.cylinders; ++c)
        zeros[c] = !media::hfe_holds_flux(tracks, layout, c, 0) && !media::hfe_holds_flux(tracks, layout, c, 1);
    // The last of them is laid down in a cylinder of cylinders_ and held as
    // the file holds it: a format goes on from there.
    std::optional<unsigned> last;
    for (unsigned c = 0; c < layout.cylinders; ++c)
        if (!zeros[c]) last = c;
    const size_t with_flux = size_t(std::count(zeros.begin(), zeros.end(), false));
    const size_t others_bytes = (with_flux ? with_flux - 1 : 0) * layout.cylinder_bytes();
    const auto others = std::make_unique_for_overwrite<uint8_t[]>(others_bytes);
    Cylinder& held = spare(layout.cylinder_bytes());
    std::vector<iovec> pieces{{const_cast<uint8_t*>(header.data()), header.size()}};
    for (unsigned c = 0, n = 0; c < layout.cylinders; ++c) {
        if (zeros[c]) {
            if (pieces.back().iov_base) pieces.push_back({nullptr, 0});
            pieces.back().iov_len += layout.cylinder_bytes();
            continue;
        }
        for (unsigned h = 0; h < 2; ++h) lay_side(tracks, layout, c, h);
        uint8_t* out = held.bytes.data();
        if (c == last) {
            for (unsigned h = 0; h < 2; ++h) take_cells(held, h);
        } else {
            out = others.get() + size_t(n++) * layout.cylinder_bytes();
            for (unsigned h = 0; h < 2; ++h)
                for (size_t at = 0; at < sides_[h].cells.size(); at += chunk)
                    std::memcpy(out + 2 * at + h * chunk, sides_[h].cells.data() + at, chunk);
        }
        pieces.push_back({out, layout.cylinder_bytes()});
    }
    if (!file.replace(pieces)) return false;
    layout_ = layout;
    zeros_ = std::move(zeros);
    file_ = unsigned(&held - cylinders_.data());
    cached_ = last;
    return true;
}

bool HfeFormat::store_side(ImageFile& file, const DisketteTracks& tracks, const HfeLayout& layout, unsigned c,
                           unsigned head) {
    constexpr size_t chunk = media::hfe_chunk_bytes, block = 2 * chunk;
    const size_t blocks = layout.cylinder_bytes() / block;
    // A cylinder not held is one the file holds as zeros.
    const bool fresh = cached_ != c;
    lay_side(tracks, layout, c, head);
    // The cylinder is laid down in the spare one, and the file's stays as it
    // is: what a write replaces, to be put back when it fails.
    Cylinder& now = spare(layout.cylinder_bytes());
    const Cylinder& was = cylinders_[file_];
    take_cells(now, head);
    size_t first = 0, end = blocks;
    if (fresh) {
        take_zeros(now, 1 - head);
    } else {
        take_side(now, was, 1 - head);
        // The blocks from the first where the side differs from the file to
        // the last: only where its cells were laid down again since the
        // version the file holds (the IDs of a format, a sector written).
        first = blocks;
        end = 0;
        laid_since(head, was.holds[head], [&](media::CellRange range) {
            first = std::min(first, range.first / chunk);
            end = std::max(end, (range.end + chunk - 1) / chunk);
        });
        auto differs = [&](size_t k) {
            return std::memcmp(now.bytes.data() + k * block + head * chunk, was.bytes.data() + k * block + head * chunk,
                               chunk) != 0;
        };
        while (first < end && !differs(first)) ++first;
        while (first < end && !differs(end - 1)) --end;
    }
    if (first < end) {
        const iovec laid{now.bytes.data() + first * block, (end - first) * block};
        const iovec before{fresh ? nullptr : const_cast<uint8_t*>(was.bytes.data()) + first * block,
                           (end - first) * block};
        if (!file.write_at(layout.cylinder_offset(c) + first * block, ImageFile::Pieces(&laid, 1),
                           ImageFile::Pieces(&before, 1)))
            return false;
    }
    file_ = unsigned(&now - cylinders_.data());
    cached_ = c;
    if (c < zeros_.size()) zeros_[c] = false;
    return true;
}

std::string HfeFormat::shortfall(const DisketteTracks& tracks) const {
    const HfeLayout layout = layout_for(tracks, {});
    return left_out_note("HFE", tracks, [&](const Track& t) { return left_out(layout, t); },
                         "An .imd image keeps the sectors of every track.");
}

}  // namespace pc
