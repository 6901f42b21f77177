// The DOS kernel of the emulated PC (INT 21h): drives, current drive and
// directories, the console, the PSP and environment of the one program.
#pragma once
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/dos_error.hpp"
#include "platform/dos_names.hpp"
#include "platform/fat.hpp"
#include "platform/keyboard.hpp"
#include "platform/memory.hpp"
#include "platform/video.hpp"
#include "platform/volume.hpp"

namespace pc {

class Dos {
public:
    static constexpr int drive_count = 26;  // LASTDRIVE=Z
    static constexpr size_t max_directory_length = 63;  // without drive and "\"

    Dos(Memory& memory, Vga& vga, Keyboard& keyboard);

    // Set-up by the machine.
    void mount(int drive, std::unique_ptr<Volume> volume);
    void set_version(uint8_t major, uint8_t minor) { major_ = major, minor_ = minor; }
    // Builds the environment block and the PSP; throws ConfigError when the
    // strings do not fit the block.
    void load_program(const std::vector<std::string>& environment, const std::string& program_path);
    // A drive letter DOS knows (0 = A:): a mounted volume or a fitted diskette drive.
    void add_drive(int drive) { known_[size_t(drive)] = true; }
    bool drive_exists(int drive) const { return drive >= 0 && drive < drive_count && known_[size_t(drive)]; }
    Volume* volume(int drive) const;

    void character_output(uint8_t character);          // AH=02h
    uint8_t direct_console_input();                    // AH=07h
    uint8_t select_disk(uint8_t drive);                // AH=0Eh, returns AL
    uint8_t current_drive() const { return current_drive_; }  // AH=19h
    uint8_t major_version() const { return major_; }   // AH=30h
    uint8_t minor_version() const { return minor_; }
    DosError set_current_directory(const std::string& path);  // AH=3Bh
    // AH=47h; `drive` as DL gives it (0 = current, 1 = A:).
    Result<std::string> current_directory(uint8_t drive) const;
    uint16_t psp_segment() const { return layout::psp_segment; }  // AH=51h/62h
    FarPtr dta() const { return dta_; }                 // AH=2Fh
    void set_dta(FarPtr dta) { dta_ = dta; }            // AH=1Ah

    Result<DosPath> resolve(const std::string& path) const;

    // File handles. Handles 0-4 are the standard devices every program gets
    // (CON input, output, error output, AUX, PRN); writing to 1 and 2 goes
    // to the console, the others take no data here, and closing them leaves
    // them in place. Files get handles 5 to 19, the program's 20-entry job
    // file table (FILES=20).
    static constexpr int handle_count = 20;
    static constexpr int standard_handles = 5;
    // AH=3Ch: the file is created, or emptied when it exists, and opened for
    // reading and writing; AX = handle.
    Result<uint16_t> create_file(const std::string& path, uint16_t attributes);
    // AH=3Dh: `mode` is AL: bits 0-2 the access (0 read, 1 write, 2 both),
    // bits 4-6 the sharing mode and bit 7 "not inherited". With one program
    // and no child processes only the access code acts; the other fields
    // are checked as DOS checks them (invalid access code 0Ch).
    Result<uint16_t> open_file(const std::string& path, uint8_t mode);
    DosError close_file(uint16_t handle);                                  // AH=3Eh
    Result<uint16_t> read_file(uint16_t handle, uint8_t* buffer, uint16_t count);         // AH=3Fh
    Result<uint16_t> write_file(uint16_t handle, const uint8_t* data, uint16_t count);    // AH=40h
    // DOS closes a program's files when it ends (AH=4Ch).
    void close_all_files();

    // The diskette drives A: and B:, whose file systems DOS reads through
    // the BIOS layer.
    void attach_diskettes(FloppyDrives& drives);
    struct FreeSpace {
        uint16_t sectors_per_cluster = 0xFFFF;  // FFFFh: invalid drive
        uint16_t free_clusters = 0, bytes_per_sector = 0, total_clusters = 0;
    };
    // AH=36h; `drive` as DL gives it (0 = current, 1 = A:). A disk error is
    // answered as DOS does when the user picks Fail at its critical-error
    // prompt: FFFFh.
    FreeSpace free_space(uint8_t drive);

private:
    std::array<std::unique_ptr<fat::DisketteVolume>, 2> diskettes_{};
    Memory& memory_;
    Vga& vga_;
    Keyboard& keyboard_;
    std::array<std::unique_ptr<Volume>, drive_count> volumes_{};
    std::array<bool, drive_count> known_{};
    std::array<std::string, drive_count> directories_{};
    uint8_t current_drive_ = 2;
    uint8_t major_ = 6, minor_ = 22;
    int pending_scan_ = -1;  // second byte of an extended key for AH=07h
    FarPtr dta_{layout::psp_segment, 0x80};

    struct FileHandle {
        std::unique_ptr<OpenFile> file;
        FileAccess access = FileAccess::read;
    };
    std::array<FileHandle, handle_count> handles_{};
    Result<uint16_t> new_handle(Result<std::unique_ptr<OpenFile>> file, FileAccess access);
    FileHandle* file_handle(uint16_t handle);
    // The volume and path of a file name; path_not_found when there is none.
    Result<std::pair<Volume*, DosComponents>> file_path(const std::string& path) const;
};

}  // namespace pc
