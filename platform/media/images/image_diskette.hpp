// Diskette image files: the one place where a file format meets the drive.
//
// An ImageDiskette is the diskette in the drive. It keeps the whole track
// model (media::DisketteTracks, track.hpp) in memory as the truth for the
// run, answers every call of the drive from it, and after every call that
// changes it (a format, a write) hands the model to its ImageFormat, which
// brings the file up to date at once (write-through): a run that is killed
// leaves every call completed so far in the file.
//
// A file format is one class derived from ImageFormat:
//
//   load(bytes)    the whole file (never empty) -> the diskette it holds;
//                  throws MediaError with a message for the user (the
//                  opener puts the path in front) when it is not one.
//                  Called once, when the diskette is opened. A file that
//                  does not exist or is empty is a blank diskette and is
//                  not given to load().
//   store(file, tracks, change)
//                  after `change` (TrackChange: one track formatted, with
//                  the call's TrackFormat; sectors of one track written, as
//                  one transfer; or the whole diskette new), the diskette
//                  is `tracks`: put it in
//                  `file`. Either rewrite the file (ImageFile::replace,
//                  which never leaves a mix of old and new contents) or
//                  patch it in place (ImageFile::write_at, which puts back
//                  what was there when it fails). Return false when the
//                  host refused a write; the file must then hold what it
//                  held before the call (both calls see to that). Called
//                  only for a file that may be written.
//   shortfall(tracks)
//                  what the file cannot keep of `tracks` (another layout,
//                  sector statuses, data rates, unformatted tracks), in a
//                  sentence for the user; empty when it keeps it all. The
//                  run ends with this note for each diskette.
//
// and one line in open_diskette.cpp's table of file name extensions. The
// ImageDiskette does the rest: write protection (a read-only file), the
// calls' statuses, putting the model back when a store fails (the call
// then fails with 20h, and the diskette takes no more writes until it is
// put in again, so the file keeps what it held), and the notes.
#pragma once
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/media/diskette.hpp"
#include "platform/media/images/image_file.hpp"

namespace pc {

// What one call changed, for the image format to store.
struct TrackChange {
    enum class Kind : uint8_t {
        format,  // track `track` was laid down anew as `format` says (or left unformatted)
        write,   // sectors `sectors` of track `track` got new data
        all,     // the whole diskette is new (ImageDiskette::replace_tracks)
    };
    Kind kind = Kind::all;
    TrackAddress track{};
    const TrackFormat* format = nullptr;  // for Kind::format
    // For Kind::format: other tracks went with it (a double-stepped format,
    // see TrackFormat::double_step_reach): look at the whole diskette again.
    bool others_gone = false;
    // For Kind::write: the sectors written, by their index in the track's
    // sectors, in the order of the transfer.
    std::span<const size_t> sectors{};
    // What the change replaced, where the diskette knows it: the track as it
    // was (Kind::format), each of `sectors` as it was (Kind::write). A
    // format that patches its file in place may put it back from these on
    // failure instead of reading the file first.
    const media::Track* old_track = nullptr;
    std::span<const media::Sector> old_sectors{};
};

// "cylinders 0-9, cylinder 12 head 1": tracks listed in cylinder order,
// head 0 first, for a note (shortfall()) on a diskette of `heads` sides.
std::string describe_tracks(const std::vector<TrackAddress>& list, unsigned heads);

// The note of a file format that leaves tracks out ("the IMD image leaves
// out, as unformatted, each track that ... (cylinders ...)."), from
// `why_left_out` (empty for a track the file keeps); it adds that a raw
// image keeps tracks at 1 Mbit/s, and `other_keeps` (a sentence) for the
// others. Empty when the file keeps every track.
std::string left_out_note(const std::string& image, const media::DisketteTracks& tracks,
                          const std::function<std::string(const media::Track&)>& why_left_out,
                          const std::string& other_keeps);

// The cylinders a file that records their number (IMD, HFE) gives the
// diskette `tracks` after `change`: the diskette's own, and no fewer than
// `in_file`, the file's now, unless the whole diskette is new. A format
// makes a diskette of the kind the BIOS was told (else of 40 or 80 tracks),
// so that the file takes that size at its first track and does not grow by
// a cylinder at each.
unsigned cylinders_to_store(const media::DisketteTracks& tracks, const TrackChange& change, unsigned in_file);

class ImageFormat {
public:
    virtual ~ImageFormat() = default;
    virtual media::DisketteTracks load(std::span<const uint8_t> bytes) = 0;
    // The diskette a file holds: the whole file read and loaded; a format
    // may read it a piece at a time instead. Throws MediaError.
    virtual media::DisketteTracks read(const ImageFile& file) {
        const std::unique_ptr<uint8_t[]> bytes = file.read_all();
        return load({bytes.get(), size_t(file.size())});
    }
    virtual bool store(ImageFile& file, const media::DisketteTracks& tracks, const TrackChange& change) = 0;
    virtual std::string shortfall(const media::DisketteTracks& tracks) const {
        (void)tracks;
        return {};
    }
};

class ImageDiskette : public Diskette {
public:
    // The diskette `tracks` (blank for a new or empty file), kept in `file`
    // in `format`.
    ImageDiskette(ImageFile file, std::unique_ptr<ImageFormat> format, media::DisketteTracks tracks);

    bool write_protected() const override { return file_.read_only(); }
    std::string read_only_for_host() const override { return file_.read_only_reason(); }
    DiskStatus format_track(TrackAddress at, const TrackFormat& format, std::span<const SectorId> ids) override;
    DiskStatus read_id(TrackAddress at, media::DataRate rate, SectorId& id) override {
        return model_.read_id(at, rate, id);
    }
    DiskStatus read_sector(TrackAddress at, media::DataRate rate, SectorId id, std::span<uint8_t> data) override {
        return model_.read_sector(at, rate, id, data);
    }
    DiskStatus write_sector(TrackAddress at, media::DataRate rate, SectorId id,
                            std::span<const uint8_t> data) override;
    // The sectors up to the first the model does not find go into it, and
    // to the file as one change; a refused store puts them all back.
    SectorsDone write_sectors(TrackAddress at, media::DataRate rate, std::span<const SectorId> ids,
                              std::span<const uint8_t> data) override;
    DiskStatus verify_sector(TrackAddress at, media::DataRate rate, SectorId id) override {
        return model_.verify_sector(at, rate, id);
    }
    std::string closing_note() const override;
    std::string host_fault() const override { return fault_.empty() ? std::string() : "not written: " + fault_; }

    // The whole diskette, as the drive sees it now.
    const media::DisketteTracks& tracks() const { return model_.tracks(); }
    // Takes a whole diskette in, and stores it. 03h for a read-only file,
    // 20h when the host refused (the diskette then keeps what it had).
    DiskStatus replace_tracks(media::DisketteTracks tracks);

    const ImageFile& file() const { return file_; }
    const ImageFormat& image_format() const { return *format_; }

private:
    DiskStatus refused();

    ImageFile file_;
    std::unique_ptr<ImageFormat> format_;
    MemoryDiskette model_;
    std::string fault_;  // the host's refusal that stopped the writes
    // What the last format or write replaced, to put back when the file
    // does not take the change; their buffers serve the next call.
    media::Track old_track_;
    std::vector<size_t> written_;             // the sectors the last write changed, by index
    std::vector<media::Sector> old_sectors_;  // what they held
};

}  // namespace pc
