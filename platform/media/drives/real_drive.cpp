#include "platform/media/drives/real_drive.hpp"

#include <cstdio>

namespace pc {

std::unique_ptr<RealDrive> RealDrive::open(const std::string& path) {
    auto drive = std::make_unique<RealDrive>(LinuxFloppy::open(path));
    static bool told = false;
    if (const std::string limits = drive->limits(); !limits.empty() && !told) {
        told = true;
        std::fprintf(stderr, "vellidor: %s: %s\n", path.c_str(), limits.c_str());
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
        rate_.reset();  // another diskette, of whatever rate
        id_track_.reset();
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

FloppyFormat RealDrive::format_for(media::DataRate rate, const Geometry* geometry, bool double_step) const {
    const uint8_t kind = drive_->cmos_type();
    const bool five_inch = kind == 1 || kind == 2;
    if (!geometry) {
        switch (rate) {
        case media::DataRate::k250:
        case media::DataRate::k300: geometry = five_inch ? &geometry_360k : &geometry_720k; break;
        case media::DataRate::k500: geometry = five_inch ? &geometry_1200k : &geometry_1440k; break;
        case media::DataRate::k1000: geometry = find_geometry(80, 2, 36); break;
        }
    }
    // A 1.2 MB drive turns at 360 rpm: a double-density diskette's track
    // (250 kbit/s at 300 rpm) is 300 kbit/s to its controller.
    const media::DataRate controller = kind == 2 && rate == media::DataRate::k250 ? media::DataRate::k300 : rate;
    return {geometry->cylinders, geometry->heads, geometry->sectors_per_track, controller, double_step, format_gap_};
}

// As a BIOS does at the start of a call: no diskette times out (80h); the
// first call after the user changed the diskette answers 06h and does
// nothing, as the change line makes it.
DiskStatus RealDrive::begin(bool writing, const FloppyFormat& format) {
    const LinuxFloppy::State state = sense();
    if (!state.present) return DiskStatus::timeout;
    if (change_pending_) {
        change_pending_ = false;
        return DiskStatus::media_changed;
    }
    if (writing && !state.writable) return DiskStatus::write_protected;
    return drive_->set_format(format);
}

// A call as a BIOS makes it: the drive's state first (begin), then the
// call; a failure says little (EIO), so the drive's state after it tells an
// emptied drive, a changed or protected diskette from a failure on the
// diskette. The kernel's own answer that no diskette is in or that it is
// protected lags behind the drive at times (its flags are those of its last
// look): a call the sensed drive contradicts is made once more, and a
// failure that persists is the controller's (20h), never a wait on the user.
template <typename Call>
DiskStatus RealDrive::call(bool writing, const FloppyFormat& format, Call on_drive) {
    if (DiskStatus s = begin(writing, format); s != DiskStatus::ok) return s;
    auto contradicted = [](DiskStatus s) { return s == DiskStatus::timeout || s == DiskStatus::write_protected; };
    DiskStatus s = on_drive();
    for (int tries = 0; s != DiskStatus::ok; ++tries) {
        if (DiskStatus state = begin(writing, format); state != DiskStatus::ok) return state;
        if (!contradicted(s)) return s;
        if (tries == 1) return DiskStatus::controller_failure;
        s = on_drive();
    }
    return s;
}

bool RealDrive::lba(const FloppyFormat& f, TrackAddress at, SectorId id, uint32_t& out) {
    if (id.cylinder != at.cylinder || id.head != at.head || id.size_code != 2 || id.sector < 1 ||
        id.sector > f.sectors || at.cylinder >= f.cylinders || at.head >= f.heads)
        return false;
    out = (uint32_t(at.cylinder) * f.heads + at.head) * f.sectors + id.sector - 1U;
    return true;
}

DiskStatus RealDrive::format_track(TrackAddress at, const TrackFormat& format, std::span<const SectorId> ids) {
    // A track cannot be unformatted by the kernel: a format that failed
    // before it reached the drive leaves the track as it was.
    if (ids.empty()) return DiskStatus::ok;
    format_gap_ = format.gap3;
    const FloppyFormat f =
        format_for(format.rate, format.media ? format.media : mode_.media, format.double_step_reach != 0);
    if (at.cylinder >= f.cylinders || at.head >= f.heads)
        return call(true, f, [] { return DiskStatus::seek_failure; });
    const DiskStatus s = call(true, f, [&] {
        return drive_->raw_commands() ? drive_->format_track_raw(at.cylinder, at.head, ids, format.fill)
                                      : drive_->format_track(at.cylinder, at.head);
    });
    if (s == DiskStatus::ok) rate_ = format.rate;
    return s;
}

// While the BIOS senses the diskette's rate, it is of no known kind yet:
// the usual geometry of the rate, single-stepped.
DiskStatus RealDrive::read_id(TrackAddress at, media::DataRate rate, SectorId& id) {
    const FloppyFormat f = format_for(rate, nullptr, false);
    const SectorId standard{at.cylinder, at.head, 1, 2};
    const std::pair<uint8_t, uint8_t> track{at.cylinder, at.head};
    DiskStatus s = DiskStatus::ok;
    if (rate_ && *rate_ != rate) {
        s = call(false, f, [] { return DiskStatus::address_mark_not_found; });
    } else if (!(rate_ && id_track_ == track)) {
        uint8_t first[512];
        uint32_t n = 0;
        s = lba(f, at, standard, n) ? call(false, f, [&] { return drive_->read(n, first); })
                                    : call(false, f, [] { return DiskStatus::sector_not_found; });
    } else {
        s = call(false, f, [] { return DiskStatus::ok; });  // the drive's state still tells
    }
    if (s == DiskStatus::ok) {
        id = standard;
        rate_ = rate;
        id_track_ = track;
    }
    // Nothing readable at that rate: no ID either, as far as this interface tells.
    return s == DiskStatus::crc_error || s == DiskStatus::sector_not_found ? DiskStatus::address_mark_not_found : s;
}

DiskStatus RealDrive::read_sector(TrackAddress at, media::DataRate rate, SectorId id, std::span<uint8_t> data) {
    const FloppyFormat f = format_for(rate, mode_.media, mode_.double_step);
    uint32_t n = 0;
    if (rate_ && *rate_ != rate) return call(false, f, [] { return DiskStatus::address_mark_not_found; });
    if (!lba(f, at, id, n) || data.size() != 512) return call(false, f, [] { return DiskStatus::sector_not_found; });
    const DiskStatus s = call(false, f, [&] { return drive_->read(n, data); });
    if (s == DiskStatus::ok) rate_ = rate;
    return s;
}

DiskStatus RealDrive::write_sector(TrackAddress at, media::DataRate rate, SectorId id,
                                   std::span<const uint8_t> data) {
    const FloppyFormat f = format_for(rate, mode_.media, mode_.double_step);
    uint32_t n = 0;
    if (rate_ && *rate_ != rate) return call(true, f, [] { return DiskStatus::address_mark_not_found; });
    if (!lba(f, at, id, n) || data.size() != 512) return call(true, f, [] { return DiskStatus::sector_not_found; });
    return call(true, f, [&] { return drive_->write(n, data); });
}

DiskStatus RealDrive::verify_sector(TrackAddress at, media::DataRate rate, SectorId id) {
    uint8_t scratch[512];
    return read_sector(at, rate, id, scratch);
}

}  // namespace pc
