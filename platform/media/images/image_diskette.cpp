/*
 * Takes each change to a diskette into the model in memory first and then has the image format
 * store it in the file, so a store is given the diskette as it is after the change. What the
 * change replaced is kept until the store returns, and goes back into the model when it fails.
 * From then on fault_ holds the host's error and turns away formats, writes and replacements,
 * while reads go on from the model. The free functions word the note on tracks a file leaves out
 * and work out how many cylinders it records.
 */
#include "platform/media/images/image_diskette.hpp"

#include <algorithm>
#include <map>
#include <optional>
#include <utility>

namespace pc {

// Entries of one cylinder must stand next to each other in the list, as only neighbours are
// joined. With 2 heads, the tracks 0/0, 0/1, 1/0, 1/1 and 3/1 become the runs 0-1 (every head) and
// 3 (head 1): "cylinders 0-1, cylinder 3 head 1".
std::string describe_tracks(const std::vector<TrackAddress>& list, unsigned heads) {
    struct Run {
        unsigned first, last;
        int head;  // -1: every head of the cylinders
    };
    std::vector<Run> runs;
    for (size_t i = 0; i < list.size();) {
        const unsigned c = list[i].cylinder;
        size_t n = 1;
        while (i + n < list.size() && list[i + n].cylinder == c) ++n;
        // On a single-sided diskette n is at least heads from the start, so no head is ever named
        // there.
        const int head = n >= heads ? -1 : list[i].head;
        if (!runs.empty() && runs.back().last + 1 == c && runs.back().head == head) runs.back().last = c;
        else runs.push_back({c, c, head});
        i += n;
    }
    std::string text;
    // Four runs at most are spelled out, which bounds the note for a diskette with scattered
    // tracks.
    for (size_t i = 0; i < runs.size() && i < 4; ++i) {
        const Run& r = runs[i];
        if (!text.empty()) text += ", ";
        text += r.first == r.last ? "cylinder " + std::to_string(r.first)
                                  : "cylinders " + std::to_string(r.first) + "-" + std::to_string(r.last);
        if (r.head >= 0 && heads > 1) text += " head " + std::to_string(r.head);
    }
    if (runs.size() > 4) text += " and more";
    return text;
}

std::string left_out_note(const std::string& image, const media::DisketteTracks& tracks,
                          const std::function<std::string(const media::Track&)>& why_left_out,
                          const std::string& other_keeps) {
    // Tracks with the same reason share one clause. The loops fill each list by cylinder, then
    // head, the order describe_tracks needs.
    std::map<std::string, std::vector<TrackAddress>> by_reason;
    bool fast = false, other = false;
    for (unsigned c = 0; c < tracks.cylinders; ++c)
        for (unsigned h = 0; h < tracks.heads; ++h) {
            const media::Track& t = tracks.at(c, h);
            const std::string why = why_left_out(t);
            if (why.empty()) continue;
            by_reason[why].push_back({uint8_t(c), uint8_t(h)});
            (t.rate == media::DataRate::k1000 ? fast : other) = true;
        }
    if (by_reason.empty()) return {};
    std::string text = "the " + image + " image leaves out, as unformatted, ";
    bool first = true;
    for (const auto& [why, list] : by_reason) {
        text += (first ? "each track that " : "; each track that ") + why + " (" + describe_tracks(list, tracks.heads) + ")";
        first = false;
    }
    text += ".";
    if (fast) text += " A raw image (.img) keeps the sectors of tracks at 1 Mbit/s.";
    if (other) text += " " + other_keeps;
    return text;
}

unsigned cylinders_to_store(const media::DisketteTracks& tracks, const TrackChange& change, unsigned in_file) {
    unsigned n = tracks.cylinders;
    // A diskette that is new as a whole, or that lost other tracks, may make the file smaller;
    // otherwise it never shrinks.
    if (change.kind != TrackChange::Kind::all && !change.others_gone) n = std::max(n, in_file);
    if (change.kind == TrackChange::Kind::format && change.format) {
        // Without a media type the size follows from n, already raised to in_file: 1 cylinder
        // gives 40, 41 give 80, and a file of 80 stays at 80.
        if (change.format->media) n = std::max<unsigned>(n, change.format->media->cylinders);
        else if (change.format->double_step_reach || n <= 40) n = std::max(n, 40U);
        else n = std::max(n, 80U);
    }
    return n;
}

ImageDiskette::ImageDiskette(ImageFile file, std::unique_ptr<ImageFormat> format, media::DisketteTracks tracks)
    : file_(std::move(file)), format_(std::move(format)), model_(std::move(tracks)) {}

// The host did not take the change: the file holds what it held, and so
// must the diskette; it takes no more writes, so that nothing after this
// call lands in a file that lacks it.
DiskStatus ImageDiskette::refused() {
    fault_ = file_.error();
    return DiskStatus::controller_failure;
}

DiskStatus ImageDiskette::format_track(TrackAddress at, const TrackFormat& format, std::span<const SectorId> ids) {
    if (file_.read_only()) return DiskStatus::write_protected;
    if (!MemoryDiskette::valid(at)) return DiskStatus::seek_failure;
    if (!fault_.empty()) return DiskStatus::controller_failure;
    // What to put back if the file does not take the change: the track
    // (the model hands it over) and the diskette's size, or the whole
    // diskette when the format gives a single-sided one its second side or
    // takes other tracks away.
    const media::DisketteTracks& now = model_.tracks();
    std::optional<media::DisketteTracks> whole;
    // Asked before the model is formatted, as the answer depends on the tracks it has now.
    const bool others_gone = model_.repitches(format);
    if (at.head >= now.heads || others_gone) whole = now;
    // Copied out, because now refers to the model itself and would show the new values after the
    // format.
    const uint8_t cylinders = now.cylinders;
    const unsigned rpm = now.rpm;
    if (DiskStatus s = model_.format_track(at, format, ids, old_track_); s != DiskStatus::ok) return s;
    TrackChange change{TrackChange::Kind::format, at, &format, others_gone};
    change.old_track = &old_track_;
    if (format_->store(file_, model_.tracks(), change)) return DiskStatus::ok;
    if (whole) {
        model_.set_tracks(std::move(*whole));
    } else {
        // The swap leaves the refused track in old_track_, whose buffers the next format can use
        // again.
        std::swap(model_.track(at), old_track_);
        model_.set_cylinders(cylinders);
        model_.set_rpm(rpm);
    }
    return refused();
}

DiskStatus ImageDiskette::write_sector(TrackAddress at, media::DataRate rate, SectorId id,
                                       std::span<const uint8_t> data) {
    // The length must match exactly here; write_sectors only checks that there is enough data.
    if (data.size() != id.size_bytes()) return DiskStatus::bad_command;
    return write_sectors(at, rate, {&id, 1}, data).status;
}

SectorsDone ImageDiskette::write_sectors(TrackAddress at, media::DataRate rate, std::span<const SectorId> ids,
                                         std::span<const uint8_t> data) {
    if (file_.read_only()) return {DiskStatus::write_protected, 0};
    if (!fault_.empty()) return {DiskStatus::controller_failure, 0};
    // These only grow, so entries past the first n may be left from an earlier transfer; the spans
    // below are cut to n for that reason.
    if (written_.size() < ids.size()) written_.resize(ids.size()), old_sectors_.resize(ids.size());
    DiskStatus status = DiskStatus::ok;
    size_t n = 0;
    // The offset moves on by the size of the sector just written. With sectors of 512, 512 and
    // 1024 bytes and 1500 bytes of data, the third would end at 2048: the loop stops with
    // bad_command and n = 2, and those two are still stored.
    for (size_t offset = 0; n < ids.size(); offset += ids[n++].size_bytes()) {
        if (offset + ids[n].size_bytes() > data.size()) {
            status = DiskStatus::bad_command;
            break;
        }
        if (status = model_.find(at, rate, ids[n], written_[n]); status != DiskStatus::ok) break;
        // Saved before the model overwrites it; n counts the sector only once its write has
        // succeeded.
        old_sectors_[n] = std::as_const(model_).track(at).sectors[written_[n]];
        if (status = model_.write_sector(at, rate, ids[n], data.subspan(offset, ids[n].size_bytes()));
            status != DiskStatus::ok)
            break;
    }
    if (n == 0) return {status, 0};
    TrackChange change{TrackChange::Kind::write, at};
    change.sectors = std::span(written_).first(n);
    change.old_sectors = std::span(old_sectors_).first(n);
    if (format_->store(file_, model_.tracks(), change)) return {status, n};
    // Last to first, for a sector named twice in one transfer: if it held A and was written B,
    // then C, the saved copies are A and B, and undoing in this order ends with A.
    for (size_t k = n; k-- > 0;) std::swap(model_.track(at).sectors[written_[k]], old_sectors_[k]);
    return {refused(), 0};
}

DiskStatus ImageDiskette::replace_tracks(media::DisketteTracks tracks) {
    if (file_.read_only()) return DiskStatus::write_protected;
    if (!fault_.empty()) return DiskStatus::controller_failure;
    media::DisketteTracks before = model_.tracks();
    model_.set_tracks(std::move(tracks));
    // An empty TrackChange has Kind::all, which tells the format that nothing of the old contents
    // carries over.
    if (format_->store(file_, model_.tracks(), {})) return DiskStatus::ok;
    model_.set_tracks(std::move(before));
    return refused();
}

std::string ImageDiskette::closing_note() const {
    std::string note;
    if (!fault_.empty())
        note = file_.path() + ": the host refused a write to the image (" + fault_ +
               "): that call failed, the diskette took no writes after it, and the file holds it as it was "
               "before that call.";
    const std::string more = format_->shortfall(model_.tracks());
    if (!more.empty()) note += (note.empty() ? "" : "\n") + file_.path() + ": " + more;
    return note;
}

}  // namespace pc
