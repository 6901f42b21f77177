// The media seam: what a diskette holds as a drive's controller reaches it.
// A track is unformatted or holds the sectors a format call laid down at
// some data rate, each with its address field (C, H, R, N), its data and
// its status; the controller finds a sector by that address field, never by
// position, and only at the rate the track was written at. The in-memory
// diskette (the track model of track.hpp), the image files over it
// (image_diskette.hpp), the write-protect wrapper and the empty slot
// implement it; one conformance suite in tests/ runs over all of them.
//
// platform/media/ holds three groups, as a disk-image library keeps its
// containers apart from the drive:
// - the diskette model, here: track.hpp (tracks, sectors, rates),
//   diskette.hpp (this seam), geometry.hpp (the PC's diskette kinds), and
//   open_diskette.hpp, which makes a diskette of a path;
// - images/: image files as diskettes (raw, IMD, HFE; image_file.hpp keeps
//   a host file never half old, half new) and their codecs (imd, hfe, mfm);
// - drives/: real drives (the Linux floppy driver's, a USB diskette drive's).
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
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
    media_changed = 0x06,  // the drive's change line: another diskette went in since the last call
    dma_overrun = 0x08,
    dma_boundary = 0x09,
    media_type_not_found = 0x0C,  // unsupported track or media type
    crc_error = 0x10,
    controller_failure = 0x20,
    seek_failure = 0x40,
    timeout = 0x80,  // drive not ready: no diskette, door open
};

// What a write of several sectors did: the status of the first that failed
// (ok when none did), and the sectors written before it.
struct SectorsDone {
    DiskStatus status = DiskStatus::ok;
    size_t sectors = 0;
};

// An address field as the format call writes it before each sector: the
// track model's own.
using media::SectorId;

// Where the drive's head stands: the track, whatever its sectors' IDs say.
// The cylinder is the diskette's own: a 1.2 MB drive double-stepping a
// 40-track diskette reaches its cylinder 39 at its own track 78.
struct TrackAddress {
    uint8_t cylinder = 0, head = 0;
};

// How a format call lays down a track: what the drive records it at, and
// what the diskette parameter table in force gives.
struct TrackFormat {
    media::DataRate rate = media::DataRate::k500;  // in the track model's terms (track.hpp)
    unsigned rpm = 300;       // the media's own speed (DisketteTracks::rpm)
    uint8_t gap3 = 0x6C;      // parameter table byte 7, the format gap
    uint8_t fill = 0xF6;      // parameter table byte 8
    // The diskette kind the BIOS was told for the format (INT 13h 17h or
    // 18h), or null; a raw image prefers its layout.
    const Geometry* media = nullptr;
    // Nonzero when the drive double-steps (a 1.2 MB drive with a 360 KB
    // diskette): it lays down 40-track tracks, 48 to the inch, and the
    // diskette is one of those from then on. Its tracks of another rate
    // (the high-density tracks of a 1.2 MB format, which no drive reads at
    // that pitch) and its cylinders from this one on are gone.
    uint8_t double_step_reach = 0;
};

// The diskette as the BIOS knows it: the kind INT 13h 17h or 18h named, or
// null for the usual one of the rate a call reads at; and whether the drive
// double-steps it. A real drive maps sectors by it.
struct DriveMode {
    const Geometry* media = nullptr;
    bool double_step = false;  // a 40-track diskette in an 80-track drive
};

class Diskette {
public:
    // Tracks a diskette can carry: 80-track drives step a few beyond 79.
    static constexpr int max_cylinders = 84;
    static constexpr int max_heads = 2;

    virtual ~Diskette() = default;

    // False for the empty slot of a drive (see NoDiskette), and for a real
    // drive with no diskette in it.
    virtual bool present() const { return true; }
    virtual bool write_protected() const = 0;

    // Lays down track `at` anew as `format` says: one good sector per ID,
    // in this order, each data field of id.size_bytes() bytes of the fill
    // byte. No IDs leave the track unformatted.
    virtual DiskStatus format_track(TrackAddress at, const TrackFormat& format, std::span<const SectorId> ids) = 0;
    // The first ID on track `at`, read at `rate` (the controller's READ ID;
    // the BIOS senses a diskette's rate with it). 02h when the track has
    // none at that rate.
    virtual DiskStatus read_id(TrackAddress at, media::DataRate rate, SectorId& id) = 0;
    // The data field of the sector with this ID (C, H, R and N all match)
    // on track `at`, read at `rate`; `data` holds id.size_bytes() bytes.
    // 02h: no ID at that rate (unformatted, or another rate) or an ID
    // without a data field; 04h: no such ID; 10h: a data field whose CRC
    // fails, transferred all the same. A deleted-data mark reads as good.
    virtual DiskStatus read_sector(TrackAddress at, media::DataRate rate, SectorId id, std::span<uint8_t> data) = 0;
    // Writes a fresh data field behind the sector's ID: good afterwards,
    // whatever it was (a data error, a deleted mark, no data field).
    virtual DiskStatus write_sector(TrackAddress at, media::DataRate rate, SectorId id,
                                    std::span<const uint8_t> data) = 0;
    // As read_sector, without the transfer.
    virtual DiskStatus verify_sector(TrackAddress at, media::DataRate rate, SectorId id) = 0;
    // The sectors `ids` of track `at` written in turn, as one transfer of
    // the controller: `data` holds their data fields one after another.
    // Stops at the first that fails, the sectors before it written. A
    // sector at a time (write_sector) unless the diskette does better.
    virtual SectorsDone write_sectors(TrackAddress at, media::DataRate rate, std::span<const SectorId> ids,
                                      std::span<const uint8_t> data);

    // --- what the BIOS asks of the drive the diskette is in. An image has
    // the emulated drive around it and answers neutrally; a drive of the
    // host (the Linux floppy driver's, a USB drive) answers for itself. ---

    // A drive of the host: the user changes its diskettes and moves their
    // tabs at the drive itself, and the program has it alone while it runs.
    virtual bool host_drive() const { return false; }
    // The drive's kind as INT 13h/08h reports it in BL (1 360 KB, 2 1.2 MB,
    // 3 720 KB, 4 1.44 MB, 6 2.88 MB), when the diskette's drive knows it;
    // 0 when it does not.
    virtual uint8_t drive_type() const { return 0; }
    // Grows each time the user acted at the drive behind the program's
    // back (put a diskette in, took one out, moved its tab); looks again.
    virtual uint64_t changes_by_hand() const { return 0; }
    // The same count as the drive's last look left it, without a new one.
    virtual uint64_t changes_seen() const { return 0; }
    // Every call takes its time in the drive itself: the emulated drive
    // adds none of its own.
    virtual bool own_timing() const { return false; }
    // INT 13h 00h reaches the drive: its controller reset, its buffers
    // dropped. A diskette image has nothing to reset.
    virtual DiskStatus reset() { return DiskStatus::ok; }
    // How the BIOS knows the diskette now, before a call that uses it.
    virtual void set_mode(const DriveMode&) {}
    // Why the drive will not format this kind of diskette (a drive that
    // formats only the formats it lists): a message naming what it does
    // take; empty when it will, or when it cannot tell yet.
    virtual std::string format_refusal(const Geometry&) { return {}; }

    // What the user must know when the diskette leaves the drive or the run
    // ends: what its file could not keep, a host write that failed; empty
    // when there is nothing to say.
    virtual std::string closing_note() const { return {}; }
    // Why the diskette takes no more writes although it is not protected:
    // its file could not be written ("not written: No space left on
    // device"); empty while all is well.
    virtual std::string host_fault() const { return {}; }
    // Why the host will not let this user write the diskette's file at all
    // ("the file's permissions let no one write it"), which keeps it
    // write-protected whatever its tab says; empty when it may be written.
    virtual std::string read_only_for_host() const { return {}; }
};

// A diskette formatted in `geometry` as its usual format lays it down (R =
// 1..sectors, N = 2, at its rate with its gap, fill F6h), holding `image`
// in LBA order (zeros where it is short).
media::DisketteTracks standard_tracks(const Geometry& geometry, std::span<const uint8_t> image);
// Its track at cylinder `c`, head `h`, holding `bytes` (zeros where short).
media::Track standard_track(const Geometry& geometry, uint8_t c, uint8_t h, std::span<const uint8_t> bytes);

// A diskette held in memory: the whole track model, nothing more. Image
// files keep one of these as the truth and store it in their file.
class MemoryDiskette : public Diskette {
public:
    MemoryDiskette() = default;  // blank: every track unformatted
    explicit MemoryDiskette(media::DisketteTracks tracks);
    MemoryDiskette(const Geometry& geometry, std::span<const uint8_t> image)
        : MemoryDiskette(standard_tracks(geometry, image)) {}

    bool write_protected() const override { return false; }
    DiskStatus format_track(TrackAddress at, const TrackFormat& format, std::span<const SectorId> ids) override;
    // As format_track(); the new track is laid down in the buffers of
    // `displaced`, which then holds the track it replaced: a format thus
    // makes no new room once the buffers are there.
    DiskStatus format_track(TrackAddress at, const TrackFormat& format, std::span<const SectorId> ids,
                            media::Track& displaced);
    DiskStatus read_id(TrackAddress at, media::DataRate rate, SectorId& id) override;
    DiskStatus read_sector(TrackAddress at, media::DataRate rate, SectorId id, std::span<uint8_t> data) override;
    DiskStatus write_sector(TrackAddress at, media::DataRate rate, SectorId id,
                            std::span<const uint8_t> data) override;
    DiskStatus verify_sector(TrackAddress at, media::DataRate rate, SectorId id) override;

    // The whole diskette. Its cylinders and heads grow as formats reach
    // further; a track outside them is unformatted.
    const media::DisketteTracks& tracks() const { return tracks_; }
    void set_tracks(media::DisketteTracks tracks);
    void set_rpm(unsigned rpm) { tracks_.rpm = rpm; }
    // Drops the cylinders from `cylinders` on (or adds unformatted ones).
    void set_cylinders(uint8_t cylinders) {
        tracks_.cylinders = cylinders;
        tracks_.tracks.resize(size_t(cylinders) * tracks_.heads);
    }
    // Track `at` (an unformatted one outside the diskette).
    const media::Track& track(TrackAddress at) const;
    // Track `at`, the diskette grown to hold it; `at` must be valid().
    media::Track& track(TrackAddress at);
    static bool valid(TrackAddress at) { return at.cylinder < max_cylinders && at.head < max_heads; }

    // The sector the controller finds for `id` on track `at` at `rate`, by
    // its index on the track, or the status of not finding it (02h, 04h).
    DiskStatus find(TrackAddress at, media::DataRate rate, SectorId id, size_t& index) const;
    // A format so would take tracks other than its own away (see
    // TrackFormat::double_step_reach).
    bool repitches(const TrackFormat& format) const;

private:
    void repitch(TrackAddress at, const TrackFormat& format);

    media::DisketteTracks tracks_;
    media::Track spare_;  // the buffers of the track the last format replaced
};

// A diskette with its write-protect tab set: reads pass through, writes and
// formats fail with 03h and change nothing.
class WriteProtected : public Diskette {
public:
    explicit WriteProtected(std::unique_ptr<Diskette> inner) : inner_(std::move(inner)) {}
    std::unique_ptr<Diskette> release() { return std::move(inner_); }

    bool write_protected() const override { return true; }
    DiskStatus format_track(TrackAddress, const TrackFormat&, std::span<const SectorId>) override {
        return DiskStatus::write_protected;
    }
    DiskStatus read_id(TrackAddress at, media::DataRate rate, SectorId& id) override {
        return inner_->read_id(at, rate, id);
    }
    DiskStatus read_sector(TrackAddress at, media::DataRate rate, SectorId id, std::span<uint8_t> data) override {
        return inner_->read_sector(at, rate, id, data);
    }
    DiskStatus write_sector(TrackAddress, media::DataRate, SectorId, std::span<const uint8_t>) override {
        return DiskStatus::write_protected;
    }
    DiskStatus verify_sector(TrackAddress at, media::DataRate rate, SectorId id) override {
        return inner_->verify_sector(at, rate, id);
    }
    std::string closing_note() const override { return inner_->closing_note(); }
    std::string host_fault() const override { return inner_->host_fault(); }
    std::string read_only_for_host() const override { return inner_->read_only_for_host(); }

private:
    std::unique_ptr<Diskette> inner_;
};

// The empty slot of a drive: not present, and every access times out as a
// drive without a diskette does.
class NoDiskette : public Diskette {
public:
    bool present() const override { return false; }
    bool write_protected() const override { return false; }
    DiskStatus format_track(TrackAddress, const TrackFormat&, std::span<const SectorId>) override {
        return DiskStatus::timeout;
    }
    DiskStatus read_id(TrackAddress, media::DataRate, SectorId&) override { return DiskStatus::timeout; }
    DiskStatus read_sector(TrackAddress, media::DataRate, SectorId, std::span<uint8_t>) override {
        return DiskStatus::timeout;
    }
    DiskStatus write_sector(TrackAddress, media::DataRate, SectorId, std::span<const uint8_t>) override {
        return DiskStatus::timeout;
    }
    DiskStatus verify_sector(TrackAddress, media::DataRate, SectorId) override { return DiskStatus::timeout; }
};

}  // namespace pc
