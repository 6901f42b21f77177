#include "platform/media/real_drive.hpp"

#include <iostream>

namespace pc {

std::unique_ptr<RealDrive> RealDrive::open(const std::string& path) {
    auto drive = std::make_unique<RealDrive>(LinuxFloppy::open(path));
    static bool told = false;
    if (const std::string limits = drive->limits(); !limits.empty() && !told) {
        told = true;
        std::cerr << "vellidor: " << path << ": " << limits << "\n";
    }
    return drive;
}

RealDrive::RealDrive(std::unique_ptr<LinuxFloppy> drive) : drive_(std::move(drive)) {}

std::string RealDrive::limits() const {
    if (drive_->raw_commands()) return {};
    return "the kernel's standard floppy interface lays down its own sector IDs (the track's cylinder and head, "
           "sectors 1 up in its own interleave) and fills every sector with F6h: a format's own IDs, interleave "
           "and fill byte are not honoured (a kernel built with raw floppy commands, FDRAWCMD, honours them)";
}

LinuxFloppy::State RealDrive::sense() const {
    bool changed = false;
    const LinuxFloppy::State state = drive_->sense(changed);
    if (changed) {
        ++changes_;
        change_pending_ = true;
    }
    return state;
}

bool RealDrive::present() const { return sense().present; }

bool RealDrive::write_protected() const {
    const LinuxFloppy::State state = sense();
    return state.present && !state.writable;
}

uint64_t RealDrive::changes_by_hand() const {
    sense();
    return changes_;
}

FloppyFormat RealDrive::format() const {
    const Geometry* g = mode_.media ? mode_.media : &geometry_1440k;  // the BIOS sets a mode at once
    return {g->cylinders, g->heads, g->sectors_per_track, mode_.rate, mode_.double_step, mode_.format_gap};
}

// As a BIOS does at the start of a call: no diskette times out (80h); the
// first call after the user changed the diskette answers 06h and does
// nothing, as the change line makes it.
DiskStatus RealDrive::begin(bool writing) {
    const LinuxFloppy::State state = sense();
    if (!state.present) return DiskStatus::timeout;
    if (change_pending_) {
        change_pending_ = false;
        return DiskStatus::media_changed;
    }
    if (writing && !state.writable) return DiskStatus::write_protected;
    return drive_->set_format(format());
}

// A call as a BIOS makes it: the drive's state first (begin), then the
// call; a failure says little (EIO), so the drive's state after it tells an
// emptied drive, a changed or protected diskette from a failure on the
// diskette. The kernel's own answer that no diskette is in or that it is
// protected lags behind the drive at times (its flags are those of its last
// look): a call the sensed drive contradicts is made once more, and a
// failure that persists is the controller's (20h), never a wait on the user.
template <typename Call>
DiskStatus RealDrive::call(bool writing, Call on_drive) {
    if (DiskStatus s = begin(writing); s != DiskStatus::ok) return s;
    auto contradicted = [](DiskStatus s) { return s == DiskStatus::timeout || s == DiskStatus::write_protected; };
    DiskStatus s = on_drive();
    for (int tries = 0; s != DiskStatus::ok; ++tries) {
        if (DiskStatus state = begin(writing); state != DiskStatus::ok) return state;
        if (!contradicted(s)) return s;
        if (tries == 1) return DiskStatus::controller_failure;
        s = on_drive();
    }
    return s;
}

bool RealDrive::lba(TrackAddress at, SectorId id, uint32_t& out) const {
    const FloppyFormat f = format();
    if (id.cylinder != at.cylinder || id.head != at.head || id.size_code != 2 || id.sector < 1 ||
        id.sector > f.sectors || at.cylinder >= f.cylinders || at.head >= f.heads)
        return false;
    out = (uint32_t(at.cylinder) * f.heads + at.head) * f.sectors + id.sector - 1U;
    return true;
}

DiskStatus RealDrive::format_track(TrackAddress at, std::span<const SectorId> ids, uint8_t fill,
                                   const Geometry*) {
    // A track cannot be unformatted by the kernel: a format that failed
    // before it reached the drive leaves the track as it was.
    if (ids.empty()) return DiskStatus::ok;
    const FloppyFormat f = format();
    if (at.cylinder >= f.cylinders || at.head >= f.heads) return call(true, [] { return DiskStatus::seek_failure; });
    return call(true, [&] {
        return drive_->raw_commands() ? drive_->format_track_raw(at.cylinder, at.head, ids, fill)
                                      : drive_->format_track(at.cylinder, at.head);
    });
}

DiskStatus RealDrive::read_sector(TrackAddress at, SectorId id, std::span<uint8_t> data) {
    uint32_t n = 0;
    if (!lba(at, id, n) || data.size() != 512) return call(false, [] { return DiskStatus::sector_not_found; });
    return call(false, [&] { return drive_->read(n, data); });
}

DiskStatus RealDrive::write_sector(TrackAddress at, SectorId id, std::span<const uint8_t> data) {
    uint32_t n = 0;
    if (!lba(at, id, n) || data.size() != 512) return call(true, [] { return DiskStatus::sector_not_found; });
    return call(true, [&] { return drive_->write(n, data); });
}

DiskStatus RealDrive::verify_sector(TrackAddress at, SectorId id) {
    uint8_t scratch[512];
    return read_sector(at, id, scratch);
}

}  // namespace pc
