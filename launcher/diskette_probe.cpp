#include "launcher/diskette_probe.hpp"

#include <algorithm>
#include <array>
#include <cstdio>

#include "platform/media/diskette.hpp"
#include "platform/dos/fat_volume.hpp"
#include "platform/media/open_diskette.hpp"
#include "platform/media/drives/linux_floppy.hpp"

namespace launcher {

namespace {
constexpr size_t sector_bytes = 512;

// At the rate the track was written at, whichever it is, as a drive that
// takes every rate finds it.
bool read(pc::Diskette& diskette, unsigned cylinder, unsigned head, unsigned sector, std::span<uint8_t> out) {
    using enum pc::media::DataRate;
    const pc::TrackAddress at{uint8_t(cylinder), uint8_t(head)};
    pc::SectorId first;
    for (pc::media::DataRate rate : {k500, k250, k300, k1000})
        if (diskette.read_id(at, rate, first) == pc::DiskStatus::ok)
            return diskette.read_sector(at, rate, pc::SectorId{uint8_t(cylinder), uint8_t(head), uint8_t(sector), 2},
                                        out) == pc::DiskStatus::ok;
    return false;
}

uint16_t word(const std::vector<uint8_t>& bytes, size_t at) { return uint16_t(bytes[at] | bytes[at + 1] << 8); }
}  // namespace

std::optional<DisketteShape> diskette_shape(pc::Diskette& diskette) {
    std::array<uint8_t, sector_bytes> buffer{};
    DisketteShape shape;
    while (shape.sectors_per_track < 63 && read(diskette, 0, 0, shape.sectors_per_track + 1, buffer))
        ++shape.sectors_per_track;
    if (shape.sectors_per_track == 0) return std::nullopt;
    shape.cylinders = 1;
    while (shape.cylinders < pc::Diskette::max_cylinders && read(diskette, shape.cylinders, 0, 1, buffer))
        ++shape.cylinders;
    return shape;
}

uint8_t drive_type_for(const DisketteShape& shape) {
    if (shape.cylinders <= 42) return 1;
    if (shape.sectors_per_track <= 10) return 3;
    if (shape.sectors_per_track <= 15) return 2;
    if (shape.sectors_per_track <= 21) return 4;
    return 5;
}

uint8_t drive_type_for_image(const std::string& path) {
    // A real drive is of its own kind, whatever diskette is in it.
    if (pc::LinuxFloppy::names_device(path)) {
        const uint8_t type = pc::open_diskette(path)->drive_type();
        return type ? type : 4;
    }
    const std::optional<DisketteShape> shape = diskette_shape(*pc::open_diskette(path));
    return shape ? drive_type_for(*shape) : 4;
}

bool holds_one_byte(pc::Diskette& diskette) {
    const std::optional<DisketteShape> shape = diskette_shape(diskette);
    if (!shape) return true;
    std::array<uint8_t, sector_bytes> buffer{};
    std::optional<uint8_t> fill;
    for (unsigned cylinder = 0; cylinder < shape->cylinders; ++cylinder)
        for (unsigned head = 0; head < 2; ++head)
            for (unsigned sector = 1; sector <= shape->sectors_per_track; ++sector) {
                if (!read(diskette, cylinder, head, sector, buffer)) continue;
                if (!fill) fill = buffer[0];
                for (const uint8_t byte : buffer)
                    if (byte != *fill) return false;
            }
    return true;
}

DisketteContents diskette_contents(pc::Diskette& diskette) {
    DisketteContents contents;
    std::vector<uint8_t> boot(sector_bytes);
    if (!read(diskette, 0, 0, 1, boot)) return contents;
    // The layout by which the volume's sectors lie on the tracks.
    const unsigned per_track = word(boot, 0x18), heads = word(boot, 0x1A);
    const unsigned total = word(boot, 0x13);
    if (word(boot, 0x0B) != sector_bytes || per_track == 0 || per_track > 63 || heads == 0 || heads > 2 ||
        total == 0 || total > unsigned(pc::Diskette::max_cylinders) * heads * per_track)
        return contents;
    // The label and the root directory lie in the system area: the reserved
    // sectors, the FATs and the root directory; the data area is not read.
    const unsigned system_area = word(boot, 0x0E) + unsigned(boot[0x10]) * word(boot, 0x16) +
                                 (word(boot, 0x11) * 32U + sector_bytes - 1) / sector_bytes;
    const unsigned wanted = std::min(total, system_area);
    std::vector<uint8_t> bytes(size_t(wanted) * sector_bytes);
    for (unsigned n = 0; n < wanted; ++n)
        read(diskette, n / (per_track * heads), n / per_track % heads, n % per_track + 1,
             std::span<uint8_t>(bytes.data() + size_t(n) * sector_bytes, sector_bytes));
    pc::FatVolume volume(std::make_unique<pc::MemoryDevice>(std::move(bytes), true), nullptr,
                         [] { return pc::DosTimestamp{}; });
    auto root = volume.list_directory({});
    auto label = volume.label();
    if (!root || !label) return contents;
    contents.fat = true;
    contents.serial = uint32_t(word(boot, 0x27) | uint32_t(word(boot, 0x29)) << 16);
    contents.label = *label;
    contents.label.erase(contents.label.find_last_not_of(' ') + 1);
    contents.boot_names.assign(reinterpret_cast<const char*>(boot.data()) + 0x1E6, 22);
    contents.root = std::move(*root);
    return contents;
}

std::string serial_text(uint32_t serial) {
    char text[16];
    std::snprintf(text, sizeof text, "%04X-%04X", unsigned(serial >> 16), unsigned(serial & 0xFFFF));
    return text;
}

}  // namespace launcher
