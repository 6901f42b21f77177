#include "frontend/drive_desk.hpp"

#include <sys/stat.h>

#include <filesystem>
#include <limits>
#include <optional>
#include <vector>

#include "platform/base/errors.hpp"
#include "platform/config.hpp"
#include "platform/host_port.hpp"

namespace frontend {

namespace {
std::string drive_name(uint8_t drive) { return std::string(1, char('A' + drive)) + ":"; }

// The host file a path reaches, through any links: its device and inode; for
// a file that does not exist yet (a blank diskette, made by its first
// format), its directory's and its name. None when neither can be found.
struct FileId {
    dev_t device;
    ino_t inode;
    std::string name;
    bool operator==(const FileId&) const = default;
};

std::optional<FileId> file_id(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) return FileId{st.st_dev, st.st_ino, {}};
    std::filesystem::path where(path);
    std::filesystem::path parent = where.parent_path();
    if (parent.empty()) parent = ".";
    if (::stat(parent.c_str(), &st) != 0) return std::nullopt;
    return FileId{st.st_dev, st.st_ino, where.filename().string()};
}

// The disk image files of C: to Z: (paths that are regular files).
std::vector<std::pair<int, std::string>> disk_images(const std::array<std::string, 26>& host_directories) {
    std::vector<std::pair<int, std::string>> images;
    for (size_t d = 2; d < host_directories.size(); ++d) {
        const std::string& path = host_directories[d];
        struct stat st {};
        if (!path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) images.emplace_back(int(d), path);
    }
    return images;
}

// The key of a diskette's write-protect tab: its file, under any name or
// link; the path as written where the file cannot be found at all.
std::string tab_key(const std::string& image) {
    const std::optional<FileId> id = file_id(image);
    if (!id) return image;
    return std::to_string(id->device) + ":" + std::to_string(id->inode) + "/" + id->name;
}
}  // namespace

void check_one_file_a_drive(const pc::MachineConfig& config) {
    std::vector<std::pair<int, std::string>> files;
    for (size_t d = 0; d < 2; ++d)
        if (config.floppies[d].fitted && !config.floppies[d].image.empty())
            files.emplace_back(int(d), config.floppies[d].image);
    for (auto& image : disk_images(config.host_directories)) files.push_back(std::move(image));
    std::vector<std::optional<FileId>> ids;
    for (const auto& [drive, path] : files) ids.push_back(file_id(path));
    for (size_t i = 0; i < files.size(); ++i)
        for (size_t j = 0; j < i; ++j)
            if (ids[i] && ids[i] == ids[j])
                throw pc::ConfigError(files[i].second + " (drive " + drive_name(uint8_t(files[i].first)) +
                                      ") is the file of drive " + drive_name(uint8_t(files[j].first)) +
                                      " as well: two drives must not write one file");
}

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
            if (here.in) tabs_[tab_key(config.image)] = config.write_protected;
        }
    }
    if (drive > 1 || !port.drive_config(drive).fitted)
        throw pc::ConfigError("no drive " + drive_name(drive & 1) + " is fitted");
    return drives_[drive];
}

void DriveDesk::insert(pc::HostPort& port, uint8_t drive, const std::string& image) {
    Drive& here = at(port, drive);
    const uint8_t other = uint8_t(1 - drive);
    // One file cannot be two drives: two writers would spoil it.
    if (const std::optional<FileId> id = file_id(image)) {
        if (drives_[other].in && port.drive_config(other).fitted && file_id(drives_[other].image) == id)
            throw pc::ConfigError(image + " is in drive " + drive_name(other));
        for (const auto& [letter, path] : disk_images(port.host_directories()))
            if (file_id(path) == id) throw pc::ConfigError(image + " is the disk image of drive " + drive_name(uint8_t(letter)));
    }
    port.insert(drive, image);
    if (tabs_[tab_key(image)]) port.set_write_protect(drive, true);
    here.image = image;
    here.in = true;
}

void DriveDesk::insert_file(pc::HostPort& port, uint8_t drive, const std::string& path) {
    std::error_code error;
    if (!std::filesystem::exists(std::filesystem::symlink_status(path, error)) && !pc::HostPort::image_file_name(path))
        throw pc::ConfigError(path + ": no such file (a new image needs a name such as disk.img)");
    insert(port, drive, path);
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
    if (const std::string why = port.diskette(drive).read_only_for_host(); !on && !why.empty())
        throw pc::ConfigError(drive_name(drive) + " stays protected: " + why);
    port.set_write_protect(drive, on);
    if (here.in) tabs_[tab_key(here.image)] = on;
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
        if (!diskette.read_only_for_host().empty()) text += ", read-only for you";
        else if (diskette.write_protected()) text += ", protected";
        if (const std::string fault = diskette.host_fault(); !fault.empty()) text += ", " + fault;
    }
    return text;
}

}  // namespace frontend
