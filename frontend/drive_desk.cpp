#include "frontend/drive_desk.hpp"

#include <filesystem>
#include <limits>

#include "platform/host_port.hpp"
#include "platform/media/media_error.hpp"
#include "platform/media/open_diskette.hpp"

namespace frontend {

namespace {
std::string drive_name(uint8_t drive) { return std::string(1, char('A' + drive)) + ":"; }

// One file, however its name is written.
std::filesystem::path same_file(const std::string& image) {
    std::error_code error;
    std::filesystem::path path = std::filesystem::absolute(image, error);
    return (error ? std::filesystem::path(image) : path).lexically_normal();
}
}  // namespace

DriveDesk::Drive& DriveDesk::at(const pc::HostPort& port, uint8_t drive) {
    if (!started_) {
        started_ = true;
        for (size_t d = 0; d < 2; ++d) {
            const pc::FloppyConfig& config = port.drive_config(uint8_t(d));
            Drive& here = drives_[d];
            here.image = config.image;
            here.in = !config.image.empty();
            if (!config.series.empty()) here.series = pc::ImageSeries::parse(config.series);
            here.number = config.series_number;
            if (here.in) tabs_[same_file(config.image)] = config.write_protected;
        }
    }
    if (drive > 1 || !port.drive_config(drive).fitted)
        throw pc::ConfigError("no drive " + drive_name(drive & 1) + " is fitted");
    return drives_[drive];
}

void DriveDesk::insert(pc::HostPort& port, uint8_t drive, const std::string& image) {
    Drive& here = at(port, drive);
    const std::filesystem::path file = same_file(image);
    const uint8_t other = uint8_t(1 - drive);
    // One diskette cannot be in two drives: two writers would spoil its file.
    if (drives_[other].in && port.drive_config(other).fitted && same_file(drives_[other].image) == file)
        throw pc::ConfigError(image + " is in drive " + drive_name(other));
    auto diskette = pc::open_diskette(image);
    port.insert(drive, std::move(diskette));
    if (tabs_[file]) port.set_write_protect(drive, true);
    here.image = image;
    here.in = true;
}

void DriveDesk::eject(pc::HostPort& port, uint8_t drive) {
    at(port, drive).in = false;
    port.eject(drive);
}

void DriveDesk::insert_again(pc::HostPort& port, uint8_t drive) {
    const std::string image = at(port, drive).image;
    if (image.empty()) return;  // nothing was ever in it
    if (port.diskette(drive).present()) eject(port, drive);
    insert(port, drive, image);
}

void DriveDesk::next(pc::HostPort& port, uint8_t drive) {
    Drive& here = at(port, drive);
    if (!here.series.numbered) return insert_again(port, drive);
    // The number moves on even when that image cannot go in: the next press
    // tries the one after it.
    if (here.number < std::numeric_limits<unsigned>::max()) ++here.number;
    insert(port, drive, here.series.name(here.number));
}

void DriveDesk::protect(pc::HostPort& port, uint8_t drive, bool on) {
    Drive& here = at(port, drive);
    if (port.real_drive(drive))
        throw pc::ConfigError("drive " + drive_name(drive) + " is a real drive: the diskette's own tab protects it");
    if (!port.diskette(drive).present()) return;
    port.set_write_protect(drive, on);
    if (here.in) tabs_[same_file(here.image)] = on;
}

void DriveDesk::toggle_protect(pc::HostPort& port, uint8_t drive) {
    at(port, drive);
    protect(port, drive, !port.diskette(drive).write_protected());
}

std::string DriveDesk::image_in(const pc::HostPort& port, uint8_t drive) {
    if (drive > 1 || !port.drive_config(drive).fitted || !port.diskette(drive).present()) return "";
    const Drive& here = at(port, drive);
    return here.in ? here.image : "";
}

std::string DriveDesk::note(const pc::HostPort& port) {
    std::string text;
    for (uint8_t d = 0; d < 2; ++d) {
        if (!port.drive_config(d).fitted) continue;
        const Drive& here = at(port, d);
        const pc::Diskette& diskette = port.diskette(d);
        if (!text.empty()) text += "   ";
        text += drive_name(d) + " ";
        if (!diskette.present()) {
            text += "empty";
            continue;
        }
        text += here.in ? std::filesystem::path(here.image).filename().string() : std::string("diskette");
        if (diskette.write_protected()) text += ", protected";
        if (const std::string fault = diskette.host_fault(); !fault.empty()) text += ", " + fault;
    }
    return text;
}

}  // namespace frontend
