// FAT12 and FAT16 on disk: the boot sector's BPB and the layout it gives,
// FAT entries and directory entries. Layout and field offsets as in
// Microsoft's "FAT: General Overview of On-Disk Format".
#pragma once
#include <cstdint>
#include <optional>
#include <span>

namespace pc::fat {

// Bytes on disk are little-endian bytes.
inline uint16_t load16(std::span<const uint8_t> bytes, size_t at) {
    return uint16_t(bytes[at] | (bytes[at + 1] << 8));
}
inline uint32_t load32(std::span<const uint8_t> bytes, size_t at) {
    return uint32_t(load16(bytes, at)) | (uint32_t(load16(bytes, at + 2)) << 16);
}
inline void store16(std::span<uint8_t> bytes, size_t at, uint16_t value) {
    bytes[at] = uint8_t(value);
    bytes[at + 1] = uint8_t(value >> 8);
}
inline void store32(std::span<uint8_t> bytes, size_t at, uint32_t value) {
    store16(bytes, at, uint16_t(value));
    store16(bytes, at + 2, uint16_t(value >> 16));
}

inline constexpr size_t sector_bytes = 512;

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

    uint32_t last_cluster() const { return cluster_count + 1; }
    uint32_t cluster_bytes() const { return uint32_t(sectors_per_cluster) * sector_bytes; }
    uint32_t first_sector_of(uint32_t cluster) const {
        return first_data_sector + (cluster - 2) * sectors_per_cluster;
    }
};

// The layout of a boot sector; nothing when its BPB is not one that DOS can
// use (512-byte sectors, a power of two per cluster, room for FATs, root and
// data, a FAT big enough for its clusters, FAT12 or FAT16).
std::optional<Layout> parse_boot_sector(std::span<const uint8_t, 512> sector);

// FAT entries: what a cluster's entry says of the chain.
//   0               free
//   2 .. last       the next cluster of the chain
//   FF7h / FFF7h    bad cluster
//   FF8h-FFFh / FFF8h-FFFFh  end of the chain
// Bytes of FAT that the entries of clusters 0 .. last take.
uint32_t fat_bytes(FatType type, uint32_t cluster_count);
// Where the entry of `cluster` begins in the FAT: FAT12 packs two entries in
// three bytes, so its entry spans the byte at the offset and the next one.
inline uint32_t fat_offset(FatType type, uint32_t cluster) {
    return type == FatType::fat16 ? cluster * 2 : cluster * 3 / 2;
}
// The entry of `cluster` from the two bytes at its offset (`word`, little
// endian), and those two bytes with `value` stored in them.
uint16_t entry_from_word(FatType type, uint32_t cluster, uint16_t word);
uint16_t word_with_entry(FatType type, uint32_t cluster, uint16_t word, uint16_t value);
inline uint16_t end_of_chain(FatType type) { return type == FatType::fat12 ? 0x0FFF : 0xFFFF; }

// A 32-byte directory entry.
//   00h name (8) and extension (3), padded with spaces; a first byte of E5h
//       marks a deleted entry (a name that begins with E5h holds 05h), 00h
//       the end of the directory
//   0Bh attributes  16h time  18h date  1Ah first cluster  1Ch size (4)
namespace entry {
inline constexpr size_t bytes = 32;
inline constexpr size_t name = 0x00, attributes = 0x0B, time = 0x16, date = 0x18,
                        cluster = 0x1A, size = 0x1C;
inline constexpr uint8_t deleted = 0xE5, end = 0x00, e5_stand_in = 0x05;
inline constexpr uint8_t long_name = 0x0F;  // the attributes of a long-name entry
}  // namespace entry

}  // namespace pc::fat
