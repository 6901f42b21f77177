// PC diskette geometries in one table: image identification by size, the
// layouts of raw image files, and the native geometries of the drive types
// (bios/drive_types.hpp).
#pragma once
#include <array>
#include <cstdint>

#include "platform/media/track.hpp"

namespace pc {

struct Geometry {
    const char* name;
    uint8_t cylinders;
    uint8_t heads;
    uint8_t sectors_per_track;
    uint8_t media_descriptor;
    // How the format is recorded, in the track model's terms (track.hpp):
    // its data rate at the media's own speed, that speed, and the format gap
    // its usual parameter table gives.
    media::DataRate rate;
    unsigned rpm;
    uint8_t format_gap;
    const char* label;  // for messages: "1.44 MB"
    constexpr uint32_t total_sectors() const { return uint32_t(cylinders) * heads * sectors_per_track; }
    constexpr uint32_t size_bytes() const { return total_sectors() * 512; }
};

// The usual PC formats, smallest first. The DMF and 1.72 MB entries are
// what distribution diskettes and 2M-style tools wrote on 3 1/2 HD media.
// Format gaps as the Linux floppy driver's table of formats has them.
inline constexpr std::array<Geometry, 10> geometries = [] {
    using enum media::DataRate;
    return std::array<Geometry, 10>{{
        {"160k", 40, 1, 8, 0xFE, k250, 300, 0x50, "160 KB"},
        {"180k", 40, 1, 9, 0xFC, k250, 300, 0x50, "180 KB"},
        {"320k", 40, 2, 8, 0xFF, k250, 300, 0x50, "320 KB"},
        {"360k", 40, 2, 9, 0xFD, k250, 300, 0x50, "360 KB"},
        {"720k", 80, 2, 9, 0xF9, k250, 300, 0x50, "720 KB"},
        {"1.2m", 80, 2, 15, 0xF9, k500, 360, 0x54, "1.2 MB"},
        {"1.44m", 80, 2, 18, 0xF0, k500, 300, 0x6C, "1.44 MB"},
        {"1.68m-dmf", 80, 2, 21, 0xF0, k500, 300, 0x0C, "1.68 MB DMF"},
        {"1.72m", 82, 2, 21, 0xF0, k500, 300, 0x0C, "1.72 MB"},
        {"2.88m", 80, 2, 36, 0xF0, k1000, 300, 0x54, "2.88 MB"},
    }};
}();

// A raw image file of this many bytes holds a diskette of this geometry.
constexpr const Geometry* geometry_of_size(uint64_t size_bytes) {
    for (const Geometry& g : geometries)
        if (g.size_bytes() == size_bytes) return &g;
    return nullptr;
}

// The geometry with these counts, if the table has it.
constexpr const Geometry* find_geometry(unsigned cylinders, unsigned heads, unsigned sectors_per_track) {
    for (const Geometry& g : geometries)
        if (g.cylinders == cylinders && g.heads == heads && g.sectors_per_track == sectors_per_track) return &g;
    return nullptr;
}

inline constexpr const Geometry& geometry_360k = geometries[3];
inline constexpr const Geometry& geometry_720k = geometries[4];
inline constexpr const Geometry& geometry_1200k = geometries[5];
inline constexpr const Geometry& geometry_1440k = geometries[6];

}  // namespace pc
