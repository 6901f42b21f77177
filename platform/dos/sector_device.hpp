// What a FAT volume is kept on, seen by sector number: a diskette in one of
// the BIOS's drives, a disk image file, or bytes in memory. Statuses are the
// BIOS's own (DiskStatus); a failed transfer goes to DOS's critical-error
// handling, which the FAT volume asks through a FaultHandler.
#pragma once
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "platform/bios/floppy.hpp"

namespace pc {

class SectorDevice {
public:
    virtual ~SectorDevice() = default;
    // Sector numbers count from the volume's boot sector.
    virtual DiskStatus read(uint32_t sector, std::span<uint8_t, 512> out) = 0;
    virtual DiskStatus write(uint32_t sector, std::span<const uint8_t, 512> data) = 0;
    // Writes the sectors from `first` on, 512 bytes each of `data`, as far
    // as they go: the status of the first that failed (ok: none did) and the
    // sectors written before it. A sector at a time unless the device does
    // better.
    virtual SectorsDone write_run(uint32_t first, std::span<const uint8_t> data);
    // Grows whenever the medium may hold something else than what was read
    // from it (another diskette, a format, a write from elsewhere, a write
    // through this device); a reader compares it to know its view is stale.
    virtual uint64_t generation() const { return 0; }
    // The sectors per track and heads of the volume's BPB, by which a
    // diskette turns sector numbers into cylinder, head and sector.
    virtual void set_geometry(uint16_t sectors_per_track, uint16_t heads) { (void)sectors_per_track, (void)heads; }
};

// Where a failed transfer was (INT 24h, AH bits 1-2) and what it was.
enum class DiskArea : uint8_t { system = 0, fat = 1, directory = 2, data = 3 };
struct DiskFault {
    DiskStatus status;
    bool writing;
    DiskArea area;
};
enum class FaultAction : uint8_t { retry, fail };
// DOS's critical-error handling: asks what to do about a failed transfer.
// Returns retry or fail; ends the program (throws) for abort.
using FaultHandler = std::function<FaultAction(const DiskFault&)>;

// A diskette access DOS makes on its own, as INT 13h would have it (02h
// read, 03h write, of `count` sectors from `at`): what the call trace shows
// of it.
struct DisketteAccess {
    uint8_t function;
    uint8_t drive;
    Chs at;
    uint8_t count;
    Transfer result;
};
using DisketteWatcher = std::function<void(const DisketteAccess&)>;

// The diskette in drive A: or B:, read and written through the BIOS's drive
// object, the one INT 13h serves, as DOS's driver does: consecutive sectors
// in one request, at most to the end of a track. `watcher`, where it holds
// a function, sees every access.
class DisketteDevice : public SectorDevice {
public:
    DisketteDevice(FloppyDrives& drives, uint8_t drive, const DisketteWatcher* watcher = nullptr)
        : drives_(drives), drive_(drive), watcher_(watcher) {}
    DiskStatus read(uint32_t sector, std::span<uint8_t, 512> out) override;
    DiskStatus write(uint32_t sector, std::span<const uint8_t, 512> data) override;
    SectorsDone write_run(uint32_t first, std::span<const uint8_t> data) override;
    uint64_t generation() const override;
    void set_geometry(uint16_t sectors_per_track, uint16_t heads) override {
        sectors_per_track_ = sectors_per_track, heads_ = heads;
    }

private:
    bool address(uint32_t sector, Chs& at) const;
    Transfer watched(uint8_t function, Chs at, uint8_t count, Transfer result) const;
    FloppyDrives& drives_;
    uint8_t drive_;
    const DisketteWatcher* watcher_;
    uint16_t sectors_per_track_ = 0, heads_ = 0;  // 0 until a BPB is known: sector 0 only
};

// A volume in memory (tests, the fuzz target). Sectors beyond the bytes are
// not found; a read-only one is write-protected.
class MemoryDevice : public SectorDevice {
public:
    explicit MemoryDevice(std::vector<uint8_t> bytes, bool read_only = false)
        : bytes_(std::move(bytes)), read_only_(read_only) {}
    DiskStatus read(uint32_t sector, std::span<uint8_t, 512> out) override;
    DiskStatus write(uint32_t sector, std::span<const uint8_t, 512> data) override;
    uint64_t generation() const override { return generation_; }
    std::vector<uint8_t>& bytes() { return bytes_; }
    // Someone else changed the bytes: readers must look again.
    void touch() { ++generation_; }

private:
    std::vector<uint8_t> bytes_;
    bool read_only_;
    uint64_t generation_ = 0;
};

}  // namespace pc
