// The diskette drives A: and B: behind INT 13h. A drive has its kind (the
// BIOS drive type) and holds a diskette or nothing; it honours what its kind
// can record and answers with the statuses a real drive and BIOS give.
#pragma once
#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/bios/keyboard.hpp"
#include "platform/bios/memory.hpp"
#include "platform/media/diskette.hpp"
#include "platform/media/drives/linux_floppy.hpp"

namespace pc {

// A track whose format fails, for rehearsals and tests (--bad-track).
struct BadTrack {
    uint8_t cylinder = 0, head = 0;
    unsigned times = 0;  // failures before it formats; 0 = it never does
};

// Image names numbered in a series: a name holding one %d or %0Nd (N 1-9,
// at least N digits, zeros in front), printf's way; %% is a percent sign.
struct ImageSeries {
    // Throws ConfigError for any other % or a second number.
    static ImageSeries parse(const std::string& pattern);
    bool numbered = false;  // false: one plain name (`before`)
    std::string before, after;
    unsigned width = 0;
    std::string name(unsigned number) const;
};

// "A" or "B" in either case, a colon may follow: diskette drive 0 or 1;
// none for anything else.
std::optional<uint8_t> diskette_drive_named(std::string_view text);

// A diskette drive as the launcher's options configure it.
struct FloppyConfig {
    bool fitted = false;
    uint8_t bios_type = 0;  // what INT 13h/08h reports in BL; any 0-255 (see drive_types.hpp)
    bool answers_error = false;  // INT 13h/08h fails for this drive
    std::string image;           // host path of the diskette image, may be empty
    bool write_protected = false;       // the image's diskette has its tab set
    std::vector<BadTrack> bad_tracks{}; // of the drive, whatever diskette it holds
    // A numbered series of images at hand (--drive-a 1.44m:disk%02d.img):
    // the pattern, and the number of `image`, the one in the drive at start.
    // Empty: `image` alone.
    std::string series{};
    unsigned series_number = 0;
    bool auto_type = false;  // the kind is the real drive's own, from the floppy driver (auto:)
};

struct DriveParameters {  // INT 13h AH=08h
    DiskStatus status = DiskStatus::ok;
    uint8_t drive_type = 0;      // BL
    uint8_t max_cylinder = 0;    // CH (low 8 bits)
    uint8_t max_sector = 0;      // CL
    uint8_t max_head = 0;        // DH
    uint8_t drive_count = 0;     // DL
    FarPtr parameter_table{};    // ES:DI
};

// A sector address as INT 13h gives it: the cylinder from CH and bits 6-7 of
// CL, the sector from bits 0-5 of CL, the head from DH.
struct Chs {
    uint16_t cylinder = 0;
    uint8_t head = 0, sector = 1;
};

// The result of a read, write or verify: the status and the sectors done (AL).
struct Transfer {
    DiskStatus status = DiskStatus::ok;
    uint8_t sectors = 0;
};

// What a drive's mechanics did during diskette calls, for the time a real
// drive takes (drive_time): the motor started, the tracks its head stepped,
// and the turns of the diskette under it, from where the turn stood.
struct DriveMotion {
    bool motor_start = false;  // a write or format found the motor off: it comes up to speed first
    unsigned steps = 0;      // tracks stepped (two a cylinder when double-stepping)
    unsigned seeks = 0;      // calls that moved the head: each waits for it to settle
    unsigned tracks = 0;     // tracks formatted: each from the next index hole round to it again
    unsigned transfers = 0;  // reads, writes and verifies that reached the diskette
    unsigned sectors = 0;    // sectors they asked for
    unsigned rpm = 300;              // 360 for a 1.2 MB drive
    unsigned step_scale_percent = 100;  // step time against 500 kbit/s: 200 at 250, 167 at 300
    uint64_t phase_us = 0;   // where the turn stood as the motion began: microseconds past the index
};

// The time a real drive takes for this motion (--drive-speed real), from the
// diskette parameter table in force, in the order a call goes: the motor's
// start, byte 10 eighths of a second, where a write or format found it off;
// each step (16 - the high nibble of byte 0) ms at 500 kbit/s, longer at the
// slower rates as the controller's clock is; each seek then byte 9 ms of
// head settling; a format waits for the next index hole (the one a call that
// begins just as the last one ended has missed: a whole revolution) and
// takes one revolution of the diskette (200 ms at 300 rpm, 166.7 ms at 360);
// a read, write or verify half a revolution on average for the first sector
// to come round, and the sectors' share of a revolution of byte 4 sectors.
// The recalibration after a reset is left out.
std::chrono::microseconds drive_time(const DriveMotion& motion, uint8_t step_rate_byte, uint8_t settle_ms,
                                     uint8_t sectors_per_track, uint8_t motor_start_eighths);

// How long the drives' mechanics take (--drive-speed): no time; no time,
// but every cylinder formatted is shown for a frame; the time of a real drive.
enum class DriveSpeed : uint8_t { instant, fast, real };

// What the drives need of the PC around them (the machine gives it, from
// its host): the PC's time, that passes while the heads move; a display
// that shows a cylinder formatted; the user, when the program waits on
// them at a drive.
class DriveHost {
public:
    virtual ~DriveHost() = default;
    virtual void elapse(std::chrono::microseconds duration) = 0;
    virtual void show_progress() = 0;
    // A call failed again on an empty drive or a protected diskette (80h,
    // 03h): the user may act at the drive before the program goes on.
    virtual void drive_wait(uint8_t drive, DiskStatus status) = 0;
};

class FloppyDrives {
public:
    // Puts each configured image in its drive; throws MediaError when one
    // is not a diskette image.
    explicit FloppyDrives(const std::array<FloppyConfig, 2>& config);

    // The drives in the PC: from now on every call that reaches a drive,
    // from INT 13h or from DOS, takes its time as it moves the heads, at
    // `speed`, from the diskette parameter table in force in `memory`
    // (vector 1Eh); and a call that fails again on an empty drive or a
    // protected diskette, with no key read from `keyboard` in between,
    // waits on the user through `host`. Unconnected (set-up, tests), the
    // drives take no time and never wait.
    void connect(const Memory& memory, const Keyboard& keyboard, DriveHost& host, DriveSpeed speed);

    const FloppyConfig& config(uint8_t drive) const { return config_[drive & 1]; }
    uint8_t fitted_count() const { return uint8_t(config_[0].fitted) + uint8_t(config_[1].fitted); }
    DriveParameters parameters(uint8_t drive) const;                      // AH=08h

    // --- INT 13h, as typed calls; `size_code` is N, byte 3 of the diskette
    // parameter table, `gap` its byte 7 and `fill` its byte 8 ---
    // Who makes a read or a write: the program (INT 13h), or DOS on its own
    // account. Both take the drive's time; only the program's calls count
    // to a wait on the user (DOS asks the user itself, Abort, Retry, Fail).
    enum class Caller : uint8_t { program, dos };
    DiskStatus reset(uint8_t drive);                                       // AH=00h
    Transfer read(uint8_t drive, Chs at, uint8_t count, uint8_t size_code, std::span<uint8_t> buffer,
                  Caller caller = Caller::program);                        // AH=02h
    Transfer write(uint8_t drive, Chs at, uint8_t count, uint8_t size_code, std::span<const uint8_t> buffer,
                   Caller caller = Caller::program);                       // AH=03h
    Transfer verify(uint8_t drive, Chs at, uint8_t count, uint8_t size_code);  // AH=04h
    DiskStatus format_track(uint8_t drive, uint16_t cylinder, uint8_t head, std::span<const SectorId> ids,
                            uint8_t gap, uint8_t fill);                    // AH=05h
    DiskStatus set_dasd_type(uint8_t drive, uint8_t type);                 // AH=17h
    DiskStatus set_media_type(uint8_t drive, uint16_t max_cylinder, uint8_t sectors_per_track);  // AH=18h

    // --- the user at the drive ---
    void insert(uint8_t drive, std::unique_ptr<Diskette> diskette);
    void eject(uint8_t drive);
    void set_write_protect(uint8_t drive, bool on);
    // Grows whenever what the drive's diskette holds may have changed (a
    // write, a format, another diskette, the user at a real drive): readers
    // above the BIOS compare it to know when a cached view is stale.
    uint64_t media_generation(uint8_t drive) const;
    // The generation as the last call left it, without looking at a real
    // drive again: what a wait on the user compares with, so that a
    // diskette put in just before the wait began still ends it.
    uint64_t media_generation_seen(uint8_t drive) const;
    // What the drive holds (its empty slot is a NoDiskette).
    const Diskette& diskette(uint8_t drive) const { return *slots_[drive & 1].diskette; }
    Diskette& diskette(uint8_t drive) { return *slots_[drive & 1].diskette; }
    // The drive holds a drive of the host (Diskette::host_drive): the user
    // changes its diskettes and moves their tabs at the drive itself.
    bool real_drive(uint8_t drive) const { return diskette(drive).host_drive(); }

    // What the user must know at the end of the run about the diskettes of
    // this run (taken out, or in the drives now): their closing notes.
    std::vector<std::string> closing_notes() const;
    // Some diskette's file could not be written (its note says which).
    bool host_writes_failed() const;

    // What the drive's mechanics did since this was last asked.
    DriveMotion take_motion(uint8_t drive);
    // The time a real drive takes for that (drive_time, from these bytes of
    // the parameter table); the diskette's turn goes on by it.
    std::chrono::microseconds take_time(uint8_t drive, uint8_t step_rate_byte, uint8_t settle_ms,
                                        uint8_t sectors_per_track, uint8_t motor_start_eighths);

    // --- waits on the user ---
    // Records the result of a diskette call. True when it failed because
    // the drive is empty or the diskette write-protected for the second
    // time in a row, with no key read (from the connected keyboard) and no
    // call that reached the diskette in between: the program is then
    // waiting on the user at the drive.
    bool note_result(DiskStatus status);
    void note_user_acted() { waits_ = 0; }  // the host acted at a drive

private:
    // What the BIOS knows of the diskette in a drive (the AT BIOS keeps it
    // at 40:90h): nothing after a diskette change; the rate and stepping
    // that INT 13h 17h or 18h set, or that a read, write or verify found.
    struct MediaState {
        bool established = false;
        media::DataRate rate = media::DataRate::k500;  // the controller's
        bool double_step = false;                       // a 40-track diskette in an 80-track drive
        const Geometry* media = nullptr;                // the diskette kind 17h/18h named
    };
    struct Slot {
        std::unique_ptr<Diskette> diskette;
        WriteProtected* tab = nullptr;  // the wrapper set_write_protect put round it, if any
        MediaState state;
        uint64_t generation = 0;
        uint64_t hand_changes_known = 0;  // a real drive's changes by hand the state has seen
        std::vector<unsigned> fault_failures;  // per configured bad track: failures so far
        unsigned head_track = 0;  // where the head stands: the drive's track, 0 after power-on
        // The motor turns from the first call that reaches a diskette on
        // (spin_up); a diskette change stops it (the user's hands at the
        // drive take longer than the BIOS keeps it running). Where the turn
        // stands: the microseconds since the index hole passed.
        bool turning = false;
        uint64_t phase_us = 0;
        DriveMotion motion;
    };

    // The calls' work; the public calls add the drive's time and the wait.
    Transfer read_now(uint8_t drive, Chs at, uint8_t count, uint8_t size_code, std::span<uint8_t> buffer);
    Transfer write_now(uint8_t drive, Chs at, uint8_t count, uint8_t size_code, std::span<const uint8_t> buffer);
    DiskStatus format_now(uint8_t drive, uint16_t cylinder, uint8_t head, std::span<const SectorId> ids, uint8_t gap,
                          uint8_t fill);
    DiskStatus set_dasd_type_now(uint8_t drive, uint8_t type);
    DiskStatus set_media_type_now(uint8_t drive, uint16_t max_cylinder, uint8_t sectors_per_track);
    DiskStatus refused(uint8_t drive, const Geometry& media);
    // After a call on `drive`: the time its mechanics took passes, and the
    // user is waited on where the program waits on them.
    DiskStatus finish(uint8_t drive, DiskStatus status, bool format = false, Caller caller = Caller::program);
    Transfer finish(uint8_t drive, Transfer transfer, Caller caller = Caller::program) {
        return {finish(drive, transfer.status, false, caller), transfer.sectors};
    }

    DiskStatus check_drive(uint8_t drive);
    DiskStatus check_seek(uint8_t drive, uint16_t cylinder, uint8_t head) const;
    DiskStatus sense_media(uint8_t drive, TrackAddress at);
    MediaState format_state(uint8_t drive) const;
    // The rate of the diskette's tracks that the drive reads at now, in the
    // track model's terms.
    media::DataRate rate_of(uint8_t drive) const;
    // What a transfer does with the sectors of its request, all at once,
    // borrowed for the call (a std::function would allocate for every call
    // that captures a buffer).
    class EachRequest {
    public:
        template <typename F>
        EachRequest(F& f)
            : object_(&f), call_([](void* o, Diskette& d, TrackAddress t, std::span<const SectorId> ids) {
                  return (*static_cast<F*>(o))(d, t, ids);
              }) {}
        SectorsDone operator()(Diskette& d, TrackAddress t, std::span<const SectorId> ids) const {
            return call_(object_, d, t, ids);
        }

    private:
        void* object_;
        SectorsDone (*call_)(void*, Diskette&, TrackAddress, std::span<const SectorId>);
    };
    Transfer transfer(uint8_t drive, Chs at, uint8_t count, uint8_t size_code, EachRequest each, bool writes = false);
    void move_head(uint8_t drive, uint16_t cylinder, bool double_step);
    void spin_up(Slot& slot, bool writes);
    void changed(uint8_t drive) { ++slots_[drive].generation; }
    void take_out(Slot& slot);
    // The drive is told of the diskette as the BIOS knows it.
    void set_mode(uint8_t drive, const MediaState& state);

    // A BIOS call in progress: a real drive keeps the front end live while
    // it works, and a diskette taken out meanwhile (a host key) is kept
    // until the call has returned.
    class Busy {
    public:
        explicit Busy(FloppyDrives& drives);
        ~Busy();
        Busy(const Busy&) = delete;
        Busy& operator=(const Busy&) = delete;

    private:
        FloppyDrives& drives_;
        LinuxFloppy::WaitScope scope_;
    };

    std::array<FloppyConfig, 2> config_;
    std::array<Slot, 2> slots_;
    unsigned waits_ = 0;
    uint64_t keys_at_failure_ = 0;  // the keyboard's reads at the last failure that counts to a wait
    const Memory* memory_ = nullptr;  // connected: see connect()
    const Keyboard* keyboard_ = nullptr;
    DriveHost* host_ = nullptr;
    DriveSpeed speed_ = DriveSpeed::instant;
    std::vector<std::string> notes_;  // of diskettes taken out
    bool writes_failed_ = false;
    unsigned busy_ = 0;
    std::vector<std::unique_ptr<Diskette>> retired_;
};

}  // namespace pc
