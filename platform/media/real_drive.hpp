// A real diskette drive as the diskette in an emulated drive: whatever
// diskette the user has put in the host's drive. The BIOS calls go to the
// Linux floppy driver (LinuxFloppy); the drive takes its own time, and the
// user changes diskettes and moves their tabs at the drive itself.
//
// Sectors are found by position in the geometry the drive is set for
// (set_mode): 512-byte sectors whose IDs are those of their track, R = 1 up.
// A format lays down that standard track; where the kernel takes raw
// commands it lays down the call's own IDs and fill byte.
#pragma once
#include <memory>
#include <string>

#include "platform/media/diskette.hpp"
#include "platform/media/linux_floppy.hpp"

namespace pc {

// How the drive is set for its diskette: the kind INT 13h 17h or 18h named
// (or the drive's own kind until they do), and the format gap of the
// parameter table at the last format call. The real drive sets its
// controller so; images keep what the calls lay down and need none of it.
struct DriveMode {
    const Geometry* media = nullptr;
    media::DataRate rate = media::DataRate::k500;
    bool double_step = false;  // a 40-track diskette in an 80-track drive
    uint8_t format_gap = 0x6C;
};

class RealDrive : public Diskette {
public:
    // Opens the drive (see LinuxFloppy::open; throws ConfigError). The first
    // real drive opened on a stock kernel says on standard error what the
    // standard interface cannot honour (limits()).
    static std::unique_ptr<RealDrive> open(const std::string& path);
    explicit RealDrive(std::unique_ptr<LinuxFloppy> drive);

    bool present() const override;
    bool write_protected() const override;
    DiskStatus format_track(TrackAddress at, std::span<const SectorId> ids, uint8_t fill,
                            const Geometry* media) override;
    DiskStatus read_sector(TrackAddress at, SectorId id, std::span<uint8_t> data) override;
    DiskStatus write_sector(TrackAddress at, SectorId id, std::span<const uint8_t> data) override;
    DiskStatus verify_sector(TrackAddress at, SectorId id) override;

    void set_mode(const DriveMode& mode) { mode_ = mode; }
    // Grows each time the user acted at the drive behind the program's
    // back: put a diskette in, took one out, moved its tab.
    uint64_t changes_by_hand() const;
    // The same count as the drive's last look left it, without a new one.
    uint64_t changes_seen() const { return changes_; }
    // INT 13h 00h: the controller reset, the kernel's buffers dropped.
    DiskStatus reset() { return drive_->reset(); }

    // The drive's kind as INT 13h/08h reports it, from the kernel's CMOS
    // type; 0 when the kernel does not know it.
    uint8_t bios_type() const { return drive_->cmos_type(); }
    // What a format on this drive cannot honour; empty where the kernel
    // takes raw commands.
    std::string limits() const;

private:
    LinuxFloppy::State sense() const;
    DiskStatus begin(bool writing);
    template <typename Call>
    DiskStatus call(bool writing, Call on_drive);
    // The sector's place in the geometry set, or false: a sector the
    // standard track does not have.
    bool lba(TrackAddress at, SectorId id, uint32_t& out) const;
    FloppyFormat format() const;

    std::unique_ptr<LinuxFloppy> drive_;
    DriveMode mode_;
    mutable uint64_t changes_ = 0;
    mutable bool change_pending_ = false;  // the next call answers 06h
};

}  // namespace pc
