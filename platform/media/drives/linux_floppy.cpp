/*
 * Turns diskette operations into system calls on a floppy block device and their failures into
 * BIOS statuses. LinuxFloppy::open checks the path, opens the node, learns what the driver offers
 * and makes a first sense. After that a caller senses the drive, sets a format, then reads, writes
 * or formats, since block offsets and track formats depend on the geometry last set. Calls that
 * may wait on the drive pass through call_in_drive, which either blocks or moves them to a helper
 * thread while the wait hook runs. The object remembers the last state, change count and format,
 * so that sense can report a difference and set_format can skip a repeated FDSETPRM.
 */
#include "platform/media/drives/linux_floppy.hpp"

#include <fcntl.h>
#include <grp.h>
#include <linux/fd.h>
#include <linux/fdreg.h>
#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/base/errors.hpp"

namespace pc {

namespace {

// --- calls that wait on the drive ---

std::function<void()>& wait_hook() {
    // One hook serves the whole process, while the two counters below are kept per thread.
    static std::function<void()> hook;
    return hook;
}
// Set while this thread waits for a helper. A drive call made from inside the hook sees it and
// runs directly, so the hook is not entered again.
thread_local bool in_call = false;
// Depth of WaitScope objects alive on this thread; a count rather than a flag, so that nested
// scopes work.
thread_local unsigned scopes = 0;

using Sys = LinuxFloppy::CallResult;
// Widens the callable's result to long, so lambdas around ioctl, open or pread all fit
// call_in_drive.
template <typename Call>
Sys in_drive(Call call) {
    return LinuxFloppy::call_in_drive([&] { return long(call()); });
}

// A buffer the kernel transfers to and from directly (the device is open
// with O_DIRECT: every read reaches the diskette, every write is on it when
// the call returns).
struct Aligned {
    explicit Aligned(size_t bytes) : size(bytes) {
        // At least 512 bytes are requested, so an empty transfer still gets a real block, while
        // size keeps the number asked for. On failure data is null, and users must test it before
        // touching bytes().
        if (posix_memalign(&data, 4096, std::max<size_t>(bytes, 512)) != 0) data = nullptr;
    }
    ~Aligned() { std::free(data); }
    Aligned(const Aligned&) = delete;
    Aligned& operator=(const Aligned&) = delete;
    uint8_t* bytes() const { return static_cast<uint8_t*>(data); }
    void* data = nullptr;
    size_t size;
};

// The driver's name for a block device major, from /proc/devices.
std::string block_driver(unsigned major_number) {
    std::ifstream devices("/proc/devices");
    std::string line;
    bool block = false;
    while (std::getline(devices, line)) {
        // Character devices come first in that list and have majors of their own, so numbers
        // before this heading are ignored. A line such as "  2 fd" then gives number 2 and name
        // "fd"; the heading itself fails the scan and is passed over.
        if (line == "Block devices:") block = true;
        if (!block) continue;
        unsigned number = 0;
        char name[64] = {};
        if (std::sscanf(line.c_str(), "%u %63s", &number, name) == 2 && number == major_number) return name;
    }
    return "unknown";
}

std::string group_of(const struct stat& st) {
    // A group id without an entry in the group database is shown as its number.
    if (const struct group* g = ::getgrgid(st.st_gid)) return g->gr_name;
    return std::to_string(st.st_gid);
}

// By the name as given: /dev/stdin is a path in /dev, whatever it leads to.
bool in_dev(const std::string& path) {
    std::error_code error;
    const std::filesystem::path full = std::filesystem::absolute(path, error);
    if (error) return false;
    // Normalising is purely textual and follows no links: "/dev/../tmp/a" becomes "/tmp/a" and is
    // outside, while "../dev/fd0" given from /tmp becomes "/dev/fd0" and is inside.
    const std::string text = full.lexically_normal().string();
    return text.rfind("/dev/", 0) == 0 && text.rfind("/dev/shm/", 0) != 0;
}

const char drives_only[] = "only the floppy driver's block devices (such as /dev/fd0 and /dev/fd1) are diskette drives";

// FDSETPRM's fields for a rate: the read/write gap, the rate code and the
// controller's step and head-unload times, as the kernel's own table has
// them for the usual formats.
struct RateFields {
    uint8_t gap, rate, spec1;
};
RateFields rate_fields(media::DataRate rate, uint8_t sectors) {
    switch (rate) {
    case media::DataRate::k250: return {0x2A, 0x02, 0xDF};
    case media::DataRate::k300: return {0x23, 0x01, 0xDF};
    // The sector count matters at this rate alone: 18 sectors take 0xCF, 15 or fewer take 0xDF.
    case media::DataRate::k500: return {0x1B, 0x00, uint8_t(sectors > 15 ? 0xCF : 0xDF)};
    case media::DataRate::k1000: return {0x1B, 0x43, 0xAF};  // perpendicular recording
    }
    return {0x1B, 0x00, 0xDF};
}

}  // namespace

void LinuxFloppy::set_wait_hook(std::function<void()> hook) { wait_hook() = std::move(hook); }

// The helper blocks every signal, so that signals reach the front end's
// thread.
LinuxFloppy::CallResult LinuxFloppy::call_in_drive(const std::function<long()>& call) {
    // errno is read on the thread that made the call, straight after it. It belongs to that
    // thread, so the waiting thread could not fetch it later.
    auto run = [&] {
        CallResult r;
        r.result = call();
        if (r.result < 0) r.error = errno;
        return r;
    };
    const std::function<void()>& hook = wait_hook();
    // Without a hook, outside a WaitScope or inside the hook itself, the call simply blocks the
    // calling thread.
    if (!hook || in_call || scopes == 0) return run();
    in_call = true;
    std::mutex mutex;
    std::condition_variable done_cv;
    bool done = false;
    CallResult out;
    sigset_t all, old;
    sigfillset(&all);
    // A new thread inherits its creator's signal mask, so everything is blocked before the helper
    // starts and the old mask is restored right after. Blocking inside the helper would leave a
    // short gap in which it could take a signal.
    pthread_sigmask(SIG_SETMASK, &all, &old);
    std::thread helper([&] {
        const CallResult r = run();
        std::lock_guard lock(mutex);
        out = r;
        done = true;
        done_cv.notify_one();
    });
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    std::exception_ptr stopped;
    for (;;) {
        {
            std::unique_lock lock(mutex);
            // Wakes as soon as the helper is done, otherwise after 5 ms to give the hook a turn.
            // The lock is released before the hook runs, so a slow hook does not hold up the
            // helper storing its result.
            if (done_cv.wait_for(lock, std::chrono::milliseconds(5), [&] { return done; })) break;
        }
        try {
            hook();
        } catch (...) {
            // The exception is held back until the helper has been joined; the call's own result
            // is then dropped.
            stopped = std::current_exception();
            break;
        }
    }
    // The helper refers to locals of this function and to the caller's buffers, so neither may go
    // away before it ends. After the join, out can be read without the lock.
    helper.join();  // the kernel finishes the call in any case
    in_call = false;
    if (stopped) std::rethrow_exception(stopped);
    return out;
}
LinuxFloppy::WaitScope::WaitScope() { ++scopes; }
LinuxFloppy::WaitScope::~WaitScope() { --scopes; }

std::string LinuxFloppy::permission_denied(const std::string& path) {
    struct stat st {};
    ::stat(path.c_str(), &st);
    const std::string group = group_of(st);
    return path + ": permission denied: the program needs to read and write the drive, which its group " + group +
           " may (ls -l " + path + "). Add your user to that group (sudo adduser $USER " + group +
           ", then log in again). Members of group disk can read and write every disk of this machine, as root "
           "can: give it only to users you would trust as root";
}

bool LinuxFloppy::names_device(const std::string& path) {
    struct stat st {};
    // stat follows links, so a link elsewhere that leads to a device counts as one. A missing name
    // in /dev counts too, through in_dev, and check_path can then explain what is wrong with it.
    if (::stat(path.c_str(), &st) == 0 && (S_ISBLK(st.st_mode) || S_ISCHR(st.st_mode))) return true;
    return in_dev(path);
}

void LinuxFloppy::check_path(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        if (errno == ENOENT)
            throw MediaError(path + ": no such device, so no diskette drive there (is the floppy driver loaded? "
                                     "modprobe floppy)");
        throw MediaError(path + ": " + std::strerror(errno));
    }
    if (S_ISBLK(st.st_mode)) {
        const unsigned major_number = major(st.st_rdev), minor_number = minor(st.st_rdev);
        if (major_number != block_major)
            throw MediaError(path + ": a block device of another driver (" + block_driver(major_number) + ", " +
                              std::to_string(major_number) + ":" + std::to_string(minor_number) +
                              "), not a diskette drive: " + drives_only + ", so that a mistyped name never "
                              "formats a disk");
        // Bits 2 to 6 of the minor select a fixed format, and zero there means the generic node.
        // The drive number is in bits 0 and 1, with bit 7 moved down to bit 2. Minor 28 has format
        // 7 and drive 0, so the message names /dev/fd0; minor 0x84 has format 1 and drive 4, so it
        // names /dev/fd4.
        if ((minor_number >> 2) & 0x1F)
            throw MediaError(path + ": a node of the floppy driver for one fixed format; give the drive's own "
                                     "node (/dev/fd" + std::to_string((minor_number & 3) | ((minor_number & 0x80) >> 5)) +
                              "), whose format the program sets");
        return;
    }
    if (S_ISCHR(st.st_mode)) throw MediaError(path + ": a character device, not a diskette drive: " + drives_only);
    throw MediaError(path + ": not a device, so not a diskette drive: " + drives_only +
                      "; a diskette image does not belong in /dev");
}

std::unique_ptr<LinuxFloppy> LinuxFloppy::open(const std::string& path) {
    check_path(path);
    struct stat named {};
    ::stat(path.c_str(), &named);
    // O_NONBLOCK lets the open succeed with no diskette in. O_EXCL without O_CREAT claims a block
    // device, and gives EBUSY when it is already claimed, for instance by a mount.
    const int fd = ::open(path.c_str(), O_RDWR | O_EXCL | O_NONBLOCK | O_DIRECT | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        // Saved at once, because building the message may change errno.
        const int error = errno;
        switch (error) {
        case EBUSY:
            throw MediaError(path + ": the drive is in use (mounted, or open in another program such as mtools "
                                     "or another vellidor); end that use, then start again");
        case EACCES:
        case EPERM: throw MediaError(LinuxFloppy::permission_denied(path));
        case ENXIO:
        case ENODEV:
            throw MediaError(path + ": no drive is connected there (the floppy driver found none)");
        default: throw MediaError(path + ": cannot open the drive: " + std::strerror(error));
        }
    }
    struct stat opened {};
    // The name may lead elsewhere by the time it is opened, so the descriptor itself is checked:
    // still a block device of this major, and the same device number that stat saw.
    if (::fstat(fd, &opened) != 0 || !S_ISBLK(opened.st_mode) || major(opened.st_rdev) != block_major ||
        opened.st_rdev != named.st_rdev) {
        ::close(fd);
        throw MediaError(path + ": changed while it was opened; not a diskette drive");
    }
    const unsigned minor_number = minor(opened.st_rdev);
    // From here the object owns the descriptor, so a throw below closes it through the destructor.
    std::unique_ptr<LinuxFloppy> drive(new LinuxFloppy(path, fd, minor_number & 3));
    floppy_drive_params params {};
    if (::ioctl(fd, FDGETDRVPRM, &params) != 0)
        throw MediaError(path + ": the floppy driver does not answer for it: " + std::strerror(errno));
    drive->cmos_ = uint8_t(params.cmos);
    // A harmless raw command (sense drive status): stock kernels refuse
    // every raw command with EOPNOTSUPP.
    floppy_raw_cmd raw {};
    raw.cmd_count = 2;
    raw.cmd[0] = FD_GETSTATUS;
    raw.cmd[1] = uint8_t(drive->unit_);
    drive->raw_ = in_drive([&] { return long(::ioctl(fd, FDRAWCMD, &raw)); }).result == 0;
    bool changed = false;
    // The first sense sets the baseline and reports no change, so a diskette already in the drive
    // at opening does not count as newly inserted.
    drive->sense(changed);
    return drive;
}

LinuxFloppy::LinuxFloppy(std::string path, int fd, unsigned unit) : path_(std::move(path)), fd_(fd), unit_(unit) {}

LinuxFloppy::~LinuxFloppy() {
    if (fd_ >= 0) ::close(fd_);
}

// An open without O_NONBLOCK makes the kernel look at the drive as it does
// for any program: no diskette fails with ENXIO, a write-protected one
// with EROFS.
LinuxFloppy::State LinuxFloppy::probe() const {
    // Opens the path anew, because fd_ was opened with O_NONBLOCK. Any error besides EROFS, not
    // just ENXIO, is reported as no diskette.
    const Sys s = in_drive([&] {
        const int fd = ::open(path_.c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY);
        if (fd >= 0) ::close(fd);
        return long(fd);
    });
    if (s.result >= 0) return {true, true};
    if (s.error == EROFS) return {true, false};
    return {false, false};
}

// The open looks at the drive; the kernel's count of diskette changes
// tells one present diskette from another put in since the last look.
LinuxFloppy::State LinuxFloppy::sense(bool& changed) {
    const State now = probe();
    floppy_drive_struct status {};
    // Read after the probe, so that a change noticed by that open is already counted. If the ioctl
    // fails, the old count stands in and only the probed state can show a change.
    const int generation = ::ioctl(fd_, FDGETDRVSTAT, &status) == 0 ? status.generation : generation_;
    // Catches insertion, removal and a moved tab through the state, and a swap between two looks
    // through the count: present and writable both times, but the count went from 7 to 8. In an
    // empty drive the count is recorded but does not signal a change.
    changed = known_ && (now != state_ || (now.present && generation != generation_));
    if (changed || !now.present) format_set_ = false;  // the kernel forgets the geometry
    state_ = now;
    generation_ = generation;
    known_ = true;
    return now;
}

DiskStatus LinuxFloppy::set_format(const FloppyFormat& format) {
    // The comparison covers every field, so a different gap or stepping alone is enough to issue
    // FDSETPRM again.
    if (format_set_ && format == format_) return DiskStatus::ok;
    const RateFields fields = rate_fields(format.rate, format.sectors);
    floppy_struct p {};
    // Total sectors of the diskette: 80 cylinders, 2 heads and 18 sectors give 2880.
    p.size = unsigned(format.cylinders) * format.heads * format.sectors;
    p.sect = format.sectors;
    p.head = format.heads;
    p.track = format.cylinders;
    p.stretch = format.double_step ? FD_STRETCH : 0;
    p.gap = fields.gap;
    p.rate = fields.rate;
    p.spec1 = fields.spec1;
    p.fmt_gap = format.format_gap ? format.format_gap : 0x50;  // the kernel refuses 0
    const Sys s = in_drive([&] { return long(::ioctl(fd_, FDSETPRM, &p)); });
    if (s.result != 0) return status_of(s.error, Call::control);
    // Recorded after success only, so a refused format is not taken for the one in force.
    // format_track_raw also takes its rate, gap and stepping from here.
    format_ = format;
    format_set_ = true;
    return DiskStatus::ok;
}

DiskStatus LinuxFloppy::format_track(uint8_t cylinder, uint8_t head) {
    // The fields are device, head, track, so the head comes before the cylinder.
    format_descr track {0, head, cylinder};
    const Sys s = in_drive([&] {
        if (::ioctl(fd_, FDFMTBEG, 0) != 0 || ::ioctl(fd_, FDFMTTRK, &track) != 0) return -1L;
        return long(::ioctl(fd_, FDFMTEND, 0));
    });
    return s.result == 0 ? DiskStatus::ok : status_of(s.error, Call::format);
}

DiskStatus LinuxFloppy::format_track_raw(uint8_t cylinder, uint8_t head, std::span<const SectorId> ids,
                                         uint8_t fill) {
    // Needs raw command support and at least one ID, as ids[0] supplies the size code for the
    // whole track. set_format must have come first, since format_ is used below.
    if (!raw_ || ids.empty()) return DiskStatus::bad_command;
    // Four bytes for each sector, in the order the controller takes them: 18 sectors make a
    // 72-byte table, which is also the transfer length.
    Aligned table(ids.size() * 4);
    if (!table.data) return DiskStatus::controller_failure;
    for (size_t i = 0; i < ids.size(); ++i) {
        table.bytes()[4 * i] = ids[i].cylinder;
        table.bytes()[4 * i + 1] = ids[i].head;
        table.bytes()[4 * i + 2] = ids[i].sector;
        table.bytes()[4 * i + 3] = ids[i].size_code;
    }
    floppy_raw_cmd raw {};
    raw.flags = FD_RAW_WRITE | FD_RAW_INTR | FD_RAW_SPIN | FD_RAW_NEED_SEEK | FD_RAW_NEED_DISK;
    raw.data = table.data;
    raw.length = long(table.size);
    raw.rate = rate_fields(format_.rate, format_.sectors).rate & 0x43;
    // The physical track: with double stepping, cylinder 20 of a 40-cylinder diskette lies at
    // track 40.
    raw.track = format_.double_step ? 2 * cylinder : cylinder;
    raw.cmd_count = 6;
    // The head goes in bit 2 above the unit number, so head 1 on unit 0 gives 4. The sector count
    // has one byte.
    const uint8_t cmd[6] = {FD_FORMAT, uint8_t(head << 2 | unit_), ids[0].size_code, uint8_t(ids.size()),
                            format_.format_gap, fill};
    std::copy(std::begin(cmd), std::end(cmd), raw.cmd);
    const Sys s = in_drive([&] { return long(::ioctl(fd_, FDRAWCMD, &raw)); });
    if (s.result != 0) return status_of(s.error, Call::format);
    // The ioctl can succeed while the command failed, so the flags the kernel wrote back are
    // examined before the reply bytes.
    if (raw.flags & FD_RAW_HARDFAILURE) return DiskStatus::timeout;
    if (raw.flags & FD_RAW_DISK_CHANGE) return DiskStatus::media_changed;
    // The controller's status bytes, in the order an AT BIOS reads them.
    const uint8_t st0 = raw.reply[0], st1 = raw.reply[1];
    // The top two bits of ST0 give the outcome: 0x00 finished, 0x40 ended abnormally, 0x80 invalid
    // command, 0xC0 ended by a change in drive readiness. Only 0x40 goes on to ST1, where the
    // first matching bit decides when several are set.
    if ((st0 & ST0_INTR) == 0x80) return DiskStatus::bad_command;
    if ((st0 & ST0_INTR) == 0xC0 || (st0 & ST0_NR)) return DiskStatus::timeout;
    if ((st0 & ST0_INTR) != 0x40) return DiskStatus::ok;
    if (st1 & ST1_EOC) return DiskStatus::sector_not_found;
    if (st1 & ST1_CRC) return DiskStatus::crc_error;
    if (st1 & ST1_OR) return DiskStatus::dma_overrun;
    if (st1 & ST1_ND) return DiskStatus::sector_not_found;
    if (st1 & ST1_WP) return DiskStatus::write_protected;
    if (st1 & ST1_MAM) return DiskStatus::address_mark_not_found;
    return DiskStatus::controller_failure;
}

DiskStatus LinuxFloppy::read(uint32_t lba, std::span<uint8_t> data) {
    // Direct transfers need aligned memory, which the caller's span need not have, so the data
    // passes through this buffer. It is copied out only after a full read, leaving the caller's
    // data untouched on failure.
    Aligned buffer(data.size());
    if (!buffer.data) return DiskStatus::controller_failure;
    // Sector numbers count from 0 in units of 512 bytes: sector 2879, the last of a 2880-sector
    // diskette, starts at byte 1474048.
    const Sys s = in_drive([&] { return long(::pread(fd_, buffer.data, data.size(), off_t(lba) * 512)); });
    if (s.result < 0) return status_of(s.error, Call::read);
    if (size_t(s.result) != data.size()) return DiskStatus::sector_not_found;  // beyond the geometry
    std::copy_n(buffer.bytes(), data.size(), data.begin());
    return DiskStatus::ok;
}

DiskStatus LinuxFloppy::write(uint32_t lba, std::span<const uint8_t> data) {
    Aligned buffer(data.size());
    if (!buffer.data) return DiskStatus::controller_failure;
    std::copy(data.begin(), data.end(), buffer.bytes());
    const Sys s = in_drive([&] { return long(::pwrite(fd_, buffer.data, data.size(), off_t(lba) * 512)); });
    if (s.result < 0) return status_of(s.error, Call::write);
    // A short count means the transfer ran past the end of the geometry; the sectors before that
    // point may have been written.
    if (size_t(s.result) != data.size()) return DiskStatus::sector_not_found;
    return DiskStatus::ok;
}

DiskStatus LinuxFloppy::reset() {
    const Sys s = in_drive([&] {
        if (::ioctl(fd_, FDRESET, FD_RESET_ALWAYS) != 0) return -1L;
        return long(::ioctl(fd_, FDFLUSH, 0));
    });
    // Dropped even when the reset failed, so the next set_format issues FDSETPRM rather than
    // relying on the old geometry.
    format_set_ = false;
    return s.result == 0 ? DiskStatus::ok : status_of(s.error, Call::control);
}

DiskStatus LinuxFloppy::status_of(int error, Call call) {
    switch (error) {
    case EROFS: return DiskStatus::write_protected;
    case ENXIO:
    case ENODEV:
    case EINTR: return DiskStatus::timeout;
    // EIO does not say what went wrong, so the kind of call decides: a read reports a CRC error,
    // anything else a sector not found.
    case EIO: return call == Call::read ? DiskStatus::crc_error : DiskStatus::sector_not_found;
    case ENOSPC: return DiskStatus::sector_not_found;
    case EINVAL: return DiskStatus::bad_command;
    default: return DiskStatus::controller_failure;  // EBUSY: another program has the drive open
    }
}

}  // namespace pc
