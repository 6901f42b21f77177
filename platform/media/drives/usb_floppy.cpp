#include "platform/media/drives/usb_floppy.hpp"

#include <fcntl.h>
#include <scsi/sg.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "platform/base/errors.hpp"
#include "platform/media/drives/linux_floppy.hpp"

namespace pc {

namespace fs = std::filesystem;

namespace {

// UFI operation codes.
enum Opcode : uint8_t {
    test_unit_ready = 0x00,
    request_sense = 0x03,
    format_unit = 0x04,
    read_format_capacities = 0x23,
    read_10 = 0x28,
    write_10 = 0x2A,
    verify_10 = 0x2F,
    mode_sense_10 = 0x5A,
};

using Cdb = std::array<uint8_t, 12>;

void put_be(uint8_t* at, uint32_t value, int bytes) {
    for (int i = bytes - 1; i >= 0; --i, value >>= 8) at[i] = uint8_t(value);
}
uint32_t get_be(const uint8_t* at, int bytes) {
    uint32_t value = 0;
    for (int i = 0; i < bytes; ++i) value = value << 8 | at[i];
    return value;
}

// The fixed formats of UFI drives (the 1232 KB one is Japan's: 77
// cylinders of 8 sectors of 1024 bytes).
constexpr UfiFormat ufi_formats[] = {
    {2880, 512, 80, 2, 18, media::DataRate::k500, "1.44 MB"},
    {2400, 512, 80, 2, 15, media::DataRate::k500, "1.2 MB"},
    {1232, 1024, 77, 2, 8, media::DataRate::k500, "1232 KB"},
    {1440, 512, 80, 2, 9, media::DataRate::k250, "720 KB"},
    {1280, 512, 80, 2, 8, media::DataRate::k250, "640 KB"},
    {720, 512, 40, 2, 9, media::DataRate::k250, "360 KB"},
};

// --- the kernel's generic SCSI node ---

class SgLink : public ScsiLink {
public:
    SgLink(int generic, int disk) : fd_(generic), disk_(disk) {}
    ~SgLink() override {
        ::close(fd_);
        if (disk_ >= 0) ::close(disk_);
    }
    SgLink(const SgLink&) = delete;
    SgLink& operator=(const SgLink&) = delete;

    ScsiAnswer send(std::span<const uint8_t> cdb, std::span<uint8_t> in, std::span<const uint8_t> out) override {
        uint8_t sense[32] = {};
        sg_io_hdr_t io{};
        io.interface_id = 'S';
        io.cmd_len = uint8_t(cdb.size());
        io.cmdp = const_cast<unsigned char*>(cdb.data());
        io.mx_sb_len = sizeof sense;
        io.sbp = sense;
        io.timeout = 100'000;  // ms: a track's format takes about a second, a drive that spins up longer
        if (!in.empty()) {
            io.dxfer_direction = SG_DXFER_FROM_DEV;
            io.dxferp = in.data();
            io.dxfer_len = unsigned(in.size());
        } else if (!out.empty()) {
            io.dxfer_direction = SG_DXFER_TO_DEV;
            io.dxferp = const_cast<uint8_t*>(out.data());
            io.dxfer_len = unsigned(out.size());
        } else {
            io.dxfer_direction = SG_DXFER_NONE;
        }
        const auto r = LinuxFloppy::call_in_drive([&] { return long(::ioctl(fd_, SG_IO, &io)); });
        ScsiAnswer answer;
        // The host adapter's or the driver's own failure (a time-out among
        // them) means the drive did not answer; CHECK CONDITION comes with
        // its sense.
        if (r.result < 0 || io.host_status != 0 || (io.driver_status & 0x07) != 0) {
            answer.end = ScsiAnswer::End::lost;
            return answer;
        }
        if (io.status == 0x00) return answer;
        if (io.status != 0x02 || io.sb_len_wr < 3) {
            answer.end = ScsiAnswer::End::lost;
            return answer;
        }
        answer.end = ScsiAnswer::End::failed;
        if ((sense[0] & 0x7F) >= 0x72) {  // descriptor format
            answer.sense = {uint8_t(sense[1] & 0x0F), sense[2], sense[3]};
        } else {
            answer.sense = {uint8_t(sense[2] & 0x0F), io.sb_len_wr > 12 ? sense[12] : uint8_t(0),
                            io.sb_len_wr > 13 ? sense[13] : uint8_t(0)};
        }
        return answer;
    }

    // As ufiformat does after formatting a blank diskette: the device reset
    // (the device, else the bus) makes the kernel read the capacity again.
    // Only root may; otherwise the kernel learns it at the next change.
    void reset_device() override {
        int what = SG_SCSI_RESET_DEVICE;
        if (::ioctl(fd_, SG_SCSI_RESET, &what) != 0) {
            what = SG_SCSI_RESET_BUS;
            ::ioctl(fd_, SG_SCSI_RESET, &what);
        }
    }

private:
    int fd_;
    int disk_;  // the sd node, held open exclusively
};

// --- finding the drive in sysfs ---

constexpr unsigned sg_major = 21;

bool sd_major(unsigned number) {
    return number == 8 || (number >= 65 && number <= 71) || (number >= 128 && number <= 135);
}

std::string read_attribute(const fs::path& file) {
    std::ifstream in(file);
    std::string text;
    std::getline(in, text);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\n')) text.pop_back();
    while (!text.empty() && text.front() == ' ') text.erase(0, 1);
    return text;
}

// The first entry of a sysfs folder (block/sdX, scsi_generic/sgN).
std::string first_entry(const fs::path& folder) {
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error)) return entry.path().filename().string();
    return {};
}

struct Found {
    std::string generic, disk;  // /dev/sgN, /dev/sdX
};

// What the device behind `path` is, as sysfs has it; throws MediaError
// saying what it is unless it is a USB diskette drive.
Found find_drive(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) throw MediaError(path + ": " + std::strerror(errno));
    const std::string numbers = std::to_string(major(st.st_rdev)) + ":" + std::to_string(minor(st.st_rdev));
    const fs::path node = S_ISBLK(st.st_mode) ? "/sys/dev/block/" + numbers : "/sys/dev/char/" + numbers;
    std::error_code error;
    if (S_ISBLK(st.st_mode) && fs::exists(node / "partition", error)) {
        const fs::path whole = fs::canonical(node, error).parent_path().filename();
        throw MediaError(path + ": a partition of the disk /dev/" + whole.string() +
                         ", not a diskette drive (a USB diskette drive is a whole sd disk, such as /dev/sdb)");
    }
    const fs::path device = fs::canonical(node / "device", error);
    if (error) throw MediaError(path + ": the kernel tells nothing of this device (" + numbers + "): not a diskette drive");
    std::string what = read_attribute(device / "vendor") + " " + read_attribute(device / "model");
    while (!what.empty() && what.back() == ' ') what.pop_back();
    while (!what.empty() && what.front() == ' ') what.erase(0, 1);
    const std::string named = what.empty() ? "" : " (\"" + what + "\")";
    const char* only = ": only a USB diskette drive (USB mass storage of subclass 04, UFI) is taken of the sd "
                       "devices, so that a mistyped name never formats a disk";
    fs::path interface = device;
    while (!interface.empty() && interface != interface.root_path() && !fs::exists(interface / "bInterfaceClass", error))
        interface = interface.parent_path();
    if (interface.empty() || interface == interface.root_path())
        throw MediaError(path + ": a SCSI disk not on USB" + named + ", not a diskette drive" + only);
    const std::string klass = read_attribute(interface / "bInterfaceClass");
    const std::string subclass = read_attribute(interface / "bInterfaceSubClass");
    const std::string driver = fs::canonical(interface / "driver", error).filename().string();
    if (klass != "08" || driver != "usb-storage")
        throw MediaError(path + ": a USB device of interface class " + klass + named + ", not a diskette drive" + only);
    if (subclass != "04")
        throw MediaError(path + ": a USB mass-storage device of subclass " + subclass + named +
                         " (a USB stick, a card reader or a disk: SCSI commands), not a USB diskette drive" + only);
    Found found;
    if (const std::string disk = first_entry(device / "block"); !disk.empty()) found.disk = "/dev/" + disk;
    const std::string generic = first_entry(device / "scsi_generic");
    if (generic.empty())
        throw MediaError(path + ": a USB diskette drive" + named + ", but the kernel's generic SCSI driver is not "
                         "loaded, which carries the drive's commands (sudo modprobe sg)");
    found.generic = "/dev/" + generic;
    return found;
}

int open_node(const std::string& node, int flags, const std::string& given) {
    const int fd = ::open(node.c_str(), flags | O_CLOEXEC | O_NOCTTY);
    if (fd >= 0) return fd;
    const int error = errno;
    const std::string which = node == given ? "" : " (its node " + node + ")";
    switch (error) {
    case EBUSY:
        throw MediaError(given + which + ": the drive is in use (mounted, or open in another program such as "
                         "ufiformat or another vellidor); end that use, then start again");
    case EACCES:
    case EPERM: throw MediaError(LinuxFloppy::permission_denied(node) + (which.empty() ? "" : " (" + given + ")"));
    case ENOENT: throw MediaError(given + which + ": no such device node");
    default: throw MediaError(given + which + ": cannot open the drive: " + std::strerror(error));
    }
}

}  // namespace

// --- the sense data as BIOS statuses ---

DiskStatus ufi_status(const ScsiAnswer& answer, bool format) {
    if (answer.end == ScsiAnswer::End::good) return DiskStatus::ok;
    if (answer.end == ScsiAnswer::End::lost) return DiskStatus::timeout;
    const ScsiSense s = answer.sense;
    switch (s.key) {
    case 0x02:  // not ready
        return s.asc == 0x30 ? DiskStatus::address_mark_not_found : DiskStatus::timeout;
    case 0x03:  // medium error
    case 0x04:  // hardware error
        switch (s.asc) {
        case 0x10:
        case 0x11: return DiskStatus::crc_error;
        case 0x15: return DiskStatus::seek_failure;
        case 0x30: return DiskStatus::address_mark_not_found;  // not formatted, or a format unknown
        case 0x3A: return DiskStatus::timeout;
        case 0x31: return DiskStatus::controller_failure;       // the format failed
        default: return s.key == 0x03 ? DiskStatus::crc_error : DiskStatus::controller_failure;
        }
    case 0x05:  // illegal request
        if (format) return DiskStatus::media_type_not_found;
        if (s.asc == 0x21) return DiskStatus::sector_not_found;
        if (s.asc == 0x30) return DiskStatus::address_mark_not_found;
        return DiskStatus::bad_command;
    case 0x06: return DiskStatus::media_changed;  // unit attention: changed, or the drive reset
    case 0x07: return DiskStatus::write_protected;
    default: return DiskStatus::controller_failure;
    }
}

// --- formats and the capacity list ---

const UfiFormat* ufi_format(uint32_t blocks, uint32_t block_bytes) {
    for (const UfiFormat& f : ufi_formats)
        if (f.blocks == blocks && f.block_bytes == block_bytes) return &f;
    return nullptr;
}

const UfiFormat* ufi_format(const Geometry& media) { return ufi_format(media.total_sectors(), 512); }

bool UfiCapacities::parse(std::span<const uint8_t> data, UfiCapacities& out) {
    if (data.size() < 12) return false;
    const size_t length = std::min<size_t>(data[3], data.size() - 4);
    if (length < 8) return false;
    out = {};
    auto entry = [&](size_t at) { return Entry{get_be(&data[at], 4), get_be(&data[at + 5], 3)}; };
    out.current = entry(4);
    switch (data[8] & 3) {
    case 1: out.medium = Medium::unformatted; break;
    case 2: out.medium = Medium::formatted; break;
    default: out.medium = Medium::none; break;
    }
    for (size_t at = 12; at + 8 <= 4 + length; at += 8) out.formattable.push_back(entry(at));
    return true;
}

bool UfiCapacities::lists(const UfiFormat& f) const {
    const Entry wanted{f.blocks, f.block_bytes};
    for (const Entry& e : formattable)
        if (e == wanted) return true;
    // A drive that lists nothing to format takes the diskette's own format.
    return formattable.empty() && medium != Medium::none && current == wanted;
}

uint8_t UfiCapacities::drive_type() const {
    bool three_inch = false, five_inch = false;
    auto look = [&](const Entry& e) {
        const UfiFormat* f = ufi_format(e.blocks, e.block_bytes);
        if (!f) return;
        if (f->blocks == 2400) five_inch = true;
        else if (f->blocks != 720) three_inch = true;
    };
    look(current);
    for (const Entry& e : formattable) look(e);
    // Every USB drive of 3 1/2 inch is a high-density one; a 5 1/4 inch one
    // lists 1.2 MB without 1.44 MB.
    if (three_inch) return 4;
    if (five_inch) return 2;
    return 0;
}

std::string UfiCapacities::labels() const {
    std::string text;
    for (const Entry& e : formattable) {
        const UfiFormat* f = ufi_format(e.blocks, e.block_bytes);
        const std::string label = f ? f->label : std::to_string(e.blocks) + " blocks of " + std::to_string(e.block_bytes);
        if (text.find(label) == std::string::npos) text += (text.empty() ? "" : ", ") + label;
    }
    return text;
}

// --- the drive ---

bool UsbFloppy::names_scsi_device(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return false;
    if (S_ISBLK(st.st_mode)) return sd_major(major(st.st_rdev));
    return S_ISCHR(st.st_mode) && major(st.st_rdev) == sg_major;
}

std::string UsbFloppy::check_path(const std::string& path) { return find_drive(path).generic; }

std::string UsbFloppy::limits() {
    return "a USB diskette drive lays down each track as it wants (its own sector IDs, gap, fill byte and "
           "interleave, at the diskette's own rate) and formats only the formats it lists for the diskette in it: "
           "a format's own IDs, gap, interleave and fill byte are not honoured, and a format it does not list is "
           "refused";
}

std::unique_ptr<UsbFloppy> UsbFloppy::open(const std::string& path) {
    const Found found = find_drive(path);
    // The disk node, held exclusively: nobody mounts the diskette while the
    // program formats it (no diskette in is no failure here).
    const int disk = found.disk.empty() ? -1 : open_node(found.disk, O_RDONLY | O_EXCL | O_NONBLOCK, path);
    int generic = -1;
    try {
        // O_NONBLOCK: a node another program has open fails at once (EBUSY)
        // rather than waiting; SG_IO itself always waits for its command.
        generic = open_node(found.generic, O_RDWR | O_EXCL | O_NONBLOCK, path);
    } catch (...) {
        if (disk >= 0) ::close(disk);
        throw;
    }
    auto drive = std::make_unique<UsbFloppy>(std::make_unique<SgLink>(generic, disk), path);
    static bool told = false;
    if (!told) {
        told = true;
        std::fprintf(stderr, "vellidor: %s: %s\n", path.c_str(), limits().c_str());
    }
    return drive;
}

UsbFloppy::UsbFloppy(std::unique_ptr<ScsiLink> link, std::string name)
    : link_(std::move(link)), name_(std::move(name)) {}

UsbFloppy::~UsbFloppy() {
    if (formatted_blank_) link_->reset_device();
}

ScsiAnswer UsbFloppy::send(std::span<const uint8_t> cdb, std::span<uint8_t> in, std::span<const uint8_t> out) const {
    return link_->send(cdb, in, out);
}

// TEST UNIT READY says whether a diskette is in (a change is answered once
// and asked again), MODE SENSE whether its tab is set. A drive that looks
// otherwise than at the last sense was acted at, whether or not it said so.
UsbFloppy::State UsbFloppy::sense(bool tab) const {
    const Cdb tur{test_unit_ready};
    ScsiAnswer a = send(tur);
    bool attention = false;
    if (a.end == ScsiAnswer::End::failed && a.sense.key == 0x06) {
        attention = true;
        a = send(tur);
    }
    State now;
    now.present = a.good() || (a.end == ScsiAnswer::End::failed && ufi_status(a) != DiskStatus::timeout);
    now.writable = state_.writable;  // as last seen, unless looked at now
    if (now.present && (tab || attention || !state_.present)) {
        Cdb mode{mode_sense_10, 0, 0x05};
        mode[8] = 0x40;
        std::array<uint8_t, 0x40> header{};
        const ScsiAnswer m = send(mode, header);
        now.writable = !(m.good() && (header[3] & 0x80));
    }
    if (known_ && (attention || now != state_)) {
        ++changes_;
        change_pending_ = true;
        capacities_.reset();
    }
    if (!now.present) capacities_.reset();
    state_ = now;
    known_ = true;
    return now;
}

bool UsbFloppy::present() const { return sense(false).present; }

bool UsbFloppy::write_protected() const {
    const State state = sense(true);
    return state.present && !state.writable;
}

uint64_t UsbFloppy::changes_by_hand() const {
    sense(true);
    return changes_;
}

// As a BIOS does at the start of a call: no diskette times out (80h); the
// first call after a change answers 06h and does nothing.
DiskStatus UsbFloppy::begin(bool writing) const {
    const State state = sense(writing);
    if (!state.present) return DiskStatus::timeout;
    if (change_pending_) {
        change_pending_ = false;
        return DiskStatus::media_changed;
    }
    if (writing && !state.writable) return DiskStatus::write_protected;
    return DiskStatus::ok;
}

const UfiCapacities* UsbFloppy::capacities(bool current) const {
    if (capacities_ && !(current && current_stale_)) return &*capacities_;
    current_stale_ = false;
    Cdb cdb{read_format_capacities};
    cdb[8] = 0x40;
    std::array<uint8_t, 0x40> data{};
    UfiCapacities list;
    if (!send(cdb, data).good() || !UfiCapacities::parse(data, list)) return nullptr;
    capacities_ = std::move(list);
    return &*capacities_;
}

uint8_t UsbFloppy::drive_type() const {
    const UfiCapacities* list = capacities();
    return list ? list->drive_type() : 0;
}

std::string UsbFloppy::format_refusal(const Geometry& media) {
    sense(false);
    const UfiCapacities* list = capacities();
    if (!list || list->medium == UfiCapacities::Medium::none) return {};
    const UfiFormat* f = ufi_format(media);
    if (f && list->lists(*f)) return {};
    const std::string listed = list->labels();
    return name_ + ": the USB diskette drive does not format " + media.label + " diskettes" +
           (listed.empty() ? std::string(" (it lists no format for the diskette in it)")
                           : "; for the diskette in it, it lists " + listed);
}

DiskStatus UsbFloppy::diskette_format(media::DataRate rate, const UfiFormat*& out) const {
    const UfiCapacities* list = capacities(true);
    if (!list) return DiskStatus::timeout;
    if (list->medium == UfiCapacities::Medium::none) return DiskStatus::timeout;
    if (list->medium != UfiCapacities::Medium::formatted) return DiskStatus::address_mark_not_found;
    const UfiFormat* f = ufi_format(list->current.blocks, list->current.block_bytes);
    // A diskette of another format than the BIOS was told, or of another
    // rate than the call's, has no track the controller would read.
    if (!f || f->rate != rate) return DiskStatus::address_mark_not_found;
    if (mode_.media && (mode_.media->sectors_per_track != f->sectors || mode_.media->cylinders != f->cylinders))
        return DiskStatus::address_mark_not_found;
    out = f;
    return DiskStatus::ok;
}

DiskStatus UsbFloppy::block_of(TrackAddress at, media::DataRate rate, SectorId id, size_t bytes,
                               uint32_t& lba) const {
    const UfiFormat* f = nullptr;
    if (DiskStatus s = diskette_format(rate, f); s != DiskStatus::ok) return s;
    if (id.cylinder != at.cylinder || id.head != at.head || id.size_bytes() != f->block_bytes ||
        bytes != f->block_bytes || id.sector < 1 || id.sector > f->sectors || at.cylinder >= f->cylinders ||
        at.head >= f->heads)
        return DiskStatus::sector_not_found;
    lba = (uint32_t(at.cylinder) * f->heads + at.head) * f->sectors + id.sector - 1U;
    return DiskStatus::ok;
}

DiskStatus UsbFloppy::transfer(uint8_t opcode, uint32_t lba, uint16_t block_bytes, std::span<uint8_t> in,
                               std::span<const uint8_t> out) {
    Cdb cdb{opcode};
    put_be(&cdb[2], lba, 4);
    put_be(&cdb[7], 1, 2);
    ScsiAnswer a = send(cdb, in, out);
    if (opcode == verify_10 && a.is(0x05, 0x20)) {  // a drive without VERIFY: read instead
        verify_command_ = false;
        std::vector<uint8_t> scratch(block_bytes);
        cdb[0] = read_10;
        a = send(cdb, scratch);
    }
    const DiskStatus s = ufi_status(a);
    if (s == DiskStatus::media_changed) {
        ++changes_;
        capacities_.reset();
    }
    if (s == DiskStatus::timeout) capacities_.reset();
    return s;
}

DiskStatus UsbFloppy::read_id(TrackAddress at, media::DataRate rate, SectorId& id) {
    if (DiskStatus s = begin(false); s != DiskStatus::ok) return s;
    const UfiFormat* f = nullptr;
    if (DiskStatus s = diskette_format(rate, f); s != DiskStatus::ok) return s;
    if (at.cylinder >= f->cylinders || at.head >= f->heads) return DiskStatus::address_mark_not_found;
    id = {at.cylinder, at.head, 1, uint8_t(f->block_bytes == 1024 ? 3 : 2)};
    return DiskStatus::ok;
}

DiskStatus UsbFloppy::read_sector(TrackAddress at, media::DataRate rate, SectorId id, std::span<uint8_t> data) {
    if (DiskStatus s = begin(false); s != DiskStatus::ok) return s;
    uint32_t lba = 0;
    if (DiskStatus s = block_of(at, rate, id, data.size(), lba); s != DiskStatus::ok) return s;
    return transfer(read_10, lba, uint16_t(data.size()), data, {});
}

DiskStatus UsbFloppy::write_sector(TrackAddress at, media::DataRate rate, SectorId id,
                                   std::span<const uint8_t> data) {
    if (DiskStatus s = begin(true); s != DiskStatus::ok) return s;
    uint32_t lba = 0;
    if (DiskStatus s = block_of(at, rate, id, data.size(), lba); s != DiskStatus::ok) return s;
    if (refused_ && refused_ == mode_.media && refused_changes_ == changes_) return DiskStatus::media_type_not_found;
    return transfer(write_10, lba, uint16_t(data.size()), {}, data);
}

DiskStatus UsbFloppy::verify_sector(TrackAddress at, media::DataRate rate, SectorId id) {
    if (DiskStatus s = begin(false); s != DiskStatus::ok) return s;
    uint32_t lba = 0;
    if (DiskStatus s = block_of(at, rate, id, id.size_bytes(), lba); s != DiskStatus::ok) return s;
    if (!verify_command_) {
        std::vector<uint8_t> scratch(id.size_bytes());
        return transfer(read_10, lba, uint16_t(scratch.size()), scratch, {});
    }
    return transfer(verify_10, lba, uint16_t(id.size_bytes()), {}, {});
}

// One track and side in a format the drive lists, with the whole
// diskette's block count; anything else is refused (0Ch) unsent.
DiskStatus UsbFloppy::format_track(TrackAddress at, const TrackFormat& format, std::span<const SectorId> ids) {
    // A failed format leaves the track as the drive has it: nothing to undo.
    if (ids.empty()) return DiskStatus::ok;
    // The list as the last look at the drive left it: a format it does not
    // list costs the drive no command at all.
    const bool looked = capacities_.has_value();
    if (!looked)
        if (DiskStatus s = begin(true); s != DiskStatus::ok) return s;
    const UfiCapacities* list = capacities();
    if (!list) return DiskStatus::timeout;
    const size_t bytes = ids[0].size_bytes();
    for (const SectorId& id : ids)
        if (id.size_bytes() != bytes) return DiskStatus::media_type_not_found;
    const UfiFormat* f = nullptr;
    if (format.media) {
        f = ufi_format(*format.media);
    } else {
        for (const UfiFormat& known : ufi_formats)
            if (known.sectors == ids.size() && known.block_bytes == bytes && list->lists(known)) f = &known;
    }
    if (!f || f->sectors != ids.size() || f->block_bytes != bytes || !list->lists(*f)) {
        refused_ = format.media ? format.media : mode_.media;
        refused_changes_ = changes_;
        return DiskStatus::media_type_not_found;
    }
    if (at.cylinder >= f->cylinders || at.head >= f->heads) return DiskStatus::seek_failure;
    if (looked)
        if (DiskStatus s = begin(true); s != DiskStatus::ok) return s;
    Cdb cdb{format_unit, 0x17, at.cylinder};
    put_be(&cdb[7], 12, 2);
    std::array<uint8_t, 12> parameters{0x00, uint8_t(0xB0 | at.head), 0x00, 0x08};
    put_be(&parameters[4], f->blocks, 4);
    put_be(&parameters[9], f->block_bytes, 3);
    const ScsiAnswer a = send(cdb, {}, parameters);
    const DiskStatus s = ufi_status(a, true);
    if (s == DiskStatus::media_changed) ++changes_;
    // The diskette's own format, as the drive lists it, changes with it.
    if (a.good()) {
        formatted_blank_ |= list->medium == UfiCapacities::Medium::unformatted;
        current_stale_ = true;
    }
    else if (s == DiskStatus::media_changed || s == DiskStatus::timeout) capacities_.reset();
    return s;
}

void UsbFloppy::set_mode(const DriveMode& mode) {
    if (mode.media != mode_.media) refused_ = nullptr;
    mode_ = mode;
}

DiskStatus UsbFloppy::reset() {
    // No bus reset: the drive's state is asked again, and a pending unit
    // attention cleared.
    if (begin(false) == DiskStatus::media_changed) change_pending_ = true;
    const Cdb cdb{request_sense, 0, 0, 0, 18};
    std::array<uint8_t, 18> data{};
    send(cdb, data);
    return DiskStatus::ok;
}

}  // namespace pc
