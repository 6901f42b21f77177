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
    if (DosError e = v->find_directory(resolved->components); e != DosError::none) return e;
    directories_[size_t(resolved->drive)] = resolved->text();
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

}  // namespace pc
