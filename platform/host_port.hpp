// What a front end reaches of the PC it serves: the screen to show, the
// BIOS key buffer to type into, and the diskette drives as a user at them
// sees and handles them. The machine hands it to every Host call; memory,
// DOS and the drives' INT 13h side stay out of reach.
#pragma once
#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/bios/floppy.hpp"
#include "platform/bios/keyboard.hpp"
#include "platform/bios/screen_capture.hpp"
#include "platform/bios/video.hpp"
#include "platform/media/diskette.hpp"

namespace pc {

class HostPort {
public:
    HostPort(const Vga& vga, Keyboard& keyboard, FloppyDrives& floppies,
             const std::array<std::string, 26>& host_directories)
        : vga_(vga), keyboard_(keyboard), floppies_(floppies), host_directories_(host_directories) {}
    HostPort(const HostPort&) = delete;
    HostPort& operator=(const HostPort&) = delete;

    // --- the screen ---
    Snapshot snapshot() const { return take_snapshot(vga_); }
    // The same into `into`, reusing its buffers.
    void snapshot_into(Snapshot& into) const { take_snapshot(vga_, into); }
    // Grows with every change of what the display shows.
    uint64_t screen_version() const { return vga_.version(); }
    bool graphics() const { return vga_.graphics(); }
    int rows() const { return vga_.rows(); }
    int columns() const { return vga_.columns(); }
    // One cell of what the display shows now (see decode_cell), read
    // without a snapshot of the whole screen.
    DecodedCell cell(int row, int column) const { return decode_cell(vga_, row, column); }
    // Where the cursor of page 0 stands.
    CursorPosition cursor() const { return vga_.cursor(0); }

    // --- the keyboard: a key typed while the program works ---
    void push_key(KeyStroke key) { keyboard_.push(key); }

    // --- the diskette drives, as the user at them ---
    // The drive as configured (its image, series and tab at start).
    const FloppyConfig& drive_config(uint8_t drive) const { return floppies_.config(drive); }
    // What the drive holds (its empty slot is a NoDiskette).
    const Diskette& diskette(uint8_t drive) const { return floppies_.diskette(drive); }
    bool real_drive(uint8_t drive) const { return floppies_.real_drive(drive); }
    // See FloppyDrives::media_generation and media_generation_seen.
    uint64_t media_generation(uint8_t drive) const { return floppies_.media_generation(drive); }
    uint64_t media_generation_seen(uint8_t drive) const { return floppies_.media_generation_seen(drive); }
    // Puts the diskette at `path` (an image file or a real drive, as
    // open_diskette.hpp takes it) into the drive. Throws MediaError, with a
    // message for the user, when the path cannot be a diskette.
    void insert(uint8_t drive, const std::string& path);
    // Throws as insert() would, taking no drive from whoever has it.
    static void check_image(const std::string& path);
    // Whether a path names a diskette image by its extension (disk.img):
    // the names a new, blank image may be given.
    static bool image_file_name(const std::string& path);
    void eject(uint8_t drive) { floppies_.eject(drive); }
    void set_write_protect(uint8_t drive, bool on) { floppies_.set_write_protect(drive, on); }

    // --- the drives C: to Z: what each shows, as configured (a host
    // directory or a FAT disk image file; empty for none) ---
    const std::array<std::string, 26>& host_directories() const { return host_directories_; }

private:
    const Vga& vga_;
    Keyboard& keyboard_;
    FloppyDrives& floppies_;
    const std::array<std::string, 26>& host_directories_;
};

}  // namespace pc
