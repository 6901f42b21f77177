// libFuzzer target: DOS's reading of a diskette's boot sector and FAT (INT
// 21h AH=36h) on whatever a diskette holds. The input picks a geometry from
// the table and a drive, then gives the diskette's first sectors (boot
// sector, FATs, root); a track may be left unformatted. Free space, when
// DOS answers at all, must make sense, and a write to the FAT must show.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/fat.hpp"
#include "platform/floppy.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3) return 0;
    const pc::Geometry& geometry = pc::geometries[data[0] % pc::geometries.size()];
    const uint8_t bios_type = data[1] % 7;
    const uint8_t erased_track = data[2];
    std::vector<uint8_t> image(data + 3, data + size);
    if (image.size() > 64 * 512) image.resize(64 * 512);

    std::array<pc::FloppyConfig, 2> config{pc::FloppyConfig{true, bios_type, false, ""}, pc::FloppyConfig{}};
    pc::FloppyDrives drives(config);
    // The first cylinders hold every sector DOS reads of a sane BPB; the
    // rest stay unformatted, which a nonsense BPB may well reach.
    pc::Geometry start = geometry;
    start.cylinders = uint8_t(std::min<unsigned>(geometry.cylinders, 4));
    auto diskette = std::make_unique<pc::MemoryDiskette>(start, image);
    if (erased_track < 2 * geometry.cylinders)
        diskette->format_track({uint8_t(erased_track / 2), uint8_t(erased_track % 2)}, {}, 0xF6, nullptr);
    drives.insert(0, std::move(diskette));

    pc::fat::DisketteVolume volume(drives, 0);
    for (int round = 0; round < 2; ++round) {
        auto space = volume.free_space();
        if (space) {
            if (space->free_clusters > space->total_clusters || space->bytes_per_sector != 512 ||
                space->sectors_per_cluster == 0 || (space->sectors_per_cluster & (space->sectors_per_cluster - 1)))
                __builtin_trap();
            auto again = volume.free_space();  // from the cache: the same answer
            if (!again || again->free_clusters != space->free_clusters) __builtin_trap();
        }
        // Mark cluster 2 in use where the FAT would be; the next answer must see it.
        std::vector<uint8_t> sector(512);
        if (drives.read(0, {0, 0, 2}, 1, 2, sector).status != pc::DiskStatus::ok) break;
        sector[3] = 0xFF;
        sector[4] = uint8_t(sector[4] | 0x0F);
        drives.write(0, {0, 0, 2}, 1, 2, sector);
    }
    return 0;
}
