// A diskette drive on the Linux floppy driver (/dev/fd0, /dev/fd1), through
// the interface a stock kernel offers: FDSETPRM for the geometry, FDFMTBEG,
// FDFMTTRK and FDFMTEND to format a track, block reads and writes, FDFLUSH
// and FDRESET. Where the kernel also takes raw controller commands
// (FDRAWCMD, off in stock kernels), a track is formatted with the caller's
// IDs, gap and fill. Errors come back as BIOS diskette statuses.
//
// Within a WaitScope (a BIOS call in the drive), every call that can wait
// on the drive runs on a helper thread while the calling thread runs the
// wait hook (set_wait_hook), so that a front end stays live while the drive
// works.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>

#include "platform/media/diskette.hpp"
#include "platform/media/track.hpp"

namespace pc {

// How the controller is to record and read a diskette (one FDSETPRM).
struct FloppyFormat {
    uint8_t cylinders = 80, heads = 2, sectors = 18;
    media::DataRate rate = media::DataRate::k500;
    bool double_step = false;   // 40 cylinders in an 80-track drive
    uint8_t format_gap = 0x6C;  // the gap length a format writes between sectors
    friend bool operator==(const FloppyFormat&, const FloppyFormat&) = default;
};

class LinuxFloppy {
public:
    // The floppy driver's block devices.
    static constexpr unsigned block_major = 2;

    // True when `path` names a device rather than an image file: a device
    // node, or any path in /dev (outside /dev/shm, which holds files).
    static bool names_device(const std::string& path);
    // Throws ConfigError, with a message for the user, unless `path` is a
    // generic node of the floppy driver (a block device of major 2). Looks
    // only; nothing is opened.
    static void check_path(const std::string& path);
    // Checks the path, then opens the drive exclusively for reading and
    // writing; throws ConfigError when it is busy, may not be opened (with
    // what to do), or has no drive behind it.
    static std::unique_ptr<LinuxFloppy> open(const std::string& path);

    // The message for a drive node the user may not open for reading and
    // writing: the node's group, and how to join it.
    static std::string permission_denied(const std::string& path);

    // Runs while a call waits on the drive, every few milliseconds; may
    // throw (the call then completes in the kernel before the exception
    // goes on). Empty: calls simply block.
    static void set_wait_hook(std::function<void()> hook);
    // Runs `call` (a system call on the drive: its result, and errno when
    // that is negative) as every call here runs: within a WaitScope on a
    // helper thread while this thread runs the wait hook, else at once.
    struct CallResult {
        long result = 0;
        int error = 0;
    };
    static CallResult call_in_drive(const std::function<long()>& call);
    // While one lives, calls run the wait hook. Outside one (a look at the
    // drive between calls, from the front end itself) they block.
    class WaitScope {
    public:
        WaitScope();
        ~WaitScope();
        WaitScope(const WaitScope&) = delete;
        WaitScope& operator=(const WaitScope&) = delete;
    };

    LinuxFloppy(const LinuxFloppy&) = delete;
    LinuxFloppy& operator=(const LinuxFloppy&) = delete;
    ~LinuxFloppy();

    const std::string& path() const { return path_; }
    // The drive's kind as the kernel has it from the CMOS (FDGETDRVPRM):
    // 1 360 KB, 2 1.2 MB, 3 720 KB, 4 1.44 MB, 5 and 6 2.88 MB, 0 unknown.
    uint8_t cmos_type() const { return cmos_; }
    // The kernel takes raw controller commands (FDRAWCMD).
    bool raw_commands() const { return raw_; }

    struct State {
        bool present = false, writable = false;
        friend bool operator==(State, State) = default;
    };
    // What the drive holds now. `changed` is set when the user put a
    // diskette in, took one out or moved its tab since the last sense.
    State sense(bool& changed);

    // The geometry and rate the following calls use (FDSETPRM when it is
    // not the one in force: a diskette change makes the kernel forget it).
    DiskStatus set_format(const FloppyFormat& format);
    // One track in the geometry set; the kernel chooses the IDs (C, H and
    // R = 1 up, its own interleave) and fills with F6h.
    DiskStatus format_track(uint8_t cylinder, uint8_t head);
    // One track with these IDs, this fill byte and the format gap set,
    // through a raw FORMAT TRACK command; only where raw_commands().
    DiskStatus format_track_raw(uint8_t cylinder, uint8_t head, std::span<const SectorId> ids, uint8_t fill);
    // Whole 512-byte sectors from sector `lba` of the geometry set.
    DiskStatus read(uint32_t lba, std::span<uint8_t> data);
    DiskStatus write(uint32_t lba, std::span<const uint8_t> data);
    // The controller reset and the kernel's buffers of the drive dropped.
    DiskStatus reset();

    // The BIOS status for an errno of a call (a failed transfer without a
    // more telling state of the drive: 10h for a read, 04h for a write or
    // a format).
    enum class Call : uint8_t { read, write, format, control };
    static DiskStatus status_of(int error, Call call);

private:
    LinuxFloppy(std::string path, int fd, unsigned unit);
    State probe() const;

    std::string path_;
    int fd_ = -1;
    unsigned unit_ = 0;  // the drive on its controller, for raw commands
    uint8_t cmos_ = 0;
    bool raw_ = false;
    bool known_ = false;  // a sense has been made
    int generation_ = 0;  // the kernel's count of diskette changes at the last sense
    State state_;
    FloppyFormat format_;
    bool format_set_ = false;
};

}  // namespace pc
