#include "platform/fat.hpp"

#include <array>
#include <bit>

namespace pc::fat {

namespace {

// Clusters of a FAT12 volume stay below 4085, of a FAT16 one below 65525
// (Microsoft's rule, by cluster count alone).
constexpr uint32_t fat12_clusters = 4085;
constexpr uint32_t fat16_clusters = 65525;

// Bytes of FAT that the entries of clusters 0 .. clusters + 1 take.
uint32_t fat_bytes(FatType type, uint32_t clusters) {
    const uint32_t entries = clusters + 2;
    return type == FatType::fat12 ? (entries * 3 + 1) / 2 : entries * 2;
}

DosError dos_error(DiskStatus s) {
    switch (s) {
    case DiskStatus::ok: return DosError::none;
    case DiskStatus::timeout: return DosError::not_ready;
    case DiskStatus::sector_not_found:
    case DiskStatus::address_mark_not_found: return DosError::sector_not_found;
    case DiskStatus::crc_error: return DosError::crc_error;
    default: return DosError::general_failure;
    }
}

}  // namespace

std::optional<Layout> parse_boot_sector(std::span<const uint8_t, 512> b) {
    Layout l{};
    l.bytes_per_sector = load16(b, 0x0B);
    l.sectors_per_cluster = b[0x0D];
    l.reserved_sectors = load16(b, 0x0E);
    l.fat_count = b[0x10];
    l.root_entries = load16(b, 0x11);
    l.total_sectors = load16(b, 0x13) != 0 ? load16(b, 0x13) : load32(b, 0x20);
    l.media = b[0x15];
    l.sectors_per_fat = load16(b, 0x16);
    l.sectors_per_track = load16(b, 0x18);
    l.heads = load16(b, 0x1A);
    l.hidden_sectors = load32(b, 0x1C);

    if (l.bytes_per_sector != 512 || l.sectors_per_cluster == 0 || !std::has_single_bit(l.sectors_per_cluster) ||
        l.reserved_sectors == 0 || l.fat_count == 0 || l.root_entries == 0 || l.sectors_per_fat == 0 ||
        l.sectors_per_track == 0 || l.sectors_per_track > 63 || l.heads == 0 || l.heads > 255)
        return std::nullopt;

    // In 64 bits: a nonsense BPB must not wrap around.
    const uint64_t root = uint64_t(l.reserved_sectors) + uint64_t(l.fat_count) * l.sectors_per_fat;
    const uint64_t root_sectors = (uint64_t(l.root_entries) * 32 + 511) / 512;
    const uint64_t data = root + root_sectors;
    if (data >= l.total_sectors) return std::nullopt;
    const uint64_t clusters = (l.total_sectors - data) / l.sectors_per_cluster;
    if (clusters == 0 || clusters >= fat16_clusters) return std::nullopt;
    l.first_root_sector = uint32_t(root);
    l.root_sectors = uint32_t(root_sectors);
    l.first_data_sector = uint32_t(data);
    l.cluster_count = uint32_t(clusters);
    l.type = clusters < fat12_clusters ? FatType::fat12 : FatType::fat16;
    if (fat_bytes(l.type, l.cluster_count) > uint32_t(l.sectors_per_fat) * 512) return std::nullopt;
    return l;
}

uint16_t fat_entry(FatType type, std::span<const uint8_t> fat, uint32_t cluster) {
    if (type == FatType::fat16) return load16(fat, size_t(cluster) * 2);
    // FAT12: two entries in three bytes; an even cluster takes the low 12
    // bits of the word at cluster * 3 / 2, an odd one the high 12.
    const uint16_t word = load16(fat, size_t(cluster) * 3 / 2);
    return cluster % 2 == 0 ? uint16_t(word & 0x0FFF) : uint16_t(word >> 4);
}

// Sector numbers count from the boot sector; the BPB's sectors per track and
// heads turn them into the cylinder, head and sector the BIOS reads.
DiskStatus DisketteVolume::read_sector(uint32_t sector, std::span<uint8_t, 512> out) {
    const uint32_t track = sector / layout_.sectors_per_track;
    const uint32_t cylinder = track / layout_.heads;
    if (cylinder > 1023) return DiskStatus::sector_not_found;
    const Chs at{uint16_t(cylinder), uint8_t(track % layout_.heads), uint8_t(sector % layout_.sectors_per_track + 1)};
    return drives_.read(drive_, at, 1, 2, out).status;
}

DosError DisketteVolume::load() {
    if (loaded_ && generation_ == drives_.media_generation(drive_)) return DosError::none;
    loaded_ = false;
    generation_ = drives_.media_generation(drive_);

    std::array<uint8_t, 512> boot{};
    if (DiskStatus s = drives_.read(drive_, {0, 0, 1}, 1, 2, boot).status; s != DiskStatus::ok) return dos_error(s);
    std::optional<Layout> layout = parse_boot_sector(boot);
    if (!layout) return DosError::general_failure;
    layout_ = *layout;

    const uint32_t bytes = fat_bytes(layout_.type, layout_.cluster_count);
    fat_.assign((bytes + 511) / 512 * 512, 0);
    for (uint32_t i = 0; i * 512 < bytes; ++i) {
        std::span<uint8_t, 512> into(fat_.data() + size_t(i) * 512, 512);
        if (DiskStatus s = read_sector(layout_.reserved_sectors + i, into); s != DiskStatus::ok) return dos_error(s);
    }
    loaded_ = true;
    return DosError::none;
}

Result<DisketteVolume::FreeSpace> DisketteVolume::free_space() {
    if (DosError e = load(); e != DosError::none) return e;
    uint32_t free = 0;
    for (uint32_t cluster = 2; cluster < layout_.cluster_count + 2; ++cluster)
        if (fat_entry(layout_.type, fat_, cluster) == 0) ++free;
    return FreeSpace{layout_.sectors_per_cluster, uint16_t(free), layout_.bytes_per_sector,
                     uint16_t(layout_.cluster_count)};
}

}  // namespace pc::fat
