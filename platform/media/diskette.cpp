#include "platform/media/diskette.hpp"

#include <algorithm>

namespace pc {

MemoryDiskette::MemoryDiskette(const Geometry& geometry, std::span<const uint8_t> image) {
    size_t at = 0;
    for (uint8_t c = 0; c < geometry.cylinders; ++c)
        for (uint8_t h = 0; h < geometry.heads; ++h) {
            std::vector<Sector>& sectors = track({c, h});
            for (uint8_t r = 1; r <= geometry.sectors_per_track; ++r) {
                Sector s{{c, h, r, 2}, std::vector<uint8_t>(512, 0)};
                if (at < image.size())
                    std::copy_n(image.begin() + std::ptrdiff_t(at), std::min<size_t>(512, image.size() - at), s.data.begin());
                at += 512;
                sectors.push_back(std::move(s));
            }
        }
}

DiskStatus MemoryDiskette::format_track(TrackAddress at, std::span<const SectorId> ids, uint8_t fill,
                                        const Geometry*) {
    if (!valid(at)) return DiskStatus::seek_failure;
    std::vector<Sector> sectors;
    sectors.reserve(ids.size());
    for (const SectorId& id : ids) sectors.push_back({id, std::vector<uint8_t>(id.size_bytes(), fill)});
    track(at) = std::move(sectors);
    return DiskStatus::ok;
}

// The controller reads address fields as they pass under the head: none at
// all on an unformatted track (02h), none that matches on a formatted one (04h).
MemoryDiskette::Sector* MemoryDiskette::find(TrackAddress at, SectorId id, DiskStatus& status) {
    if (!valid(at)) {
        status = DiskStatus::seek_failure;
        return nullptr;
    }
    std::vector<Sector>& sectors = track(at);
    if (sectors.empty()) {
        status = DiskStatus::address_mark_not_found;
        return nullptr;
    }
    auto it = std::find_if(sectors.begin(), sectors.end(), [&](const Sector& s) { return s.id == id; });
    if (it == sectors.end()) {
        status = DiskStatus::sector_not_found;
        return nullptr;
    }
    status = DiskStatus::ok;
    return &*it;
}

DiskStatus MemoryDiskette::read_sector(TrackAddress at, SectorId id, std::span<uint8_t> data) {
    DiskStatus status;
    Sector* s = find(at, id, status);
    if (!s) return status;
    if (data.size() != s->data.size()) return DiskStatus::bad_command;
    std::copy(s->data.begin(), s->data.end(), data.begin());
    return DiskStatus::ok;
}

DiskStatus MemoryDiskette::write_sector(TrackAddress at, SectorId id, std::span<const uint8_t> data) {
    DiskStatus status;
    Sector* s = find(at, id, status);
    if (!s) return status;
    if (data.size() != s->data.size()) return DiskStatus::bad_command;
    std::copy(data.begin(), data.end(), s->data.begin());
    return DiskStatus::ok;
}

DiskStatus MemoryDiskette::verify_sector(TrackAddress at, SectorId id) {
    DiskStatus status;
    find(at, id, status);
    return status;
}

}  // namespace pc
