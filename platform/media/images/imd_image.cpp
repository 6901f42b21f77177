#include "platform/media/images/imd_image.hpp"

#include <algorithm>
#include <numeric>

#include "platform/media/images/imd.hpp"

namespace pc {

using media::DisketteTracks;
using media::Track;

namespace {

bool any_formatted(const DisketteTracks& tracks) {
    return std::any_of(tracks.tracks.begin(), tracks.tracks.end(), [](const Track& t) { return t.formatted; });
}

}  // namespace

DisketteTracks ImdFormat::load(std::span<const uint8_t> bytes) {
    std::string comment;
    DisketteTracks tracks = media::read_imd(bytes, &comment);
    while (!comment.empty() && comment.back() == '\n') comment.pop_back();
    comment_ = comment;
    header_.clear();  // another tool's layout, or an older one: the first change writes the file anew
    return tracks;
}

bool ImdFormat::rewrite(ImageFile& file, const DisketteTracks& tracks, const media::ImdGeometry& geometry,
                        bool formatting) {
    std::vector<uint8_t> header = media::imd_header(tracks, {comment_, made_, geometry.cylinders});
    std::vector<uint8_t> bytes = header;
    std::vector<size_t> lengths(size_t(geometry.cylinders) * tracks.heads, 0);
    for (unsigned c = 0; c < tracks.cylinders; ++c)
        for (unsigned h = 0; h < tracks.heads; ++h) {
            const Track& t = tracks.at(c, h);
            if (!media::imd_cannot_hold(t).empty()) continue;
            const size_t before = bytes.size();
            media::append_imd_record(t, c, h, bytes);
            lengths[size_t(c) * tracks.heads + h] = bytes.size() - before;
        }
    // A format under way goes on to add a record a track at the file's
    // end: room is reserved for every track of the diskette in a record as
    // long as the longest now.
    const size_t longest = lengths.empty() ? 0 : *std::max_element(lengths.begin(), lengths.end());
    if (!file.replace(bytes, formatting ? header.size() + lengths.size() * longest : 0)) return false;
    header_ = std::move(header);
    geometry_ = geometry;
    lengths_ = std::move(lengths);
    in_records_ = bytes.size() - header_.size();
    return true;
}

// The sectors of a write lie one after another in the track's record, each
// as long as before.
bool ImdFormat::in_place(const Track& t, const TrackChange& change) {
    for (size_t k = 0; k < change.sectors.size(); ++k)
        if (change.sectors[k] != change.sectors[0] + k ||
            t.sectors[change.sectors[k]].data.size() != change.old_sectors[k].data.size())
            return false;
    return !change.sectors.empty();
}

bool ImdFormat::store(ImageFile& file, const DisketteTracks& tracks, const TrackChange& change) {
    if (!file.exists() && !any_formatted(tracks)) return true;  // nothing formatted and no file: still blank
    if (!made_) made_ = std::time(nullptr);
    const unsigned cylinders = cylinders_to_store(tracks, change, header_.empty() ? 0 : geometry_.cylinders);
    const media::ImdGeometry geometry = media::imd_geometry(tracks, cylinders);
    if (change.kind == TrackChange::Kind::all || change.others_gone || header_.empty() || geometry != geometry_ ||
        !file.exists() || file.size() != header_.size() + in_records_)
        return rewrite(file, tracks, geometry, change.kind == TrackChange::Kind::format);

    // One track changed: its record alone, where the others stay in place.
    const unsigned c = change.track.cylinder, h = change.track.head;
    const size_t index = size_t(c) * geometry_.heads + h;
    const Track& t = tracks.at(c, h);
    const bool held = media::imd_cannot_hold(t).empty();
    // Where its record begins: after the header and the records before it,
    // summed from the nearer end.
    const auto at = lengths_.begin() + std::ptrdiff_t(index);
    const size_t offset = header_.size() + (index <= lengths_.size() / 2
                                                ? std::accumulate(lengths_.begin(), at, size_t(0))
                                                : in_records_ - std::accumulate(at, lengths_.end(), size_t(0)));
    const size_t old = lengths_[index];
    if (change.kind == TrackChange::Kind::write && !change.old_sectors.empty() && held && old &&
        in_place(t, change)) {
        // Sectors written that follow each other on the track and keep
        // their lengths: their records alone, side by side, put back from
        // the sectors as they were.
        const size_t n = change.sectors.size();
        types_.resize(2 * n);
        sector_pieces_.clear();
        previous_pieces_.clear();
        for (size_t k = 0; k < n; ++k) {
            const media::Sector &now = t.sectors[change.sectors[k]], &was = change.old_sectors[k];
            types_[2 * k] = media::imd_record_type(now.status);
            types_[2 * k + 1] = media::imd_record_type(was.status);
            sector_pieces_.push_back({&types_[2 * k], 1});
            sector_pieces_.push_back({const_cast<uint8_t*>(now.data.data()), now.data.size()});
            previous_pieces_.push_back({&types_[2 * k + 1], 1});
            previous_pieces_.push_back({const_cast<uint8_t*>(was.data.data()), was.data.size()});
        }
        return file.write_at(offset + media::imd_sector_offset(t, c, h, change.sectors[0]), sector_pieces_,
                             previous_pieces_);
    }
    if (held) media::imd_record(t, c, h, record_);
    else record_.clear();
    bool written = true;
    if (record_.size() == old) {
        // The record as it was, from the track as it was where the change
        // tells it, else from the file.
        const media::Track* was = change.kind == TrackChange::Kind::format ? change.old_track : nullptr;
        if (was && media::imd_cannot_hold(*was).empty()) media::imd_record(*was, c, h, previous_);
        else previous_.clear();
        const iovec record{record_.data(), record_.size()}, previous{previous_.data(), previous_.size()};
        if (old && previous_.size() == old) written = file.write_at(offset, {&record, 1}, {&previous, 1});
        else if (old) written = file.write_at(offset, record_);
    } else if (offset + old == file.size()) {
        written = file.write_end(offset, record_);  // the last record: the file grows or shrinks
    } else {
        return rewrite(file, tracks, geometry, change.kind == TrackChange::Kind::format);
    }
    if (written) {
        in_records_ = in_records_ - old + record_.size();
        lengths_[index] = record_.size();
    }
    return written;
}

std::string ImdFormat::shortfall(const DisketteTracks& tracks) const {
    return left_out_note("IMD", tracks, media::imd_cannot_hold, "An .hfe image keeps every track as it was formatted.");
}

}  // namespace pc
