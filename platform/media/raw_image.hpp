// Raw diskette image files (.img, .ima, .vfd, .flp, the form emulators and
// mtools use): every sector of one uniform geometry in LBA order, nothing
// else. The diskette's track model is kept in memory and is the truth for the
// run; after every call that changes it the file is brought up to date
// (write-through), so a run that is killed leaves what was done so far.
//
// A raw file holds one geometry only. Its layout follows the format: the
// diskette kind the BIOS was told (INT 13h 17h/18h) or, without one, the
// smallest geometry of the table with the track's sector count. When a format
// changes the layout the whole file is rewritten in the new one at once: the
// tracks formatted so far, and of every other track the sectors that exist in
// both layouts (the rest zeros). A complete format thus leaves exactly the
// selection's size; an interrupted one leaves a file of the new size and
// layout whose unformatted part is what the old tracks projected onto it.
#pragma once
#include <memory>
#include <string>

#include "platform/media/diskette.hpp"

namespace pc {

class RawImage : public Diskette {
public:
    // Opens `path`. A file that does not exist or is empty is a blank diskette
    // (the file is made by the first format); a file of a size in the
    // geometry table is a diskette formatted in that geometry. A file that
    // cannot be written is a write-protected diskette. Throws MediaError, with
    // a message for the user, for anything else: an unknown size, a directory
    // or device, a file that cannot be read, a missing directory.
    static std::unique_ptr<RawImage> open(const std::string& path);

    RawImage(const RawImage&) = delete;
    RawImage& operator=(const RawImage&) = delete;
    ~RawImage() override;

    bool write_protected() const override { return read_only_; }
    DiskStatus format_track(TrackAddress at, std::span<const SectorId> ids, uint8_t fill,
                            const Geometry* media) override;
    DiskStatus read_sector(TrackAddress at, SectorId id, std::span<uint8_t> data) override;
    DiskStatus write_sector(TrackAddress at, SectorId id, std::span<const uint8_t> data) override;
    DiskStatus verify_sector(TrackAddress at, SectorId id) override;

    // The geometry the file is laid out in; null while it is empty or missing.
    const Geometry* layout() const { return layout_; }

private:
    RawImage(std::string path, int fd, bool read_only);
    bool make_file();
    bool write_track(TrackAddress at);
    bool write_sector_to_file(TrackAddress at, SectorId id);
    bool rewrite(const Geometry& layout);
    void project_track(const Geometry& layout, TrackAddress at, uint8_t* out);

    std::string path_;
    int fd_ = -1;  // -1 while the file does not exist
    bool read_only_ = false;
    const Geometry* layout_ = nullptr;
    bool stale_ = false;  // a failed host write left the file behind the model
    MemoryDiskette model_;
};

}  // namespace pc
