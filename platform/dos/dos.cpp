#include "platform/dos/dos.hpp"

#include <algorithm>

#include "platform/dos/fat_volume.hpp"
#include "platform/base/machine_stop.hpp"
#include "platform/base/errors.hpp"

namespace pc {

Dos::Dos(Memory& memory, Vga& vga, Keyboard& keyboard)
    : memory_(memory), vga_(vga), keyboard_(keyboard) {}

void Dos::mount(int drive, std::unique_ptr<Volume> volume) {
    volumes_[size_t(drive)] = std::move(volume);
    ++changes_;  // searches list their directories again
    known_[size_t(drive)] = true;
}

Volume* Dos::volume(int drive) const {
    return drive >= 0 && drive < drive_count ? volumes_[size_t(drive)].get() : nullptr;
}

void Dos::load_program(const std::vector<std::string>& environment,
                       const std::string& program_path) {
    // Environment block: NAME=value strings, an empty string, then (DOS 3+)
    // a word count of 1 and the program's full path.
    const uint32_t base = uint32_t(layout::environment_segment) << 4;
    const uint32_t limit = uint32_t(layout::environment_paragraphs) * 16;
    uint32_t at = 0;
    auto put = [&](uint8_t byte) {
        if (at >= limit) throw ConfigError("the DOS environment does not fit its 8 KB block");
        memory_.write8(base + at++, byte);
    };
    for (const std::string& entry : environment) {
        for (unsigned char c : entry) put(c);
        put(0);
    }
    put(0);
    put(1);
    put(0);
    for (unsigned char c : program_path) put(c);
    put(0);

    // PSP: INT 20h at 0, the environment segment at 2Ch, an empty command
    // tail at 80h (the program takes nothing from its command line).
    const FarPtr psp{layout::psp_segment, 0};
    memory_.write8(psp.linear(), 0xCD);
    memory_.write8(psp.linear() + 1, 0x20);
    memory_.write16(psp.linear() + 0x2C, layout::environment_segment);
    memory_.write8(psp.linear() + 0x80, 0);
    memory_.write8(psp.linear() + 0x81, 0x0D);
}

void Dos::character_output(uint8_t character) { vga_.teletype(character, 0x07); }

uint8_t Dos::direct_console_input() {
    if (pending_scan_ >= 0) {
        uint8_t scan = uint8_t(pending_scan_);
        pending_scan_ = -1;
        return scan;
    }
    KeyStroke key = keyboard_.read();
    if (key.ascii == 0) {
        pending_scan_ = key.scan;
        return 0;
    }
    return key.ascii;
}

uint8_t Dos::select_disk(uint8_t drive) {
    if (drive_exists(drive)) current_drive_ = drive;
    return drive_count;
}

Result<DosPath> Dos::resolve(const std::string& path) const {
    return resolve_dos_path(path, current_drive_, [this](int drive) -> const std::string& {
        return directories_[size_t(drive)];
    });
}

DosError Dos::set_current_directory(const std::string& path) {
    auto resolved = resolve(path);
    if (!resolved) return resolved.error();
    Volume* v = volume(resolved->drive);
    if (!v) return DosError::path_not_found;
    // DOS keeps a current directory of at most 63 characters (64 bytes with
    // the zero, as function 47h returns it); a longer one is refused.
    std::string text = resolved->text();
    if (text.size() > max_directory_length) return DosError::path_not_found;
    if (DosError e = v->find_directory(resolved->components); e != DosError::none) return e;
    directories_[size_t(resolved->drive)] = std::move(text);
    return DosError::none;
}

void Dos::attach_diskettes(FloppyDrives& drives) {
    for (uint8_t d = 0; d < 2; ++d)
        if (drive_exists(d)) mount_fat(d, std::make_unique<DisketteDevice>(drives, d, &diskette_watcher_));
}

void Dos::mount_fat(int drive, std::unique_ptr<SectorDevice> device) {
    mount(drive, std::make_unique<FatVolume>(
                     std::move(device), [this, drive](const DiskFault& f) { return critical_error(drive, f); },
                     [this] { return now(); }));
}

Dos::FreeSpace Dos::free_space(uint8_t drive) {
    Volume* v = volume(drive == 0 ? current_drive_ : drive - 1);
    FreeSpace out;
    if (!v) return out;
    auto space = v->free_space();
    if (!space) return out;
    out.sectors_per_cluster = space->sectors_per_cluster;
    out.free_clusters = space->free_clusters;
    out.bytes_per_sector = space->bytes_per_sector;
    out.total_clusters = space->total_clusters;
    return out;
}

DosError Dos::delete_file(const std::string& path) {
    auto where = file_path(path);
    if (!where) return where.error();
    ++changes_;
    return where->first->delete_file(where->second);
}

Result<uint8_t> Dos::get_attributes(const std::string& path) {
    auto where = file_path(path);
    if (!where) return where.error();
    return where->first->get_attributes(where->second);
}

DosError Dos::set_attributes(const std::string& path, uint16_t attributes) {
    if (attributes > 0xFF) return DosError::access_denied;
    auto where = file_path(path);
    if (!where) return where.error();
    ++changes_;
    return where->first->set_attributes(where->second, uint8_t(attributes));
}

namespace {

namespace attr = file_attribute;

// The find rules of DOS for one entry and the attributes asked for.
bool found_by(uint8_t entry, uint8_t asked) {
    if (entry & attr::volume_label) return asked == attr::volume_label;
    if (asked == attr::volume_label) return false;
    return (entry & (attr::hidden | attr::system | attr::directory) & ~asked) == 0;
}

// The DTA fields (see dos.hpp).
namespace dta {
constexpr uint16_t drive = 0x00, pattern = 0x01, asked = 0x0C, next = 0x0D, slot = 0x0F, number = 0x11,
                   attributes = 0x15, time = 0x16, date = 0x18, size = 0x1A, name = 0x1E;
constexpr uint16_t name_bytes = 13;
}  // namespace dta

}  // namespace

DosError Dos::find_first(const std::string& path, uint16_t attributes) {
    // The directory part names where to look; the last part is the pattern.
    const size_t cut = path.find_last_of("\\/");
    const bool drive_only = cut == std::string::npos && path.size() >= 2 && path[1] == ':';
    const size_t split = cut != std::string::npos ? cut + 1 : drive_only ? 2 : 0;
    // "C:IO.SYS" and "IO.SYS" look in the current directory ("C:." and ".").
    const std::string directory = cut != std::string::npos ? path.substr(0, split) : path.substr(0, split) + ".";
    const std::string pattern = path.substr(split);
    auto resolved = resolve(directory);
    if (!resolved || !volume(resolved->drive)) return DosError::path_not_found;
    const std::string fcb = fcb_pattern(pattern);
    if (fcb.empty()) return DosError::file_not_found;

    const size_t slot = searches_made_ % search_count;
    searches_[slot] = {++searches_made_, resolved->drive, std::move(resolved->components)};
    const uint32_t base = dta_.linear();
    memory_.write8(base + dta::drive, uint8_t(searches_[slot].drive + 1));
    for (uint16_t i = 0; i < 11; ++i) memory_.write8(base + dta::pattern + i, uint8_t(fcb[i]));
    memory_.write8(base + dta::asked, uint8_t(attributes));
    memory_.write16(base + dta::slot, uint16_t(slot));
    memory_.write16(base + dta::number, uint16_t(searches_[slot].number));
    memory_.write16(base + dta::number + 2, uint16_t(searches_[slot].number >> 16));
    return search(slot, fcb, uint8_t(attributes), 0);
}

DosError Dos::find_next() {
    // Everything comes from the DTA, as DOS takes it; a DTA that no
    // find-first filled finds nothing.
    const uint32_t base = dta_.linear();
    const uint16_t slot = memory_.read16(base + dta::slot);
    const uint32_t number = memory_.read16(base + dta::number) | (uint32_t(memory_.read16(base + dta::number + 2)) << 16);
    if (slot >= search_count || searches_[slot].number != number || number == 0) return DosError::no_more_files;
    std::string fcb(11, ' ');
    for (uint16_t i = 0; i < 11; ++i) fcb[i] = char(memory_.read8(base + dta::pattern + i));
    return search(slot, fcb, memory_.read8(base + dta::asked), memory_.read16(base + dta::next));
}

DosError Dos::search(size_t slot, const std::string& pattern, uint8_t attributes, uint16_t from) {
    Search& s = searches_[slot];
    Volume* v = volume(s.drive);
    if (!v) return DosError::no_more_files;
    if (!s.listed || s.listed_changes != changes_ || s.listed_generation != v->generation() || s.pattern != pattern) {
        auto listed = v->list_directory(s.directory, pattern);
        if (!listed) return listed.error();
        s.entries = std::move(*listed);
        s.pattern = pattern;
        s.listed = true;
        s.listed_changes = changes_;
        s.listed_generation = v->generation();
    }
    const std::vector<DirectoryEntry>& entries = s.entries;
    const uint32_t base = dta_.linear();
    for (size_t i = from; i < entries.size(); ++i) {
        const DirectoryEntry& e = entries[i];
        if (!found_by(e.attributes, attributes) || !fcb_matches(pattern, fcb_name(e.name))) continue;
        memory_.write16(base + dta::next, uint16_t(std::min<size_t>(i + 1, 0xFFFF)));
        memory_.write8(base + dta::attributes, e.attributes);
        memory_.write16(base + dta::time, e.stamp.time);
        memory_.write16(base + dta::date, e.stamp.date);
        memory_.write16(base + dta::size, uint16_t(e.size_bytes));
        memory_.write16(base + dta::size + 2, uint16_t(e.size_bytes >> 16));
        for (uint16_t k = 0; k < dta::name_bytes; ++k)
            memory_.write8(base + dta::name + k, k < e.name.size() && k < dta::name_bytes - 1 ? uint8_t(e.name[k]) : 0);
        return DosError::none;
    }
    memory_.write16(base + dta::next, uint16_t(std::min<size_t>(entries.size(), 0xFFFF)));
    return DosError::no_more_files;
}

FaultAction Dos::critical_error(int drive, const DiskFault& fault) {
    if (!asking_) return FaultAction::fail;
    // The messages of DOS's handler, by the INT 24h error code the BIOS
    // status gives.
    const char* what = "General failure";
    switch (fault.status) {
    case DiskStatus::write_protected: what = "Write protect error"; break;
    case DiskStatus::timeout: what = "Not ready"; break;
    case DiskStatus::crc_error: what = "Data error"; break;
    case DiskStatus::seek_failure: what = "Seek error"; break;
    case DiskStatus::sector_not_found: what = "Sector not found"; break;
    default: break;
    }
    auto say = [this](const std::string& text) {
        for (unsigned char c : text) character_output(c);
    };
    say(std::string("\r\n") + what + (fault.writing ? " writing drive " : " reading drive ") + char('A' + drive) +
        "\r\nAbort, Retry, Fail?");
    for (;;) {
        const uint8_t key = direct_console_input();
        if (key == 0) {
            direct_console_input();  // an extended key: its second byte goes too
            continue;
        }
        const uint8_t answer = key >= 'a' && key <= 'z' ? uint8_t(key - 32) : key;
        if (answer != 'A' && answer != 'R' && answer != 'F') continue;
        say(std::string(1, char(key)) + "\r\n");  // the key as typed
        if (answer == 'A') throw ProgramAborted{};
        return answer == 'R' ? FaultAction::retry : FaultAction::fail;
    }
}

Result<std::string> Dos::current_directory(uint8_t drive) const {
    int d = drive == 0 ? current_drive_ : drive - 1;
    if (!drive_exists(d)) return DosError::invalid_drive;
    return directories_[size_t(d)];
}

Result<std::pair<Volume*, DosComponents>> Dos::file_path(const std::string& path) const {
    auto resolved = resolve(path);
    if (!resolved) return resolved.error();
    Volume* v = volume(resolved->drive);
    if (!v || resolved->components.empty()) return DosError::path_not_found;
    return std::pair<Volume*, DosComponents>{v, std::move(resolved->components)};
}

Result<uint16_t> Dos::new_handle(Result<std::unique_ptr<OpenFile>> file, FileAccess access) {
    if (!file) return file.error();
    for (int h = standard_handles; h < handle_count; ++h) {
        FileHandle& entry = handles_[size_t(h)];
        if (entry.file) continue;
        entry.file = std::move(*file);
        entry.access = access;
        return uint16_t(h);
    }
    return DosError::too_many_open_files;  // the file closes again here
}

Dos::FileHandle* Dos::file_handle(uint16_t handle) {
    if (handle < standard_handles || handle >= handle_count) return nullptr;
    FileHandle& entry = handles_[handle];
    return entry.file ? &entry : nullptr;
}

Result<uint16_t> Dos::create_file(const std::string& path, uint16_t attributes) {
    auto where = file_path(path);
    if (!where) return where.error();
    ++changes_;
    return new_handle(where->first->create_file(where->second, uint8_t(attributes)),
                      FileAccess::read_write);
}

Result<uint16_t> Dos::open_file(const std::string& path, uint8_t mode) {
    const uint8_t access = mode & 0x07, sharing = (mode >> 4) & 0x07;
    if (access > 2 || (mode & 0x08) || sharing > 4) return DosError::invalid_access;
    auto where = file_path(path);
    if (!where) return where.error();
    const FileAccess a = FileAccess(access);
    return new_handle(where->first->open_file(where->second, a), a);
}

DosError Dos::close_file(uint16_t handle) {
    if (handle < standard_handles) return DosError::none;
    FileHandle* entry = file_handle(handle);
    if (!entry) return DosError::invalid_handle;
    entry->file.reset();
    return DosError::none;
}

Result<uint16_t> Dos::read_file(uint16_t handle, uint8_t* buffer, uint16_t count) {
    if (handle < standard_handles) return DosError::access_denied;
    FileHandle* entry = file_handle(handle);
    if (!entry) return DosError::invalid_handle;
    if (!may_read(entry->access)) return DosError::access_denied;
    return entry->file->read(buffer, count);
}

Result<uint16_t> Dos::write_file(uint16_t handle, const uint8_t* data, uint16_t count) {
    if (handle == 1 || handle == 2) {
        for (uint16_t i = 0; i < count; ++i) character_output(data[i]);
        return count;
    }
    if (handle < standard_handles) return DosError::access_denied;
    FileHandle* entry = file_handle(handle);
    if (!entry) return DosError::invalid_handle;
    if (!may_write(entry->access)) return DosError::access_denied;
    ++changes_;  // the file's size, time and archive bit
    return entry->file->write(data, count);
}

void Dos::close_all_files() {
    for (FileHandle& entry : handles_) entry.file.reset();
}

}  // namespace pc
