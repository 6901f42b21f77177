#include "platform/media/imd_image.hpp"

#include <algorithm>
#include <numeric>

#include "platform/media/imd.hpp"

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

bool ImdFormat::rewrite(ImageFile& file, const DisketteTracks& tracks, std::vector<uint8_t> header,
                        unsigned cylinders) {
    std::vector<uint8_t> bytes = header;
    std::vector<size_t> lengths(size_t(cylinders) * tracks.heads, 0);
    for (unsigned c = 0; c < tracks.cylinders; ++c)
        for (unsigned h = 0; h < tracks.heads; ++h) {
            const Track& t = tracks.at(c, h);
            if (!media::imd_cannot_hold(t).empty()) continue;
            const size_t before = bytes.size();
            media::append_imd_record(t, c, h, bytes);
            lengths[size_t(c) * tracks.heads + h] = bytes.size() - before;
        }
    if (!file.replace(bytes)) return false;
    header_ = std::move(header);
    lengths_ = std::move(lengths);
    cylinders_ = cylinders;
    heads_ = tracks.heads;
    return true;
}

bool ImdFormat::store(ImageFile& file, const DisketteTracks& tracks, const TrackChange& change) {
    if (!file.exists() && !any_formatted(tracks)) return true;  // nothing formatted and no file: still blank
    if (!made_) made_ = std::time(nullptr);
    const unsigned cylinders = cylinders_to_store(tracks, change, header_.empty() ? 0 : cylinders_);
    std::vector<uint8_t> header = media::imd_header(tracks, {comment_, made_, cylinders});
    const size_t in_records = std::accumulate(lengths_.begin(), lengths_.end(), size_t(0));
    if (change.kind == TrackChange::Kind::all || change.others_gone || header_.empty() || header != header_ ||
        tracks.heads != heads_ || cylinders != cylinders_ || !file.exists() ||
        file.size() != header_.size() + in_records)
        return rewrite(file, tracks, std::move(header), cylinders);

    // One track changed: its record alone, where the others stay in place.
    const unsigned c = change.track.cylinder, h = change.track.head;
    const size_t index = size_t(c) * heads_ + h;
    const Track& t = tracks.at(c, h);
    record_.clear();
    if (media::imd_cannot_hold(t).empty()) media::append_imd_record(t, c, h, record_);
    const size_t offset = header_.size() + std::accumulate(lengths_.begin(), lengths_.begin() + std::ptrdiff_t(index), size_t(0));
    const size_t old = lengths_[index];
    const bool last = offset + old == file.size();
    bool written = true;
    if (record_.size() == old) {
        if (old) written = file.write_at(offset, record_);
    } else if (last) {
        written = file.write_end(offset, record_);
    } else {
        return rewrite(file, tracks, std::move(header), cylinders);
    }
    if (written) lengths_[index] = record_.size();
    return written;
}

std::string ImdFormat::shortfall(const DisketteTracks& tracks) const {
    return left_out_note("IMD", tracks, media::imd_cannot_hold, "An .hfe image keeps every track as it was formatted.");
}

}  // namespace pc
