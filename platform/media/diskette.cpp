#include "platform/media/diskette.hpp"

#include <algorithm>
#include <utility>

namespace pc {

using media::DataRate;
using media::SectorStatus;
using media::Track;

Track standard_track(const Geometry& geometry, uint8_t c, uint8_t h, std::span<const uint8_t> bytes) {
    Track t;
    t.formatted = true;
    t.rate = geometry.rate;
    t.gap3 = geometry.format_gap;
    t.sectors.resize(geometry.sectors_per_track);
    size_t at = 0;
    for (uint8_t r = 1; r <= geometry.sectors_per_track; ++r, at += 512) {
        media::Sector& s = t.sectors[r - 1];
        s.id = {c, h, r, 2};
        if (at + 512 <= bytes.size()) {
            s.data.assign(bytes.begin() + std::ptrdiff_t(at), bytes.begin() + std::ptrdiff_t(at + 512));
        } else {
            s.data.assign(512, 0);
            if (at < bytes.size()) std::copy(bytes.begin() + std::ptrdiff_t(at), bytes.end(), s.data.begin());
        }
    }
    return t;
}

media::DisketteTracks standard_tracks(const Geometry& geometry, std::span<const uint8_t> image) {
    media::DisketteTracks tracks;
    tracks.cylinders = geometry.cylinders;
    tracks.heads = geometry.heads;
    tracks.rpm = geometry.rpm;
    tracks.tracks.resize(size_t(geometry.cylinders) * geometry.heads);
    const size_t track_bytes = size_t(geometry.sectors_per_track) * 512;
    size_t at = 0;
    for (uint8_t c = 0; c < geometry.cylinders; ++c)
        for (uint8_t h = 0; h < geometry.heads; ++h, at += track_bytes) {
            const size_t from = std::min(at, image.size());
            tracks.at(c, h) = standard_track(geometry, c, h, image.subspan(from, std::min(track_bytes, image.size() - from)));
        }
    return tracks;
}

MemoryDiskette::MemoryDiskette(media::DisketteTracks tracks) { set_tracks(std::move(tracks)); }

void MemoryDiskette::set_tracks(media::DisketteTracks tracks) {
    if (tracks.heads == 0 || tracks.heads > max_heads) tracks.heads = max_heads;
    tracks.tracks.resize(size_t(tracks.cylinders) * tracks.heads);
    tracks_ = std::move(tracks);
}

const Track& MemoryDiskette::track(TrackAddress at) const {
    static const Track unformatted{};
    if (at.cylinder >= tracks_.cylinders || at.head >= tracks_.heads) return unformatted;
    return tracks_.at(at.cylinder, at.head);
}

Track& MemoryDiskette::track(TrackAddress at) {
    if (at.head >= tracks_.heads) {  // a single-sided diskette gets its second side
        media::DisketteTracks two = tracks_;
        two.heads = 2;
        two.tracks.assign(size_t(two.cylinders) * 2, Track{});
        for (unsigned c = 0; c < tracks_.cylinders; ++c) two.at(c, 0) = std::move(tracks_.at(c, 0));
        tracks_ = std::move(two);
    }
    if (at.cylinder >= tracks_.cylinders) {
        tracks_.cylinders = uint8_t(at.cylinder + 1);
        tracks_.tracks.resize(size_t(tracks_.cylinders) * tracks_.heads);
    }
    return tracks_.at(at.cylinder, at.head);
}

DiskStatus MemoryDiskette::format_track(TrackAddress at, const TrackFormat& format, std::span<const SectorId> ids) {
    return format_track(at, format, ids, spare_);
}

DiskStatus MemoryDiskette::format_track(TrackAddress at, const TrackFormat& format, std::span<const SectorId> ids,
                                        Track& displaced) {
    if (!valid(at)) return DiskStatus::seek_failure;
    Track& t = displaced;
    t.formatted = !ids.empty();
    t.rate = format.rate;
    t.encoding = media::Encoding::mfm;
    t.gap3 = format.gap3;
    t.fill = format.fill;
    t.sectors.resize(ids.size());
    for (size_t i = 0; i < ids.size(); ++i) {
        media::Sector& s = t.sectors[i];
        s.id = ids[i];
        s.status = SectorStatus::good;
        s.data.assign(ids[i].size_bytes(), format.fill);
    }
    if (t.formatted) tracks_.rpm = format.rpm;
    std::swap(track(at), t);
    if (format.double_step_reach) repitch(at, format);
    return DiskStatus::ok;
}

// A double-stepped format leaves a 40-track diskette: what it did not lay
// down at that pitch is gone, and the diskette ends at its last track.
void MemoryDiskette::repitch(TrackAddress at, const TrackFormat& format) {
    if (tracks_.cylinders > format.double_step_reach) set_cylinders(format.double_step_reach);
    for (Track& t : tracks_.tracks)
        if (t.formatted && t.rate != format.rate) t = {};
    unsigned last = tracks_.cylinders;
    while (last > unsigned(at.cylinder) + 1) {
        bool empty = true;
        for (unsigned h = 0; h < tracks_.heads; ++h) empty &= !tracks_.at(last - 1, h).formatted;
        if (!empty) break;
        --last;
    }
    set_cylinders(uint8_t(last));
}

bool MemoryDiskette::repitches(const TrackFormat& format) const {
    if (!format.double_step_reach) return false;
    if (tracks_.cylinders > format.double_step_reach) return true;
    for (const Track& t : tracks_.tracks)
        if (t.formatted && t.rate != format.rate) return true;
    return false;
}

// The controller reads address fields as they pass under the head, at the
// rate it is set to (always MFM: the BIOS sets no other): none at all on an
// unformatted track or one of another rate (02h), none that matches on a
// formatted one (04h).
DiskStatus MemoryDiskette::find(TrackAddress at, DataRate rate, SectorId id, size_t& index) const {
    if (!valid(at)) return DiskStatus::seek_failure;
    const Track& t = track(at);
    if (!t.formatted || t.sectors.empty() || t.rate != rate || t.encoding != media::Encoding::mfm)
        return DiskStatus::address_mark_not_found;
    for (index = 0; index < t.sectors.size(); ++index)
        if (t.sectors[index].id == id) return DiskStatus::ok;
    return DiskStatus::sector_not_found;
}

DiskStatus MemoryDiskette::read_id(TrackAddress at, DataRate rate, SectorId& id) {
    if (!valid(at)) return DiskStatus::seek_failure;
    const Track& t = std::as_const(*this).track(at);
    if (!t.formatted || t.sectors.empty() || t.rate != rate || t.encoding != media::Encoding::mfm)
        return DiskStatus::address_mark_not_found;
    id = t.sectors.front().id;
    return DiskStatus::ok;
}

namespace {
// What the controller reports for the data field behind a found ID.
DiskStatus data_field_status(const media::Sector& s) {
    switch (s.status) {
    case SectorStatus::good:
    case SectorStatus::deleted: return DiskStatus::ok;
    case SectorStatus::data_error:
    case SectorStatus::deleted_error: return DiskStatus::crc_error;
    case SectorStatus::no_data: return DiskStatus::address_mark_not_found;
    }
    return DiskStatus::ok;
}
}  // namespace

DiskStatus MemoryDiskette::read_sector(TrackAddress at, DataRate rate, SectorId id, std::span<uint8_t> data) {
    if (data.size() != id.size_bytes()) return DiskStatus::bad_command;
    size_t index = 0;
    if (DiskStatus s = find(at, rate, id, index); s != DiskStatus::ok) return s;
    const media::Sector& s = std::as_const(*this).track(at).sectors[index];
    DiskStatus status = data_field_status(s);
    if (status == DiskStatus::address_mark_not_found) return status;
    // A data field of another length than the ID says fails its CRC.
    if (s.data.size() != data.size()) status = DiskStatus::crc_error;
    const size_t n = std::min(s.data.size(), data.size());
    std::copy_n(s.data.begin(), n, data.begin());
    std::fill(data.begin() + std::ptrdiff_t(n), data.end(), uint8_t(0));
    return status;
}

SectorsDone Diskette::write_sectors(TrackAddress at, DataRate rate, std::span<const SectorId> ids,
                                   std::span<const uint8_t> data) {
    size_t offset = 0;
    for (size_t i = 0; i < ids.size(); offset += ids[i++].size_bytes()) {
        if (offset + ids[i].size_bytes() > data.size()) return {DiskStatus::bad_command, i};
        if (DiskStatus s = write_sector(at, rate, ids[i], data.subspan(offset, ids[i].size_bytes())); s != DiskStatus::ok)
            return {s, i};
    }
    return {DiskStatus::ok, ids.size()};
}

DiskStatus MemoryDiskette::write_sector(TrackAddress at, DataRate rate, SectorId id, std::span<const uint8_t> data) {
    if (data.size() != id.size_bytes()) return DiskStatus::bad_command;
    size_t index = 0;
    if (DiskStatus s = find(at, rate, id, index); s != DiskStatus::ok) return s;
    media::Sector& s = track(at).sectors[index];
    s.data.assign(data.begin(), data.end());
    s.status = SectorStatus::good;
    return DiskStatus::ok;
}

DiskStatus MemoryDiskette::verify_sector(TrackAddress at, DataRate rate, SectorId id) {
    size_t index = 0;
    if (DiskStatus s = find(at, rate, id, index); s != DiskStatus::ok) return s;
    const media::Sector& s = std::as_const(*this).track(at).sectors[index];
    const DiskStatus status = data_field_status(s);
    if (status == DiskStatus::ok && s.data.size() != id.size_bytes()) return DiskStatus::crc_error;
    return status;
}

}  // namespace pc
