// The media seam: what a diskette holds as a drive's controller reaches it.
// A track is unformatted or holds the sectors a format call laid down, each
// with its address field (C, H, R, N) and its data; the controller finds a
// sector by that address field, never by position. Raw image files, the
// in-memory diskette and the write-protect wrapper implement it (one
// conformance suite in tests/ runs over all of them).
#pragma once
#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "platform/media/geometry.hpp"
#include "platform/media/track.hpp"

namespace pc {

// BIOS diskette status codes (INT 13h, AH after a call), as the IBM PC/AT
// technical reference numbers them.
enum class DiskStatus : uint8_t {
    ok = 0x00,
    bad_command = 0x01,
    address_mark_not_found = 0x02,
    write_protected = 0x03,
    sector_not_found = 0x04,
    dma_overrun = 0x08,
    dma_boundary = 0x09,
    media_type_not_found = 0x0C,  // unsupported track or media type
    crc_error = 0x10,
    controller_failure = 0x20,
    seek_failure = 0x40,
    timeout = 0x80,  // drive not ready: no diskette, door open
};

// An address field as the format call writes it before each sector: the
// track model's own.
using media::SectorId;

// Where the drive's head stands: the track, whatever its sectors' IDs say.
struct TrackAddress {
    uint8_t cylinder = 0, head = 0;
};

class Diskette {
public:
    // Tracks a diskette can carry: 80-track drives step a few beyond 79.
    static constexpr int max_cylinders = 84;
    static constexpr int max_heads = 2;

    virtual ~Diskette() = default;

    // False only for the empty slot of a drive (see NoDiskette).
    virtual bool present() const { return true; }
    virtual bool write_protected() const = 0;

    // Lays down track `at` anew: one sector per ID, in this order, each data
    // field filled with `fill`. No IDs leave the track unformatted. `media`
    // is the diskette kind the BIOS was told for the format (INT 13h 17h or
    // 18h), or null; a raw image uses it to choose its file layout.
    virtual DiskStatus format_track(TrackAddress at, std::span<const SectorId> ids, uint8_t fill,
                                    const Geometry* media) = 0;
    // The data field of the sector with this ID on track `at`; `data` holds
    // id.size_bytes() bytes.
    virtual DiskStatus read_sector(TrackAddress at, SectorId id, std::span<uint8_t> data) = 0;
    virtual DiskStatus write_sector(TrackAddress at, SectorId id, std::span<const uint8_t> data) = 0;
    virtual DiskStatus verify_sector(TrackAddress at, SectorId id) = 0;
};

// A diskette held in memory: the whole track model, nothing more. Raw image
// files keep one of these as the truth and project it onto their file.
class MemoryDiskette : public Diskette {
public:
    struct Sector {
        SectorId id;
        std::vector<uint8_t> data;
    };

    MemoryDiskette() = default;  // blank: every track unformatted
    // Formatted in `geometry` with the usual IDs (R = 1..sectors, N = 2),
    // holding `image` in LBA order (zeros where it is short).
    MemoryDiskette(const Geometry& geometry, std::span<const uint8_t> image);

    bool write_protected() const override { return false; }
    DiskStatus format_track(TrackAddress at, std::span<const SectorId> ids, uint8_t fill,
                            const Geometry* media) override;
    DiskStatus read_sector(TrackAddress at, SectorId id, std::span<uint8_t> data) override;
    DiskStatus write_sector(TrackAddress at, SectorId id, std::span<const uint8_t> data) override;
    DiskStatus verify_sector(TrackAddress at, SectorId id) override;

    // The sectors of a track in their order on it (empty: unformatted).
    const std::vector<Sector>& track(TrackAddress at) const { return tracks_[index(at)]; }
    std::vector<Sector>& track(TrackAddress at) { return tracks_[index(at)]; }
    static bool valid(TrackAddress at) { return at.cylinder < max_cylinders && at.head < max_heads; }

private:
    static size_t index(TrackAddress at) { return size_t(at.cylinder) * max_heads + at.head; }
    Sector* find(TrackAddress at, SectorId id, DiskStatus& status);

    std::array<std::vector<Sector>, size_t(max_cylinders) * max_heads> tracks_{};
};

// A diskette with its write-protect tab set: reads pass through, writes and
// formats fail with 03h and change nothing.
class WriteProtected : public Diskette {
public:
    explicit WriteProtected(std::unique_ptr<Diskette> inner) : inner_(std::move(inner)) {}
    std::unique_ptr<Diskette> release() { return std::move(inner_); }

    bool write_protected() const override { return true; }
    DiskStatus format_track(TrackAddress, std::span<const SectorId>, uint8_t, const Geometry*) override {
        return DiskStatus::write_protected;
    }
    DiskStatus read_sector(TrackAddress at, SectorId id, std::span<uint8_t> data) override {
        return inner_->read_sector(at, id, data);
    }
    DiskStatus write_sector(TrackAddress, SectorId, std::span<const uint8_t>) override {
        return DiskStatus::write_protected;
    }
    DiskStatus verify_sector(TrackAddress at, SectorId id) override { return inner_->verify_sector(at, id); }

private:
    std::unique_ptr<Diskette> inner_;
};

// The empty slot of a drive: not present, and every access times out as a
// drive without a diskette does.
class NoDiskette : public Diskette {
public:
    bool present() const override { return false; }
    bool write_protected() const override { return false; }
    DiskStatus format_track(TrackAddress, std::span<const SectorId>, uint8_t, const Geometry*) override {
        return DiskStatus::timeout;
    }
    DiskStatus read_sector(TrackAddress, SectorId, std::span<uint8_t>) override { return DiskStatus::timeout; }
    DiskStatus write_sector(TrackAddress, SectorId, std::span<const uint8_t>) override {
        return DiskStatus::timeout;
    }
    DiskStatus verify_sector(TrackAddress, SectorId) override { return DiskStatus::timeout; }
};

}  // namespace pc
