#include "platform/bios/floppy.hpp"

#include "platform/bios/drive_types.hpp"
#include "platform/media/geometry.hpp"
#include "platform/base/errors.hpp"
#include "platform/media/open_diskette.hpp"

namespace pc {

ImageSeries ImageSeries::parse(const std::string& pattern) {
    ImageSeries series;
    auto bad = [&] {
        return ConfigError("bad series pattern '" + pattern +
                           "': one %d or %0Nd (N 1-9) for the number, %% for a percent sign");
    };
    for (size_t i = 0; i < pattern.size(); ++i) {
        std::string& text = series.numbered ? series.after : series.before;
        if (pattern[i] != '%') {
            text += pattern[i];
            continue;
        }
        if (i + 1 < pattern.size() && pattern[i + 1] == '%') {
            text += '%';
            ++i;
            continue;
        }
        unsigned width = 0;
        size_t at = i + 1;
        if (at + 2 < pattern.size() && pattern[at] == '0' && pattern[at + 1] >= '1' && pattern[at + 1] <= '9') {
            width = unsigned(pattern[at + 1] - '0');
            at += 2;
        }
        if (series.numbered || at >= pattern.size() || pattern[at] != 'd') throw bad();
        series.numbered = true;
        series.width = width;
        i = at;
    }
    return series;
}

std::string ImageSeries::name(unsigned number) const {
    if (!numbered) return before;
    std::string digits = std::to_string(number);
    if (digits.size() < width) digits.insert(0, width - digits.size(), '0');
    return before + digits + after;
}

std::optional<uint8_t> diskette_drive_named(std::string_view text) {
    const std::string_view letter = text.size() == 2 && text[1] == ':' ? text.substr(0, 1) : text;
    if (letter == "A" || letter == "a") return 0;
    if (letter == "B" || letter == "b") return 1;
    return std::nullopt;
}

namespace {

using media::DataRate;

// The byte budgets of a track are rounded to whole 512-byte sectors at the
// usual gaps: a double-density track (250 kbit/s at 300 rpm, or 300 kbit/s at
// 360 rpm) takes 10, a high-density 5 1/4 track (500 kbit/s at 360 rpm) 18, a
// high-density 3 1/2 track (500 kbit/s at 300 rpm) 21 (the DMF format), extra
// density 42.
size_t track_capacity_bytes(const DriveKind& kind, DataRate rate) {
    switch (rate) {
    case DataRate::k250:
    case DataRate::k300: return 10 * 512;
    case DataRate::k500: return (kind.five_inch() ? 18 : 21) * 512;
    case DataRate::k1000: return 42 * 512;
    }
    return 0;
}

// The rate a media type of this many sectors a track is recorded at.
DataRate rate_for(const DriveKind& kind, unsigned sectors_per_track) {
    if (sectors_per_track <= 10) return kind.double_density();
    if (sectors_per_track <= 21) return DataRate::k500;
    return DataRate::k1000;
}

std::unique_ptr<Diskette> nothing() { return std::make_unique<NoDiskette>(); }

}  // namespace

FloppyDrives::FloppyDrives(const std::array<FloppyConfig, 2>& config) : config_(config) {
    for (uint8_t drive = 0; drive < 2; ++drive) {
        const FloppyConfig& c = config_[drive];
        slots_[drive].fault_failures.assign(c.bad_tracks.size(), 0);
        slots_[drive].diskette = nothing();
        if (!c.fitted || c.image.empty()) {
            if (c.auto_type) throw ConfigError("auto: the drive's kind comes from a real drive, such as auto:/dev/fd0");
            continue;
        }
        insert(drive, open_diskette(c.image));
        if (c.auto_type) {
            const Diskette& d = *slots_[drive].diskette;
            if (!d.host_drive())
                throw ConfigError(c.image + ": auto: the drive's kind comes from a real drive, not an image");
            if (d.drive_type() == 0)
                throw ConfigError(c.image + ": the drive does not say its kind; give it (1.44m:" + c.image + ")");
            config_[drive].bios_type = d.drive_type();
        }
        if (c.write_protected) set_write_protect(drive, true);
    }
}

FloppyDrives::Busy::Busy(FloppyDrives& drives) : drives_(drives) { ++drives_.busy_; }

FloppyDrives::Busy::~Busy() {
    if (--drives_.busy_ == 0) drives_.retired_.clear();
}

uint64_t FloppyDrives::media_generation(uint8_t drive) const {
    if (drive > 1) return 0;
    return slots_[drive].generation + slots_[drive].diskette->changes_by_hand();
}

uint64_t FloppyDrives::media_generation_seen(uint8_t drive) const {
    if (drive > 1) return 0;
    return slots_[drive].generation + slots_[drive].diskette->changes_seen();
}

void FloppyDrives::set_mode(uint8_t drive, const MediaState& state) {
    slots_[drive].diskette->set_mode({state.media, state.double_step});
}

DriveParameters FloppyDrives::parameters(uint8_t drive) const {
    DriveParameters p;
    p.drive_count = fitted_count();
    if (drive > 1) {
        p.status = DiskStatus::bad_command;
        return p;
    }
    const FloppyConfig& c = config_[drive];
    if (c.answers_error) {
        p.status = DiskStatus::bad_command;
        return p;
    }
    // A drive that is not fitted answers as the AT BIOS does: success, with
    // every parameter 0 (drive type 0).
    if (!c.fitted) return p;
    p.drive_type = c.bios_type;
    if (const Geometry* g = drive_kind(c.bios_type).native) {
        p.max_cylinder = uint8_t(g->cylinders - 1);
        p.max_sector = g->sectors_per_track;
        p.max_head = uint8_t(g->heads - 1);
        p.parameter_table = layout::diskette_parameter_table;
    }
    return p;
}

// No such drive is a bad command; a drive that is not fitted, or holds no
// diskette, never becomes ready: time-out.
DiskStatus FloppyDrives::check_drive(uint8_t drive) {
    if (drive > 1) return DiskStatus::bad_command;
    Slot& slot = slots_[drive];
    if (!config_[drive].fitted || !slot.diskette->present()) return DiskStatus::timeout;
    // A diskette changed by hand at a real drive is a diskette change too:
    // the BIOS knows nothing of the new one.
    if (const uint64_t changes = slot.diskette->changes_by_hand(); changes != slot.hand_changes_known) {
        slot.hand_changes_known = changes;
        slot.state = {};
    }
    return DiskStatus::ok;
}

// The head cannot be stepped beyond the drive's last track: seek failure.
// Double-stepping, it moves two of the drive's tracks a cylinder.
DiskStatus FloppyDrives::check_seek(uint8_t drive, uint16_t cylinder, uint8_t head) const {
    if (head > 1) return DiskStatus::bad_command;
    const unsigned reach = drive_kind(config_[drive].bios_type).cylinders;
    if (cylinder >= reach || cylinder >= Diskette::max_cylinders) return DiskStatus::seek_failure;
    return DiskStatus::ok;
}

// A read, write or verify while the BIOS does not know the diskette finds
// its rate as the AT BIOS does: it tries each rate the drive records, the
// highest first, until the track under the head gives an ID, and keeps what
// it found until the diskette changes. No rate gives an ID: 02h, and the
// diskette stays unknown. A 1.2 MB drive double-steps a double-density
// diskette of 40 tracks; one that has tracks beyond them is an 80-track one
// (the BIOS looks for the cylinder the IDs name a few tracks in).
DiskStatus FloppyDrives::sense_media(uint8_t drive, TrackAddress at) {
    Slot& slot = slots_[drive];
    if (slot.state.established) return DiskStatus::ok;
    const DriveKind& kind = drive_kind(config_[drive].bios_type);
    DiskStatus status = DiskStatus::address_mark_not_found;
    for (DataRate rate : {DataRate::k500, DataRate::k300, DataRate::k250, DataRate::k1000}) {
        if (!kind.records(rate)) continue;
        SectorId id;
        status = slot.diskette->read_id(at, kind.media_rate(rate), id);
        if (status == DiskStatus::address_mark_not_found) continue;
        if (status != DiskStatus::ok) return status;
        const TrackAddress beyond{uint8_t(kind.cylinders / 2 + 1), 0};
        const bool double_step = kind.five_inch() && kind.cylinders >= 80 && rate == DataRate::k300 &&
                                 slot.diskette->read_id(beyond, kind.media_rate(rate), id) != DiskStatus::ok;
        slot.state = {true, rate, double_step, nullptr};
        return DiskStatus::ok;
    }
    return status;
}

// How the next format records: as INT 13h 17h/18h set the drive, or, for a
// diskette the BIOS does not know, at the drive's own rate.
FloppyDrives::MediaState FloppyDrives::format_state(uint8_t drive) const {
    const Slot& slot = slots_[drive];
    if (slot.state.established) return slot.state;
    MediaState state;
    state.rate = drive_kind(config_[drive].bios_type).native_rate;
    return state;
}

media::DataRate FloppyDrives::rate_of(uint8_t drive) const {
    return drive_kind(config_[drive].bios_type).media_rate(slots_[drive].state.rate);
}

DiskStatus FloppyDrives::reset(uint8_t drive) {
    // A reset of the controller; what the BIOS knows of the diskette stays.
    if (drive > 1) return DiskStatus::bad_command;
    const Busy busy(*this);
    return slots_[drive].diskette->reset();
}

namespace {
// The sectors of a request one after another, `one(id, i)` for each, up to
// the first that fails.
template <typename F>
SectorsDone one_by_one(std::span<const SectorId> ids, F one) {
    for (size_t i = 0; i < ids.size(); ++i)
        if (DiskStatus s = one(ids[i], i); s != DiskStatus::ok) return {s, i};
    return {DiskStatus::ok, ids.size()};
}
}  // namespace

Transfer FloppyDrives::transfer(uint8_t drive, Chs at, uint8_t count, uint8_t size_code, EachRequest each,
                                bool writes) {
    const Busy busy(*this);
    if (DiskStatus s = check_drive(drive); s != DiskStatus::ok) return {s, 0};
    if (count == 0 || size_code > 7) return {DiskStatus::bad_command, 0};
    if (DiskStatus s = check_seek(drive, at.cylinder, at.head); s != DiskStatus::ok) return {s, 0};
    Slot& slot = slots_[drive];
    const TrackAddress track{uint8_t(at.cylinder), at.head};
    const DiskStatus sensed = sense_media(drive, track);
    const DriveKind& kind = drive_kind(config_[drive].bios_type);
    if (slot.state.double_step && at.cylinder >= kind.cylinders / 2) return {DiskStatus::seek_failure, 0};
    spin_up(slot, writes);
    move_head(drive, at.cylinder, slot.state.double_step);
    ++slot.motion.transfers;
    slot.motion.sectors += count;
    if (sensed != DiskStatus::ok) return {sensed, 0};
    set_mode(drive, slot.state);
    // The IDs the controller looks for, R counting up from the first: none
    // past 255.
    std::array<SectorId, 255> ids;
    const size_t n = std::min<size_t>(count, 256U - at.sector);
    for (size_t i = 0; i < n; ++i) ids[i] = {uint8_t(at.cylinder), at.head, uint8_t(at.sector + i), size_code};
    const SectorsDone done = each(*slot.diskette, track, std::span(ids).first(n));
    if (done.status != DiskStatus::ok) return {done.status, uint8_t(done.sectors)};
    if (n < count) return {DiskStatus::sector_not_found, uint8_t(n)};
    return {DiskStatus::ok, count};
}

Transfer FloppyDrives::read(uint8_t drive, Chs at, uint8_t count, uint8_t size_code, std::span<uint8_t> buffer,
                            Caller caller) {
    return finish(drive, read_now(drive, at, count, size_code, buffer), caller);
}

Transfer FloppyDrives::write(uint8_t drive, Chs at, uint8_t count, uint8_t size_code,
                             std::span<const uint8_t> buffer, Caller caller) {
    return finish(drive, write_now(drive, at, count, size_code, buffer), caller);
}

Transfer FloppyDrives::verify(uint8_t drive, Chs at, uint8_t count, uint8_t size_code) {
    auto each = [&](Diskette& d, TrackAddress t, std::span<const SectorId> ids) {
        return one_by_one(ids, [&](SectorId id, size_t) { return d.verify_sector(t, rate_of(drive), id); });
    };
    return finish(drive, transfer(drive, at, count, size_code, each));
}

DiskStatus FloppyDrives::format_track(uint8_t drive, uint16_t cylinder, uint8_t head, std::span<const SectorId> ids,
                                      uint8_t gap, uint8_t fill) {
    return finish(drive, format_now(drive, cylinder, head, ids, gap, fill), true);
}

DiskStatus FloppyDrives::set_dasd_type(uint8_t drive, uint8_t type) {
    return finish(drive, set_dasd_type_now(drive, type));
}

DiskStatus FloppyDrives::set_media_type(uint8_t drive, uint16_t max_cylinder, uint8_t sectors_per_track) {
    return finish(drive, set_media_type_now(drive, max_cylinder, sectors_per_track));
}

Transfer FloppyDrives::read_now(uint8_t drive, Chs at, uint8_t count, uint8_t size_code, std::span<uint8_t> buffer) {
    if (buffer.size() < (size_t(count) << (7 + (size_code & 7)))) return {DiskStatus::dma_boundary, 0};
    auto each = [&](Diskette& d, TrackAddress t, std::span<const SectorId> ids) {
        return one_by_one(ids, [&](SectorId id, size_t i) {
            return d.read_sector(t, rate_of(drive), id, buffer.subspan(i * id.size_bytes(), id.size_bytes()));
        });
    };
    return transfer(drive, at, count, size_code, each);
}

Transfer FloppyDrives::write_now(uint8_t drive, Chs at, uint8_t count, uint8_t size_code,
                                 std::span<const uint8_t> buffer) {
    if (buffer.size() < (size_t(count) << (7 + (size_code & 7)))) return {DiskStatus::dma_boundary, 0};
    const Busy busy(*this);
    if (DiskStatus s = check_drive(drive); s != DiskStatus::ok) return {s, 0};
    if (slots_[drive].diskette->write_protected()) return {DiskStatus::write_protected, 0};
    // The diskette takes the request's sectors at once (an image stores
    // them as one change).
    auto each = [&](Diskette& d, TrackAddress track, std::span<const SectorId> ids) {
        return d.write_sectors(track, rate_of(drive), ids, buffer.first(ids.size() * ids[0].size_bytes()));
    };
    const Transfer t = transfer(drive, at, count, size_code, each, true);
    if (t.sectors > 0) changed(drive);
    return t;
}

DiskStatus FloppyDrives::format_now(uint8_t drive, uint16_t cylinder, uint8_t head, std::span<const SectorId> ids,
                                    uint8_t gap, uint8_t fill) {
    const Busy busy(*this);
    if (DiskStatus s = check_drive(drive); s != DiskStatus::ok) return s;
    if (DiskStatus s = check_seek(drive, cylinder, head); s != DiskStatus::ok) return s;
    Slot& slot = slots_[drive];
    const DriveKind& kind = drive_kind(config_[drive].bios_type);
    const MediaState state = format_state(drive);
    if (state.double_step && cylinder >= kind.cylinders / 2) return DiskStatus::seek_failure;
    spin_up(slot, true);
    move_head(drive, cylinder, state.double_step);
    if (slot.diskette->write_protected()) return DiskStatus::write_protected;
    ++slot.motion.tracks;  // from the next index hole round to it again, whatever the outcome

    const TrackAddress track{uint8_t(cylinder), head};
    const TrackFormat format{kind.media_rate(state.rate), kind.media_rpm(state.rate), gap, fill, state.media,
                             state.double_step ? uint8_t(kind.cylinders / 2) : uint8_t(0)};
    size_t bytes = 0;
    for (const SectorId& id : ids) bytes += id.size_bytes();
    // A track that does not take what the format writes, or a bad spot of
    // the surface: the format fails and leaves the track unformatted.
    DiskStatus failure = DiskStatus::ok;
    if (bytes > track_capacity_bytes(kind, state.rate)) failure = DiskStatus::media_type_not_found;
    for (size_t i = 0; failure == DiskStatus::ok && i < config_[drive].bad_tracks.size(); ++i) {
        const BadTrack& bad = config_[drive].bad_tracks[i];
        if (bad.cylinder != cylinder || bad.head != head) continue;
        if (bad.times != 0 && slot.fault_failures[i] >= bad.times) continue;
        ++slot.fault_failures[i];
        failure = DiskStatus::sector_not_found;
    }
    if (failure != DiskStatus::ok) {
        const DiskStatus erased = slot.diskette->format_track(track, format, {});
        if (erased == DiskStatus::ok) changed(drive);
        return erased == DiskStatus::controller_failure ? erased : failure;
    }
    set_mode(drive, state);
    DiskStatus s = slot.diskette->format_track(track, format, ids);
    if (s == DiskStatus::ok) changed(drive);
    return s;
}

DiskStatus FloppyDrives::set_dasd_type_now(uint8_t drive, uint8_t type) {
    const Busy busy(*this);
    if (DiskStatus s = check_drive(drive); s != DiskStatus::ok) return s;
    const uint8_t bios_type = config_[drive].bios_type;
    const DriveKind& kind = drive_kind(bios_type);
    const bool known = find_drive_kind(bios_type) != nullptr;
    MediaState state;
    switch (type) {
    case 1:  // 320/360 KB diskette in a 360 KB drive
        if (known && bios_type != 1) return DiskStatus::bad_command;
        state = {true, kind.double_density(), false, &geometry_360k};
        break;
    case 2:  // 320/360 KB diskette in a 1.2 MB drive: double-stepped. A 360 KB
             // drive takes it as its own kind of diskette.
        if (known && bios_type != 1 && bios_type != 2) return DiskStatus::bad_command;
        state = {true, kind.double_density(), bios_type == 2, &geometry_360k};
        break;
    case 3:  // 1.2 MB diskette in a 1.2 MB drive
        if (known && bios_type != 2) return DiskStatus::bad_command;
        state = {true, DataRate::k500, false, &geometry_1200k};
        break;
    case 4:  // 720 KB diskette in a 720 KB (or 1.44 MB, 2.88 MB) drive
        if (known && bios_type < 3) return DiskStatus::bad_command;
        state = {true, kind.double_density(), false, &geometry_720k};
        break;
    default: return DiskStatus::bad_command;
    }
    slots_[drive].state = state;
    return refused(drive, *state.media);
}

// A drive that formats only the kinds it lists answers 0Ch for another,
// set for it all the same: the calls that follow find none of its tracks on
// the diskette in the drive, so a format refused changes nothing there.
DiskStatus FloppyDrives::refused(uint8_t drive, const Geometry& media) {
    return slots_[drive].diskette->format_refusal(media).empty() ? DiskStatus::ok : DiskStatus::media_type_not_found;
}

DiskStatus FloppyDrives::set_media_type_now(uint8_t drive, uint16_t max_cylinder, uint8_t sectors_per_track) {
    const Busy busy(*this);
    if (DiskStatus s = check_drive(drive); s != DiskStatus::ok) return s;
    const DriveKind& kind = drive_kind(config_[drive].bios_type);
    const Geometry* g = find_geometry(max_cylinder + 1U, 2, sectors_per_track);
    if (!g) return DiskStatus::media_type_not_found;
    const DataRate rate = rate_for(kind, sectors_per_track);
    // A 1.2 MB drive double-steps a 40-track diskette; otherwise the drive
    // must reach every cylinder itself.
    const bool double_step = kind.five_inch() && kind.cylinders > 2 * g->cylinders && rate == kind.double_density();
    const unsigned reach = double_step ? kind.cylinders / 2U : kind.cylinders;
    if (!kind.records(rate) || g->cylinders > reach || size_t(sectors_per_track) * 512 > track_capacity_bytes(kind, rate))
        return DiskStatus::media_type_not_found;
    slots_[drive].state = {true, rate, double_step, g};
    return refused(drive, *g);
}

// A diskette leaves the drive: what its user must know is kept for the end
// of the run.
void FloppyDrives::take_out(Slot& slot) {
    if (!slot.diskette) return;
    if (std::string note = slot.diskette->closing_note(); !note.empty()) notes_.push_back(std::move(note));
    writes_failed_ |= !slot.diskette->host_fault().empty();
}

void FloppyDrives::insert(uint8_t drive, std::unique_ptr<Diskette> diskette) {
    Slot& slot = slots_[drive & 1];
    take_out(slot);
    // The generation keeps growing over the changes a real drive counted.
    if (slot.diskette) slot.generation += slot.diskette->changes_by_hand();
    if (busy_ > 0) retired_.push_back(std::move(slot.diskette));
    slot.diskette = diskette ? std::move(diskette) : nothing();
    slot.state = {};  // a diskette change: the BIOS knows nothing of the new one
    slot.tab = nullptr;
    slot.hand_changes_known = 0;
    slot.turning = false;
    changed(drive & 1);
}

void FloppyDrives::eject(uint8_t drive) { insert(drive, nullptr); }

std::vector<std::string> FloppyDrives::closing_notes() const {
    std::vector<std::string> notes = notes_;
    for (const Slot& slot : slots_)
        if (std::string note = slot.diskette->closing_note(); !note.empty()) notes.push_back(std::move(note));
    return notes;
}

bool FloppyDrives::host_writes_failed() const {
    bool failed = writes_failed_;
    for (const Slot& slot : slots_) failed |= !slot.diskette->host_fault().empty();
    return failed;
}

void FloppyDrives::set_write_protect(uint8_t drive, bool on) {
    Slot& slot = slots_[drive & 1];
    if (!slot.diskette->present() || slot.diskette->host_drive()) return;  // a real diskette has its own tab
    if (on && !slot.tab) {
        auto wrapper = std::make_unique<WriteProtected>(std::move(slot.diskette));
        slot.tab = wrapper.get();
        slot.diskette = std::move(wrapper);
    }
    if (!on && slot.tab) {
        slot.diskette = slot.tab->release();
        slot.tab = nullptr;
    }
    changed(drive & 1);
}

void FloppyDrives::move_head(uint8_t drive, uint16_t cylinder, bool double_step) {
    Slot& slot = slots_[drive];
    const unsigned track = double_step ? 2U * cylinder : cylinder;
    if (track == slot.head_track) return;
    slot.motion.steps += track > slot.head_track ? track - slot.head_track : slot.head_track - track;
    ++slot.motion.seeks;
    slot.head_track = track;
}

namespace {
uint64_t revolution_us(unsigned rpm) { return 60'000'000 / uint64_t(rpm ? rpm : 300); }
}  // namespace

// The BIOS turns the motor on for a call that finds it off, and waits for
// it to come up to speed (byte 10) before a write or a format alone: a read
// or verify goes on at once, the controller finding the sectors as they
// come, and the motor then turns on.
void FloppyDrives::spin_up(Slot& slot, bool writes) {
    if (slot.turning) return;
    slot.turning = true;
    slot.motion.motor_start = writes;
    slot.phase_us = 0;  // the index passes as it turns on
}

DriveMotion FloppyDrives::take_motion(uint8_t drive) {
    if (drive > 1) return {};
    Slot& slot = slots_[drive];
    DriveMotion motion = slot.motion;
    slot.motion = {};
    motion.phase_us = slot.phase_us;
    if (slot.diskette->own_timing()) return {};  // the drive has taken its own time already
    const DriveKind& kind = drive_kind(config_[drive].bios_type);
    motion.rpm = kind.rpm;
    // Steps are timed by the controller's clock, which runs with the rate.
    switch (format_state(drive).rate) {
    case DataRate::k250: motion.step_scale_percent = 200; break;
    case DataRate::k300: motion.step_scale_percent = 167; break;
    case DataRate::k500: motion.step_scale_percent = 100; break;
    case DataRate::k1000: motion.step_scale_percent = 50; break;
    }
    return motion;
}

std::chrono::microseconds FloppyDrives::take_time(uint8_t drive, uint8_t step_rate_byte, uint8_t settle_ms,
                                                  uint8_t sectors_per_track, uint8_t motor_start_eighths) {
    const DriveMotion motion = take_motion(drive);
    const std::chrono::microseconds time =
        drive_time(motion, step_rate_byte, settle_ms, sectors_per_track, motor_start_eighths);
    if (drive <= 1) slots_[drive].phase_us = (motion.phase_us + uint64_t(time.count())) % revolution_us(motion.rpm);
    return time;
}

std::chrono::microseconds drive_time(const DriveMotion& motion, uint8_t step_rate_byte, uint8_t settle_ms,
                                     uint8_t sectors_per_track, uint8_t motor_start_eighths) {
    const uint64_t step_us = uint64_t(16 - (step_rate_byte >> 4)) * 1000 * motion.step_scale_percent / 100;
    const uint64_t revolution = revolution_us(motion.rpm);
    const uint64_t per_track = sectors_per_track ? sectors_per_track : 1;
    uint64_t us = motion.motor_start ? uint64_t(motor_start_eighths) * 125000 : 0;
    us += motion.steps * step_us + uint64_t(motion.seeks) * settle_ms * 1000;
    if (motion.tracks > 0) {
        // The controller begins a format at the index hole: the next one to
        // pass, then each track a revolution, each after it the one missed.
        us += revolution - (motion.phase_us + us) % revolution;
        us += (2 * uint64_t(motion.tracks) - 1) * revolution;
    }
    us += motion.transfers * revolution / 2 + uint64_t(motion.sectors) * revolution / per_track;
    return std::chrono::microseconds(us);
}

bool FloppyDrives::note_result(DiskStatus status) {
    const uint64_t keys = keyboard_ ? keyboard_->reads() : 0;
    if (keys != keys_at_failure_) waits_ = 0;  // a key read since: the user has acted
    if (status != DiskStatus::timeout && status != DiskStatus::write_protected) {
        waits_ = 0;
        return false;
    }
    keys_at_failure_ = keys;
    return ++waits_ >= 2;
}

void FloppyDrives::connect(const Memory& memory, const Keyboard& keyboard, DriveHost& host, DriveSpeed speed) {
    memory_ = &memory;
    keyboard_ = &keyboard;
    keys_at_failure_ = keyboard.reads();
    host_ = &host;
    speed_ = speed;
}

DiskStatus FloppyDrives::finish(uint8_t drive, DiskStatus status, bool format, Caller caller) {
    if (!host_) return status;
    switch (speed_) {
    case DriveSpeed::instant:
        take_motion(drive);
        break;
    case DriveSpeed::fast:
        take_motion(drive);
        if (format) host_->show_progress();
        break;
    case DriveSpeed::real: {
        const Memory& m = *memory_;
        if (const auto time = take_time(drive, m.diskette_parameter(0), m.diskette_parameter(9),
                                        m.diskette_parameter(4), m.diskette_parameter(10));
            time.count() > 0)
            host_->elapse(time);
        break;
    }
    }
    if (caller == Caller::program && note_result(status)) {
        host_->drive_wait(drive, status);
        note_user_acted();  // the program sees the new state before the next wait
    }
    return status;
}

}  // namespace pc
