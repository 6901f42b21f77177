#include "platform/media/hfe_image.hpp"

#include <algorithm>

namespace pc {

using media::DataRate;
using media::DisketteTracks;
using media::HfeLayout;
using media::Track;

namespace {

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
    unsigned fastest = 0;
    for (const Track& t : tracks.tracks)
        if (t.formatted && t.encoding == media::Encoding::mfm && t.rate != DataRate::k1000)
            fastest = std::max(fastest, media::kbit_per_second(t.rate));
    const unsigned kbit = fastest ? fastest : layout_ ? layout_->kbit_per_second : 500;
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
        !file.exists() || file.size() != want.file_bytes()) {
        // The header, and the cylinders that hold flux; the others are
        // zeros, left as holes until a format reaches them.
        const std::vector<uint8_t> header = media::hfe_header(want);
        auto flux = [&](unsigned c) {
            return media::hfe_holds_flux(tracks, want, c, 0) || media::hfe_holds_flux(tracks, want, c, 1);
        };
        unsigned with_flux = 0;
        for (unsigned c = 0; c < want.cylinders; ++c) with_flux += flux(c);
        std::vector<uint8_t> cylinders(size_t(with_flux) * want.cylinder_bytes());
        std::vector<iovec> pieces{{const_cast<uint8_t*>(header.data()), header.size()}};
        for (unsigned c = 0, n = 0; c < want.cylinders; ++c) {
            if (!flux(c)) {
                if (pieces.back().iov_base) pieces.push_back({nullptr, 0});
                pieces.back().iov_len += want.cylinder_bytes();
                continue;
            }
            const std::span<uint8_t> out =
                std::span(cylinders).subspan(size_t(n++) * want.cylinder_bytes(), want.cylinder_bytes());
            media::encode_hfe_cylinder(tracks, want, c, out, &side_);
            pieces.push_back({out.data(), out.size()});
        }
        cached_.reset();
        if (!file.replace(pieces, ImageFile::Zeros::holes)) return false;
        layout_ = want;
        return true;
    }
    // A format or write changes one side: the other is laid down again
    // only when the cylinder held is another one.
    const unsigned c = change.track.cylinder;
    if (cached_ == c) {
        media::encode_hfe_side(tracks, want, c, change.track.head, cylinder_, &side_);
    } else {
        cylinder_.resize(want.cylinder_bytes());
        media::encode_hfe_cylinder(tracks, want, c, cylinder_, &side_);
    }
    cached_ = c;
    if (file.write_at(want.cylinder_offset(c), cylinder_)) return true;
    cached_.reset();  // the track goes back to what the file holds
    return false;
}

std::string HfeFormat::shortfall(const DisketteTracks& tracks) const {
    const HfeLayout layout = layout_for(tracks, {});
    return left_out_note("HFE", tracks, [&](const Track& t) { return left_out(layout, t); },
                         "An .imd image keeps the sectors of every track.");
}

}  // namespace pc
