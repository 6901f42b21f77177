// The track model: what a diskette carries, track by track, as a drive's
// controller finds it. The diskettes in the drives and every image format
// (raw, IMD, HFE) are read into this model and written from it.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

namespace pc::media {

// The data rate a track was written at, as a drive turning at the media's
// own speed reads it back. A double-density 5 1/4 inch track that a 1.2 MB
// drive writes at 300 kbit/s and 360 rpm is k250: the 360 KB drive that
// diskette belongs in reads it at 250 kbit/s and 300 rpm.
enum class DataRate : uint8_t { k250, k300, k500, k1000 };

constexpr unsigned kbit_per_second(DataRate rate) {
    switch (rate) {
    case DataRate::k250: return 250;
    case DataRate::k300: return 300;
    case DataRate::k500: return 500;
    case DataRate::k1000: return 1000;
    }
    return 0;
}

enum class Encoding : uint8_t { mfm, fm };

// An address field (ID) as a format lays it down before each sector.
struct SectorId {
    uint8_t cylinder = 0, head = 0, sector = 1, size_code = 2;  // C, H, R, N
    // Bytes in the data field: 128 << N (N = 2: 512 bytes).
    constexpr size_t size_bytes() const { return size_t(128) << (size_code & 7); }
    friend constexpr bool operator==(SectorId, SectorId) = default;
};

// What the controller finds behind a sector's ID.
enum class SectorStatus : uint8_t {
    good,           // a data field with a good CRC
    data_error,     // a data field whose CRC does not match: read with status 10h, data transferred
    deleted,        // a data field behind a deleted-data address mark
    deleted_error,  // both
    no_data,        // an ID with no data field behind it (status 02h)
};

struct Sector {
    SectorId id;
    SectorStatus status = SectorStatus::good;
    std::vector<uint8_t> data;  // id.size_bytes() bytes; empty for no_data
};

struct Track {
    bool formatted = false;  // false: no address marks at all
    DataRate rate = DataRate::k500;
    Encoding encoding = Encoding::mfm;
    uint8_t gap3 = 0x6C;  // the format gap length the format used (parameter table byte 7)
    uint8_t fill = 0xF6;  // the fill byte the format used (parameter table byte 8)
    std::vector<Sector> sectors;  // in physical order, as the format laid them down
};

// A whole diskette as its physical tracks, cylinder by cylinder, head 0 first.
struct DisketteTracks {
    uint8_t cylinders = 0;
    uint8_t heads = 2;
    unsigned rpm = 300;  // the media's own speed: 360 for 5 1/4 inch high-density diskettes
    std::vector<Track> tracks;  // cylinders * heads entries

    Track& at(unsigned cylinder, unsigned head) { return tracks[size_t(cylinder) * heads + head]; }
    const Track& at(unsigned cylinder, unsigned head) const { return tracks[size_t(cylinder) * heads + head]; }
};

}  // namespace pc::media
