#include "platform/dos.hpp"

#include "platform/machine_stop.hpp"

namespace pc {

Dos::Dos(Memory& memory, Vga& vga, Keyboard& keyboard)
    : memory_(memory), vga_(vga), keyboard_(keyboard) {}

void Dos::mount(int drive, std::unique_ptr<Volume> volume) {
    volumes_[size_t(drive)] = std::move(volume);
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
    for (uint8_t d = 0; d < 2; ++d) diskettes_[d] = std::make_unique<fat::DisketteVolume>(drives, d);
}

Dos::FreeSpace Dos::free_space(uint8_t drive) {
    const int d = drive == 0 ? current_drive_ : drive - 1;
    FreeSpace out;
    if (!drive_exists(d) || d > 1 || !diskettes_[size_t(d)]) return out;  // host drives: not answered yet
    auto space = diskettes_[size_t(d)]->free_space();
    if (!space) return out;
    out.sectors_per_cluster = space->sectors_per_cluster;
    out.free_clusters = space->free_clusters;
    out.bytes_per_sector = space->bytes_per_sector;
    out.total_clusters = space->total_clusters;
    return out;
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
    return entry->file->write(data, count);
}

void Dos::close_all_files() {
    for (FileHandle& entry : handles_) entry.file.reset();
}

}  // namespace pc
