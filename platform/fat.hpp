// FAT file systems on the diskettes, as DOS reads them: through the BIOS
// layer (the drive object INT 13h serves), so that what a format writes is
// seen at once. Layout and field offsets as in Microsoft's "FAT: General
// Overview of On-Disk Format" (the boot sector's BPB, FAT12 and FAT16).
#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "platform/dos_error.hpp"
#include "platform/floppy.hpp"

namespace pc::fat {

// Bytes on disk are little-endian bytes.
inline uint16_t load16(std::span<const uint8_t> bytes, size_t at) {
    return uint16_t(bytes[at] | (bytes[at + 1] << 8));
}
inline uint32_t load32(std::span<const uint8_t> bytes, size_t at) {
    return uint32_t(load16(bytes, at)) | (uint32_t(load16(bytes, at + 2)) << 16);
}

enum class FatType : uint8_t { fat12, fat16 };

// The BIOS parameter block of a boot sector and the layout it gives.
//
//   0Bh bytes per sector (2)   0Dh sectors per cluster (1)  0Eh reserved (2)
//   10h FATs (1)               11h root entries (2)         13h sectors (2)
//   15h media (1)              16h sectors per FAT (2)      18h sectors per track (2)
//   1Ah heads (2)              1Ch hidden sectors (4)       20h sectors, 32-bit (4)
struct Layout {
    uint16_t bytes_per_sector;
    uint8_t sectors_per_cluster;
    uint16_t reserved_sectors;
    uint8_t fat_count;
    uint16_t root_entries;
    uint32_t total_sectors;  // 13h, or 20h when 13h is 0
    uint8_t media;
    uint16_t sectors_per_fat;
    uint16_t sectors_per_track;
    uint16_t heads;
    uint32_t hidden_sectors;

    uint32_t first_root_sector;  // sectors counted from the boot sector
    uint32_t root_sectors;
    uint32_t first_data_sector;
    uint32_t cluster_count;      // clusters 2 .. cluster_count + 1
    FatType type;                // fewer than 4085 clusters: FAT12
};

// The layout of a boot sector; nothing when its BPB is not one that DOS can
// use on a diskette (512-byte sectors, a power of two per cluster, room for
// FATs, root and data, a FAT big enough for its clusters, FAT12 or FAT16).
std::optional<Layout> parse_boot_sector(std::span<const uint8_t, 512> sector);

// The FAT entry of `cluster` in a FAT's bytes (which must cover it).
uint16_t fat_entry(FatType type, std::span<const uint8_t> fat, uint32_t cluster);

// The FAT volume on a diskette drive. What it has read stays valid until the
// drive's media generation changes (a write, a format, another diskette).
class DisketteVolume {
public:
    DisketteVolume(FloppyDrives& drives, uint8_t drive) : drives_(drives), drive_(drive) {}

    struct FreeSpace {
        uint16_t sectors_per_cluster, free_clusters, bytes_per_sector, total_clusters;
    };
    Result<FreeSpace> free_space();  // INT 21h AH=36h

private:
    DosError load();
    DiskStatus read_sector(uint32_t sector, std::span<uint8_t, 512> out);

    FloppyDrives& drives_;
    uint8_t drive_;
    bool loaded_ = false;
    uint64_t generation_ = 0;
    Layout layout_{};
    std::vector<uint8_t> fat_;  // the first FAT, as far as its clusters reach
};

}  // namespace pc::fat
