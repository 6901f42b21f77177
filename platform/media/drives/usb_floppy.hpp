// A USB diskette drive as the diskette in an emulated drive. The kernel's
// usb-storage driver shows such a drive as a SCSI disk (/dev/sdX, with its
// generic node /dev/sgN); it speaks UFI, the USB Floppy Interface command
// set, which the program sends through SG_IO on the generic node:
//   TEST UNIT READY     is a diskette in, was it changed
//   READ FORMAT CAPACITIES  which formats the drive and diskette take
//   MODE SENSE(10)      the write-protect tab
//   FORMAT UNIT         one track and side, with the whole diskette's blocks
//   READ(10), WRITE(10), VERIFY  sectors as blocks, (c·heads + h)·spt + r−1
// The drive lays down each track as it wants (its own IDs, gap, fill and
// interleave), only in the formats it lists, at the rate the diskette
// takes; a format it does not list is refused before anything is sent.
//
// The commands go through ScsiLink, so that tests put a drive of their own
// behind it.
#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/media/diskette.hpp"

namespace pc {

// The sense data of a command that failed: key, additional code and
// qualifier, as SCSI and UFI number them.
struct ScsiSense {
    uint8_t key = 0, asc = 0, ascq = 0;
    friend bool operator==(ScsiSense, ScsiSense) = default;
};

// How a command ended.
struct ScsiAnswer {
    enum class End : uint8_t {
        good,    // done
        failed,  // CHECK CONDITION: the sense says why
        lost,    // no answer: the transport failed or the command timed out
    } end = End::good;
    ScsiSense sense{};
    bool good() const { return end == End::good; }
    bool is(uint8_t key, uint8_t asc) const { return end == End::failed && sense.key == key && sense.asc == asc; }
};

// One command block to the drive and its answer.
class ScsiLink {
public:
    virtual ~ScsiLink() = default;
    // Sends the 12-byte command block; `in` takes what the drive sends,
    // `out` is what it is sent (at most one of them holds bytes).
    virtual ScsiAnswer send(std::span<const uint8_t> cdb, std::span<uint8_t> in, std::span<const uint8_t> out) = 0;
    // The device reset, so that the kernel reads the diskette's capacity
    // anew; where it may, and nothing for a drive the kernel does not hold.
    virtual void reset_device() {}
};

// The BIOS status for a command's answer; `format` for FORMAT UNIT, where
// a field the drive refuses is a media type it does not take (0Ch).
DiskStatus ufi_status(const ScsiAnswer& answer, bool format = false);

// A fixed diskette format of UFI drives, by the capacity the drive lists.
struct UfiFormat {
    uint32_t blocks;
    uint16_t block_bytes;
    uint8_t cylinders, heads, sectors;
    media::DataRate rate;  // the rate its tracks are recorded at
    const char* label;     // "1.44 MB"
};
// The format of this capacity, or null for one the program does not know.
const UfiFormat* ufi_format(uint32_t blocks, uint32_t block_bytes);
// The format of this diskette kind (512-byte sectors), or null.
const UfiFormat* ufi_format(const Geometry& media);

// The answer of READ FORMAT CAPACITIES: the diskette in the drive (or the
// drive's largest capacity when it holds none), then the formats the drive
// can give this diskette.
struct UfiCapacities {
    enum class Medium : uint8_t { unformatted = 1, formatted = 2, none = 3 };
    struct Entry {
        uint32_t blocks = 0, block_bytes = 0;
        friend bool operator==(const Entry&, const Entry&) = default;
    };
    Medium medium = Medium::none;
    Entry current;
    std::vector<Entry> formattable;

    // Parses the list (header, then 8-byte descriptors); false when it is
    // too short to hold even the first descriptor.
    static bool parse(std::span<const uint8_t> data, UfiCapacities& out);
    bool lists(const UfiFormat& format) const;
    // The drive's kind as INT 13h/08h reports it, from the largest format
    // listed: 4 when 1.44 MB is, 2 for 1.2 MB (a 5 1/4 inch drive), 3 for
    // 720 KB; 0 for none of them.
    uint8_t drive_type() const;
    // The formats listed, for a message: "1.44 MB, 1232 KB".
    std::string labels() const;
};

class UsbFloppy : public Diskette {
public:
    // The device numbers of the sd driver's disks and of SCSI generic
    // nodes: the paths this drive is asked about.
    static bool names_scsi_device(const std::string& path);
    // Throws ConfigError, saying what the device is, unless `path` (a
    // /dev/sdX or /dev/sgN node) is a USB diskette drive: a usb-storage
    // interface of class 08, subclass 04 (UFI). Gives its generic node.
    static std::string check_path(const std::string& path);
    // Checks the path, then opens the generic node for reading and writing
    // (the kernel lets FORMAT UNIT and WRITE(10) pass only so), the disk
    // node kept open exclusively so that nobody mounts it meanwhile.
    // Throws ConfigError naming the group or right that is missing.
    static std::unique_ptr<UsbFloppy> open(const std::string& path);

    UsbFloppy(std::unique_ptr<ScsiLink> link, std::string name);
    ~UsbFloppy() override;
    UsbFloppy(const UsbFloppy&) = delete;
    UsbFloppy& operator=(const UsbFloppy&) = delete;

    bool present() const override;
    bool write_protected() const override;
    DiskStatus format_track(TrackAddress at, const TrackFormat& format, std::span<const SectorId> ids) override;
    // No READ ID over UFI: a formatted diskette's first sector of the
    // track stands for the ID, at the rate of its format.
    DiskStatus read_id(TrackAddress at, media::DataRate rate, SectorId& id) override;
    DiskStatus read_sector(TrackAddress at, media::DataRate rate, SectorId id, std::span<uint8_t> data) override;
    DiskStatus write_sector(TrackAddress at, media::DataRate rate, SectorId id,
                            std::span<const uint8_t> data) override;
    DiskStatus verify_sector(TrackAddress at, media::DataRate rate, SectorId id) override;

    bool host_drive() const override { return true; }
    uint8_t drive_type() const override;
    uint64_t changes_by_hand() const override;
    uint64_t changes_seen() const override { return changes_; }
    bool own_timing() const override { return true; }
    DiskStatus reset() override;
    void set_mode(const DriveMode& mode) override;
    std::string format_refusal(const Geometry& media) override;

    // What no format on such a drive honours, said once at start.
    static std::string limits();

private:
    struct State {
        bool present = false, writable = false;
        friend bool operator==(State, State) = default;
    };
    // `tab`: the write-protect tab is looked at too (MODE SENSE), else
    // taken as last seen while the same diskette stays in.
    State sense(bool tab) const;
    DiskStatus begin(bool writing) const;
    ScsiAnswer send(std::span<const uint8_t> cdb, std::span<uint8_t> in = {}, std::span<const uint8_t> out = {}) const;
    // The capacity list, read again after a change; with `current`, also
    // after a format (which changes the diskette's own entry).
    const UfiCapacities* capacities(bool current = false) const;
    // The format of the diskette in the drive as the BIOS knows it, or the
    // status of finding none (02h: unformatted, or not at `rate`).
    DiskStatus diskette_format(media::DataRate rate, const UfiFormat*& out) const;
    DiskStatus block_of(TrackAddress at, media::DataRate rate, SectorId id, size_t bytes, uint32_t& lba) const;
    DiskStatus transfer(uint8_t opcode, uint32_t lba, uint16_t block_bytes, std::span<uint8_t> in,
                        std::span<const uint8_t> out);

    std::unique_ptr<ScsiLink> link_;
    std::string name_;
    DriveMode mode_;
    mutable State state_;
    mutable bool known_ = false;
    mutable uint64_t changes_ = 0;
    mutable bool change_pending_ = false;  // the next call answers 06h
    mutable std::optional<UfiCapacities> capacities_;
    mutable bool current_stale_ = false;
    bool formatted_blank_ = false;  // a diskette that was unformatted has been formatted
    bool verify_command_ = true;  // VERIFY taken; else READ(10) into a scratch buffer
    // The kind in force whose format the drive refused, for the diskette
    // in it then (changes_ at the time): writes in that kind are refused
    // unsent as well, so that a format refused leaves the diskette as it
    // was rather than a new boot sector and FATs over the files it held.
    const Geometry* refused_ = nullptr;
    uint64_t refused_changes_ = 0;
};

}  // namespace pc
