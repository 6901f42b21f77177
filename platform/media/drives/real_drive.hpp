// A real diskette drive as the diskette in an emulated drive: whatever
// diskette the user has put in the host's drive. The BIOS calls go to the
// Linux floppy driver (LinuxFloppy); the drive takes its own time, and the
// user changes diskettes and moves their tabs at the drive itself.
//
// Sectors are found by position in the geometry the drive is set for
// (set_mode) at the rate of each call: 512-byte sectors whose IDs are those
// of their track, R = 1 up. A format lays down that standard track at the
// format's rate and gap; where the kernel takes raw commands it lays down
// the call's own IDs and fill byte.
#pragma once
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "platform/media/diskette.hpp"
#include "platform/media/drives/linux_floppy.hpp"

namespace pc {

class RealDrive : public Diskette {
public:
    // Opens the drive (see LinuxFloppy::open; throws MediaError). The first
    // real drive opened on a stock kernel says on standard error what the
    // standard interface cannot honour (limits()).
    static std::unique_ptr<RealDrive> open(const std::string& path);
    explicit RealDrive(std::unique_ptr<LinuxFloppy> drive);

    bool present() const override;
    bool write_protected() const override;
    DiskStatus format_track(TrackAddress at, const TrackFormat& format, std::span<const SectorId> ids) override;
    // The standard interface has no READ ID: the first sector of the track
    // read at `rate` stands for it. A diskette's tracks are of one rate:
    // once a rate has read or formatted one, the others find none (until
    // the diskette changes), without a try that costs the drive retries.
    DiskStatus read_id(TrackAddress at, media::DataRate rate, SectorId& id) override;
    DiskStatus read_sector(TrackAddress at, media::DataRate rate, SectorId id, std::span<uint8_t> data) override;
    DiskStatus write_sector(TrackAddress at, media::DataRate rate, SectorId id,
                            std::span<const uint8_t> data) override;
    DiskStatus verify_sector(TrackAddress at, media::DataRate rate, SectorId id) override;

    bool host_drive() const override { return true; }
    // The drive's kind from the kernel's CMOS type; 0 when the kernel does
    // not know it.
    uint8_t drive_type() const override { return drive_->cmos_type(); }
    uint64_t changes_by_hand() const override;
    uint64_t changes_seen() const override { return changes_; }
    bool own_timing() const override { return true; }
    DiskStatus reset() override { return drive_->reset(); }
    void set_mode(const DriveMode& mode) override { mode_ = mode; }

    // What a format on this drive cannot honour; empty where the kernel
    // takes raw commands.
    std::string limits() const;

private:
    LinuxFloppy::State sense() const;
    DiskStatus begin(bool writing, const FloppyFormat& format);
    template <typename Call>
    DiskStatus call(bool writing, const FloppyFormat& format, Call on_drive);
    // The geometry given (or the usual one of the rate) at `rate`, in
    // the track model's terms, as the controller of this drive records it.
    FloppyFormat format_for(media::DataRate rate, const Geometry* geometry, bool double_step) const;
    // The sector's place in that geometry, or false: a sector the standard
    // track does not have.
    static bool lba(const FloppyFormat& format, TrackAddress at, SectorId id, uint32_t& out);

    std::unique_ptr<LinuxFloppy> drive_;
    DriveMode mode_;
    uint8_t format_gap_ = 0x6C;  // of the last format, kept so that reads do not set the drive anew
    mutable std::optional<media::DataRate> rate_;  // the rate the diskette's tracks are known to be at
    mutable std::optional<std::pair<uint8_t, uint8_t>> id_track_;  // a track whose ID read at that rate
    mutable uint64_t changes_ = 0;
    mutable bool change_pending_ = false;  // the next call answers 06h
};

}  // namespace pc
