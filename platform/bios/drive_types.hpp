// The diskette drive types of the PC in one table: what the command line
// calls each, the BIOS's number for it, its native geometry, the data rates
// it records, its size and speed, how far its head reaches, and its diskette
// parameter table. The launcher and the BIOS read it.
#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/media/geometry.hpp"
#include "platform/media/track.hpp"

namespace pc {

// BIOS diskette drive types (INT 13h AH=08h, BL).
enum class DriveType : uint8_t { none = 0, k360 = 1, m12 = 2, k720 = 3, m144 = 4 };

enum class FormFactor : uint8_t { inch_5_25, inch_3_5 };

// The 11 bytes INT 1Eh points to (offsets 0-10): specify bytes 1 and 2,
// motor-off delay, size code N, sectors per track, gap, data length, format
// gap, fill byte, head settle ms, motor start in 1/8 s.
using ParameterTable = std::array<uint8_t, 11>;

struct DriveKind {
    const char* name;      // as --drive-a and --drive-b spell it; null: chosen by its number only
    uint8_t bios_type;     // INT 13h AH=08h, BL
    FormFactor form;
    unsigned rpm;          // the spindle's speed: 360 in the 1.2 MB drive
    uint8_t cylinders;     // tracks the head reaches: 80-track drives step to 82
    const Geometry* native;      // what INT 13h/08h reports; null: no geometry and no table
    uint8_t rates;               // the data rates it records (rate_bits)
    media::DataRate native_rate; // what it formats at before INT 13h 17h/18h say otherwise
    std::optional<ParameterTable> parameter_table;  // the drive's own; none where `native` is null

    // `rates` and `native_rate` are the controller's rates, which the drive
    // records at its own speed.
    constexpr bool records(media::DataRate rate) const { return (rates >> unsigned(rate)) & 1U; }
    constexpr bool five_inch() const { return form == FormFactor::inch_5_25; }
    // Double density as this drive records it: 300 kbit/s in a drive that
    // turns at 360 rpm, else 250.
    constexpr media::DataRate double_density() const {
        return records(media::DataRate::k300) ? media::DataRate::k300 : media::DataRate::k250;
    }
    // What a track this drive writes at the controller's `rate` is in the
    // track model, which counts rates at the media's own speed: a 1.2 MB
    // drive writes a 360 KB diskette at 300 kbit/s and 360 rpm, and the
    // 360 KB drive the diskette belongs in, turning at 300 rpm, reads it at
    // 250 kbit/s. High density in that drive is its own media's rate.
    constexpr media::DataRate media_rate(media::DataRate rate) const {
        return rpm == 360 && rate == media::DataRate::k300 ? media::DataRate::k250 : rate;
    }
    constexpr unsigned media_rpm(media::DataRate rate) const {
        return rpm == 360 && rate == media::DataRate::k300 ? 300 : rpm;
    }
};

// The data rates a drive records, one bit each.
template <typename... Rates>
constexpr uint8_t rate_bits(Rates... rates) {
    return uint8_t((0U | ... | (1U << unsigned(rates))));
}

// The drive types the BIOS knows. The 1.44 MB drive's table holds the IBM
// PS/2 BIOS values (step rate and head unload, head load and DMA, motor off
// delay, 512-byte sectors, 18 sectors a track, gap 1Bh, data length FFh,
// format gap 6Ch, fill byte F6h, head settle 15 ms, motor start 1 s); it is
// the one the machine installs at F000:EFC7, for every drive. The other
// tables take its timing bytes with each drive's sectors and the usual gaps
// (2Ah and 50h for 5 1/4 inch double density, 1Bh and 54h at 1.2 MB, 1Bh and
// 6Ch on 3 1/2 inch media); they are not checked against a BIOS of each
// drive. INT 13h/08h of this BIOS reports no geometry for a 2.88 MB drive
// (types 5 and 6), as for any type it does not know.
inline constexpr std::array<DriveKind, 6> drive_kinds = [] {
    using enum media::DataRate;
    using enum FormFactor;
    using T = ParameterTable;
    return std::array<DriveKind, 6>{{
        // name, type, size, rpm, cylinders, native, rates, native rate, parameter table
        {"360k", 1, inch_5_25, 300, 40, &geometry_360k, rate_bits(k250), k250,
         T{0xDF, 0x02, 0x25, 0x02, 0x09, 0x2A, 0xFF, 0x50, 0xF6, 0x0F, 0x08}},
        {"1.2m", 2, inch_5_25, 360, 83, &geometry_1200k, rate_bits(k300, k500), k500,
         T{0xDF, 0x02, 0x25, 0x02, 0x0F, 0x1B, 0xFF, 0x54, 0xF6, 0x0F, 0x08}},
        {"720k", 3, inch_3_5, 300, 83, &geometry_720k, rate_bits(k250), k250,
         T{0xDF, 0x02, 0x25, 0x02, 0x09, 0x1B, 0xFF, 0x6C, 0xF6, 0x0F, 0x08}},
        {"1.44m", 4, inch_3_5, 300, 83, &geometry_1440k, rate_bits(k250, k500), k500,
         T{0xDF, 0x02, 0x25, 0x02, 0x12, 0x1B, 0xFF, 0x6C, 0xF6, 0x0F, 0x08}},
        {nullptr, 5, inch_3_5, 300, 83, nullptr, rate_bits(k250, k500, k1000), k1000, std::nullopt},
        {nullptr, 6, inch_3_5, 300, 83, nullptr, rate_bits(k250, k500, k1000), k1000, std::nullopt},
    }};
}();

// A drive of a type the table does not have (0, 7-255): it records whatever
// it is given, and reports nothing at INT 13h/08h.
inline constexpr DriveKind unknown_drive_kind{
    nullptr, 0, FormFactor::inch_3_5, 300, 83, nullptr,
    rate_bits(media::DataRate::k250, media::DataRate::k500, media::DataRate::k1000), media::DataRate::k500,
    std::nullopt};

// Each drive's table is for its own diskettes: 512-byte sectors, as many a
// track as its native geometry has.
static_assert([] {
    for (const DriveKind& k : drive_kinds) {
        if (!k.parameter_table) continue;
        const ParameterTable& table = *k.parameter_table;
        if (table[3] != 2 || table[4] != k.native->sectors_per_track) return false;
    }
    return true;
}());

// The table's entry for a BIOS type, or null.
constexpr const DriveKind* find_drive_kind(uint8_t bios_type) {
    for (const DriveKind& k : drive_kinds)
        if (k.bios_type == bios_type) return &k;
    return nullptr;
}

// What a drive of this BIOS type does: its entry, or the unknown drive's.
constexpr const DriveKind& drive_kind(uint8_t bios_type) {
    const DriveKind* k = find_drive_kind(bios_type);
    return k ? *k : unknown_drive_kind;
}

// The entry the command line calls `name` (360k, 1.2m, 720k, 1.44m), or null.
constexpr const DriveKind* find_drive_kind(std::string_view name) {
    for (const DriveKind& k : drive_kinds)
        if (k.name && name == k.name) return &k;
    return nullptr;
}

// The command line's names, in the table's order: "360k, 1.2m, 720k, 1.44m".
inline std::string drive_kind_names() {
    std::string names;
    for (const DriveKind& k : drive_kinds)
        if (k.name) names += (names.empty() ? "" : ", ") + std::string(k.name);
    return names;
}

}  // namespace pc
