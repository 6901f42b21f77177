#include "platform/media/images/hfe_image.hpp"

#include <algorithm>
#include <cstring>

namespace pc {

using media::DataRate;
using media::DisketteTracks;
using media::HfeLayout;
using media::Track;

namespace {

constexpr uint8_t no_flux[media::hfe_chunk_bytes] = {};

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
        cached_.reset();
        cylinder_.resize(want.cylinder_bytes());
        const std::array<bool, 2> flux = lay_cylinder(tracks, want, c, cylinder_.span());
        if (!file.write_at(want.cylinder_offset(c), cylinder_.span())) return false;
        cached_ = c;
        flux_ = flux;
        sides_[0].in_cylinder = sides_[1].in_cylinder = true;
        if (c < zeros_.size()) zeros_[c] = false;
        return true;
    }
    return store_side(file, tracks, want, c, change.track.head);
}

media::HfeSideLaid HfeFormat::lay_side(const DisketteTracks& tracks, const HfeLayout& layout, unsigned c,
                                       unsigned head) {
    Side& side = sides_[head];
    const size_t bytes = layout.cylinder_bytes() / 2;
    const bool over = side.held && side.cells.size() == bytes && side.layout.kbit_per_second == layout.kbit_per_second &&
                      side.layout.side_bytes == layout.side_bytes;
    side.cells.resize(bytes);
    const media::HfeSideLaid laid =
        media::encode_hfe_track(tracks, layout, c, head, side.cells.span(), over ? &side.track : nullptr);
    side.held = laid.flux;
    side.layout = layout;
    if (laid.flux) side.track = tracks.at(c, head);
    return laid;
}

std::array<bool, 2> HfeFormat::lay_cylinder(const DisketteTracks& tracks, const HfeLayout& layout, unsigned c,
                                            std::span<uint8_t> out) {
    constexpr size_t chunk = media::hfe_chunk_bytes;
    std::array<bool, 2> flux{};
    for (unsigned h = 0; h < 2; ++h) {
        flux[h] = lay_side(tracks, layout, c, h).flux;
        const uint8_t* cells = sides_[h].cells.data();
        for (size_t at = 0; at < sides_[h].cells.size(); at += chunk)
            std::memcpy(out.data() + 2 * at + h * chunk, cells + at, chunk);
    }
    return flux;
}

bool HfeFormat::rewrite(ImageFile& file, const DisketteTracks& tracks, const HfeLayout& layout) {
    // The header, and the cylinders that hold flux, laid down whole; the
    // others are zeros.
    const std::vector<uint8_t> header = media::hfe_header(layout);
    std::vector<bool> zeros(layout.cylinders);
    for (unsigned c = 0; c < layout.cylinders; ++c)
        zeros[c] = !media::hfe_holds_flux(tracks, layout, c, 0) && !media::hfe_holds_flux(tracks, layout, c, 1);
    // The last of them is laid down in cylinder_ and held as the file holds
    // it: a format goes on from there.
    std::optional<unsigned> last;
    for (unsigned c = 0; c < layout.cylinders; ++c)
        if (!zeros[c]) last = c;
    const size_t with_flux = size_t(std::count(zeros.begin(), zeros.end(), false));
    const size_t others_bytes = (with_flux ? with_flux - 1 : 0) * layout.cylinder_bytes();
    const auto others = std::make_unique_for_overwrite<uint8_t[]>(others_bytes);
    cylinder_.resize(layout.cylinder_bytes());
    cached_.reset();
    std::array<bool, 2> flux{};
    std::vector<iovec> pieces{{const_cast<uint8_t*>(header.data()), header.size()}};
    for (unsigned c = 0, n = 0; c < layout.cylinders; ++c) {
        if (zeros[c]) {
            if (pieces.back().iov_base) pieces.push_back({nullptr, 0});
            pieces.back().iov_len += layout.cylinder_bytes();
            continue;
        }
        const std::span<uint8_t> out =
            c == last ? cylinder_.span()
                      : std::span(others.get(), others_bytes).subspan(size_t(n++) * layout.cylinder_bytes(),
                                                                      layout.cylinder_bytes());
        flux = lay_cylinder(tracks, layout, c, out);
        pieces.push_back({out.data(), out.size()});
    }
    if (!file.replace(pieces)) return false;
    layout_ = layout;
    zeros_ = std::move(zeros);
    cached_ = last;
    flux_ = flux;
    sides_[0].in_cylinder = sides_[1].in_cylinder = true;
    return true;
}

bool HfeFormat::store_side(ImageFile& file, const DisketteTracks& tracks, const HfeLayout& layout, unsigned c,
                           unsigned head) {
    constexpr size_t chunk = media::hfe_chunk_bytes, block = 2 * chunk;
    const size_t blocks = layout.cylinder_bytes() / block;
    // A cylinder not held yet is one the file holds as zeros.
    const bool fresh = cached_ != c;
    Side& side = sides_[head];
    const bool mirrored = !fresh && side.in_cylinder;
    const media::HfeSideLaid laid = lay_side(tracks, layout, c, head);
    side.in_cylinder = false;
    auto held = [&](size_t k, unsigned h) { return cylinder_.data() + k * block + h * chunk; };
    auto cells = [&](size_t k) { return side.cells.data() + k * chunk; };
    size_t first = 0, end = blocks;
    if (fresh) {
        // Every chunk is laid below: this side's from the side, the other's
        // as the zeros the file holds.
        cached_.reset();
        cylinder_.resize(layout.cylinder_bytes());
    } else {
        // The blocks from the first where the side differs from the file to
        // the last: where cylinder_ held the side's cells, only where they
        // were laid down again (the IDs of a format, a sector written).
        if (mirrored) {
            first = laid.laid.first / chunk;
            end = laid.laid.empty() ? first : (laid.laid.end + chunk - 1) / chunk;
        }
        while (first < end && std::memcmp(held(first, head), cells(first), chunk) == 0) ++first;
        while (first < end && std::memcmp(held(end - 1, head), cells(end - 1), chunk) == 0) --end;
        if (first == end) {  // the file holds it already
            side.in_cylinder = true;
            flux_[head] = laid.flux;
            return true;
        }
    }
    // They take the side's new chunks; what the file holds there is kept in
    // old_ (or is zeros) to be put back.
    const bool blank = fresh || !flux_[head];
    if (!blank) old_.resize((end - first) * chunk);
    auto kept = [&](size_t k) { return old_.data() + (k - first) * chunk; };
    previous_.clear();
    if (fresh) previous_.push_back({nullptr, cylinder_.size()});
    for (size_t k = first; k < end; ++k) {
        if (!blank) std::memcpy(kept(k), held(k, head), chunk);
        std::memcpy(held(k, head), cells(k), chunk);
        if (fresh) {
            std::memcpy(held(k, 1 - head), no_flux, chunk);  // copied: a compiler sets 256 bytes slower
            continue;
        }
        for (unsigned h = 0; h < 2; ++h)
            previous_.push_back({h != head ? held(k, h) : blank ? nullptr : kept(k), chunk});
    }
    const iovec now{held(first, 0), (end - first) * block};
    if (!file.write_at(layout.cylinder_offset(c) + first * block, ImageFile::Pieces(&now, 1), previous_)) {
        // cylinder_ goes back to what the file holds (a cylinder not held
        // stays so).
        for (size_t k = first; k < end && !fresh; ++k) {
            if (blank) std::memset(held(k, head), 0, chunk);
            else std::memcpy(held(k, head), kept(k), chunk);
        }
        return false;
    }
    cached_ = c;
    if (fresh) {
        flux_ = {};
        sides_[1 - head].in_cylinder = false;
    }
    flux_[head] = laid.flux;
    side.in_cylinder = true;
    if (c < zeros_.size()) zeros_[c] = false;
    return true;
}

std::string HfeFormat::shortfall(const DisketteTracks& tracks) const {
    const HfeLayout layout = layout_for(tracks, {});
    return left_out_note("HFE", tracks, [&](const Track& t) { return left_out(layout, t); },
                         "An .imd image keeps the sectors of every track.");
}

}  // namespace pc
