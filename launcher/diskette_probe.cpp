#include "launcher/diskette_probe.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <optional>

#include "platform/media/diskette.hpp"
#include "platform/dos/fat_volume.hpp"
#include "platform/media/open_diskette.hpp"
#include "platform/media/drives/linux_floppy.hpp"

namespace launcher {

namespace {
constexpr size_t sector_bytes = 512;

// The rate a track was written at, as a drive that takes every rate finds
// it; none for a track without IDs.
std::optional<pc::media::DataRate> rate_of(pc::Diskette& diskette, pc::TrackAddress at) {
    using enum pc::media::DataRate;
    pc::SectorId first;
    for (pc::media::DataRate rate : {k500, k250, k300, k1000})
        if (diskette.read_id(at, rate, first) == pc::DiskStatus::ok) return rate;
    return std::nullopt;
}

bool read(pc::Diskette& diskette, unsigned cylinder, unsigned head, unsigned sector, std::span<uint8_t> out) {
    const pc::TrackAddress at{uint8_t(cylinder), uint8_t(head)};
    const std::optional<pc::media::DataRate> rate = rate_of(diskette, at);
    return rate && diskette.read_sector(at, *rate, pc::SectorId{uint8_t(cylinder), uint8_t(head), uint8_t(sector), 2},
                                        out) == pc::DiskStatus::ok;
}

uint16_t word(const std::vector<uint8_t>& bytes, size_t at) { return uint16_t(bytes[at] | bytes[at + 1] << 8); }

constexpr unsigned most_sectors = 63;

// The largest sector number whose ID a track holds (a sector whose data
// does not read is there all the same); 0 for a track without IDs.
unsigned largest_sector(pc::Diskette& diskette, pc::TrackAddress at, std::span<uint8_t> buffer) {
    const std::optional<pc::media::DataRate> rate = rate_of(diskette, at);
    if (!rate) return 0;
    for (unsigned sector = most_sectors; sector > 0; --sector)
        if (diskette.read_sector(at, *rate, pc::SectorId{at.cylinder, at.head, uint8_t(sector), 2}, buffer) !=
            pc::DiskStatus::sector_not_found)
            return sector;
    return 0;
}
}  // namespace

// From what most of the diskette says, never from one read, so that a
// damaged sector or ID does not make it another kind: the sectors a track
// are those most of its tracks end with (the boot sector's count, where it
// reads, breaks a tie), the cylinders run to the last one that holds IDs.
std::optional<DisketteShape> diskette_shape(pc::Diskette& diskette) {
    std::vector<uint8_t> buffer(sector_bytes);
    std::array<unsigned, most_sectors + 1> tracks_ending{};  // by their largest sector number
    DisketteShape shape;
    for (unsigned c = 0; c < unsigned(pc::Diskette::max_cylinders); ++c)
        for (unsigned h = 0; h < 2; ++h)
            if (const unsigned largest = largest_sector(diskette, {uint8_t(c), uint8_t(h)}, buffer)) {
                tracks_ending[largest] += 2;
                shape.cylinders = c + 1;
            }
    if (read(diskette, 0, 0, 1, buffer) && word(buffer, 0x0B) == sector_bytes && word(buffer, 0x18) >= 1 &&
        word(buffer, 0x18) <= most_sectors)
        ++tracks_ending[word(buffer, 0x18)];
    for (unsigned n = 1; n <= most_sectors; ++n)
        if (tracks_ending[n] && tracks_ending[n] >= tracks_ending[shape.sectors_per_track]) shape.sectors_per_track = n;
    if (shape.cylinders == 0) return std::nullopt;
    return shape;
}

uint8_t drive_type_for(const DisketteShape& shape) {
    // Cylinders decide first, with a little room above 40; the sector limits after that work only
    // in rising order.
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
                                 unsigned((word(boot, 0x11) * 32U + sector_bytes - 1) / sector_bytes);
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
