#include "platform/dos/sector_device.hpp"

#include <algorithm>

#include "platform/bios/floppy.hpp"

namespace pc {

// Sector n of the volume lies on track n / spt, that is cylinder
// track / heads, head track % heads, sector n % spt + 1.
bool DisketteDevice::address(uint32_t sector, Chs& at) const {
    if (sector == 0) {
        at = {0, 0, 1};
        return true;
    }
    if (sectors_per_track_ == 0 || heads_ == 0) return false;
    const uint32_t track = sector / sectors_per_track_;
    const uint32_t cylinder = track / heads_;
    if (cylinder > 1023) return false;
    at = {uint16_t(cylinder), uint8_t(track % heads_), uint8_t(sector % sectors_per_track_ + 1)};
    return true;
}

SectorsDone SectorDevice::write_run(uint32_t first, std::span<const uint8_t> data) {
    const size_t count = data.size() / 512;
    for (size_t done = 0; done < count; ++done)
        if (DiskStatus s = write(first + uint32_t(done), data.subspan(done * 512).first<512>()); s != DiskStatus::ok)
            return {s, done};
    return {DiskStatus::ok, count};
}

Transfer DisketteDevice::watched(uint8_t function, Chs at, uint8_t count, Transfer result) const {
    if (watcher_ && *watcher_) (*watcher_)({function, drive_, at, count, result});
    return result;
}

DiskStatus DisketteDevice::read(uint32_t sector, std::span<uint8_t, 512> out) {
    Chs at;
    if (!address(sector, at)) return DiskStatus::sector_not_found;
    return watched(0x02, at, 1, drives_.read(drive_, at, 1, 2, out, FloppyDrives::Caller::dos)).status;
}

DiskStatus DisketteDevice::write(uint32_t sector, std::span<const uint8_t, 512> data) {
    Chs at;
    if (!address(sector, at)) return DiskStatus::sector_not_found;
    return watched(0x03, at, 1, drives_.write(drive_, at, 1, 2, data, FloppyDrives::Caller::dos)).status;
}

// One request a track: from the first sector to the end of its track (or
// 255 sectors, what AL counts), the next from the track after.
SectorsDone DisketteDevice::write_run(uint32_t first, std::span<const uint8_t> data) {
    const size_t count = data.size() / 512;
    size_t done = 0;
    while (done < count) {
        Chs at;
        if (!address(first + uint32_t(done), at)) return {DiskStatus::sector_not_found, done};
        const size_t to_track_end = sectors_per_track_ ? sectors_per_track_ - (at.sector - 1U) : 1;
        const uint8_t n = uint8_t(std::min<size_t>({count - done, to_track_end, 255}));
        const Transfer t = watched(0x03, at, n,
                                   drives_.write(drive_, at, n, 2, data.subspan(done * 512, size_t(n) * 512),
                                                 FloppyDrives::Caller::dos));
        done += std::min(t.sectors, n);
        if (t.status != DiskStatus::ok) return {t.status, done};
    }
    return {DiskStatus::ok, done};
}

uint64_t DisketteDevice::generation() const { return drives_.media_generation(drive_); }

DiskStatus MemoryDevice::read(uint32_t sector, std::span<uint8_t, 512> out) {
    const uint64_t at = uint64_t(sector) * 512;
    if (at + 512 > bytes_.size()) return DiskStatus::sector_not_found;
    std::copy_n(bytes_.begin() + std::ptrdiff_t(at), 512, out.begin());
    return DiskStatus::ok;
}

DiskStatus MemoryDevice::write(uint32_t sector, std::span<const uint8_t, 512> data) {
    const uint64_t at = uint64_t(sector) * 512;
    if (at + 512 > bytes_.size()) return DiskStatus::sector_not_found;
    if (read_only_) return DiskStatus::write_protected;
    std::copy(data.begin(), data.end(), bytes_.begin() + std::ptrdiff_t(at));
    ++generation_;
    return DiskStatus::ok;
}

}  // namespace pc
