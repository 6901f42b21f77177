#include "platform/dos/fat.hpp"

#include <bit>

namespace pc::fat {

namespace {
// Clusters of a FAT12 volume stay below 4085, of a FAT16 one below 65525
// (Microsoft's rule, by cluster count alone).
constexpr uint32_t fat12_clusters = 4085;
constexpr uint32_t fat16_clusters = 65525;
}  // namespace

uint32_t fat_bytes(FatType type, uint32_t clusters) {
    const uint32_t entries = clusters + 2;
    return type == FatType::fat12 ? (entries * 3 + 1) / 2 : entries * 2;
}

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

// FAT12: an even cluster takes the low 12 bits of the word at its offset,
// an odd one the high 12.
uint16_t entry_from_word(FatType type, uint32_t cluster, uint16_t word) {
    if (type == FatType::fat16) return word;
    return cluster % 2 == 0 ? uint16_t(word & 0x0FFF) : uint16_t(word >> 4);
}

uint16_t word_with_entry(FatType type, uint32_t cluster, uint16_t word, uint16_t value) {
    if (type == FatType::fat16) return value;
    value &= 0x0FFF;
    return cluster % 2 == 0 ? uint16_t((word & 0xF000) | value) : uint16_t((word & 0x000F) | (value << 4));
}

}  // namespace pc::fat
