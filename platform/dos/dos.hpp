// The DOS kernel of the emulated PC (INT 21h): drives, current drive and
// directories, files, find-first and find-next, the console, DOS's
// critical-error handling, the PSP and environment of the one program.
#pragma once
#include <array>
#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/bios/floppy.hpp"
#include "platform/bios/keyboard.hpp"
#include "platform/bios/memory.hpp"
#include "platform/bios/video.hpp"
#include "platform/dos/dos_error.hpp"
#include "platform/dos/dos_names.hpp"
#include "platform/dos/sector_device.hpp"
#include "platform/dos/volume.hpp"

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

    // The fitted diskette drives, whose FAT volumes DOS reads through the
    // BIOS layer (the drive object INT 13h serves).
    void attach_diskettes(FloppyDrives& drives);
    // What sees DOS's own accesses to the diskettes (the call trace); none
    // when empty.
    void watch_diskettes(DisketteWatcher watcher) { diskette_watcher_ = std::move(watcher); }
    // A FAT volume on `device` as drive `drive` (a disk image as C: to Z:).
    void mount_fat(int drive, std::unique_ptr<SectorDevice> device);
    struct FreeSpace {
        uint16_t sectors_per_cluster = 0xFFFF;  // FFFFh: invalid drive
        uint16_t free_clusters = 0, bytes_per_sector = 0, total_clusters = 0;
    };
    // AH=36h; `drive` as DL gives it (0 = current, 1 = A:). A disk error
    // that the user fails at the critical-error prompt gives FFFFh too.
    FreeSpace free_space(uint8_t drive);

    // AH=41h delete, AX=4300h/4301h attributes of a file or directory.
    DosError delete_file(const std::string& path);
    Result<uint8_t> get_attributes(const std::string& path);
    DosError set_attributes(const std::string& path, uint16_t attributes);

    // AH=4Eh, 4Fh: the next entry that fits the pattern and the attributes
    // goes to the disk transfer area, as DOS lays it out:
    //   00h drive (1 = A:)   01h the pattern (11 bytes)   0Ch the attributes
    //   0Dh next entry (2)   0Fh the search (2)  11h its number (4)
    //   15h attribute  16h time  18h date  1Ah size (4)  1Eh name, zero-ended (13)
    // Normal files are always found (read-only and archive do not matter);
    // hidden, system and directory entries only when the attributes ask for
    // each of their bits; the volume label only, and alone, for exactly 08h.
    // AX = 0 when an entry was found.
    DosError find_first(const std::string& pattern, uint16_t attributes);
    DosError find_next();

    // DOS's critical-error handling for a failed transfer on `drive`: the
    // message and "Abort, Retry, Fail?" through the console at the cursor,
    // then A, R or F (either case) from the keyboard. Abort ends the program
    // (ProgramAborted); every other key is let pass.
    FaultAction critical_error(int drive, const DiskFault& fault);
    // While the machine is set up nobody is asked: every failure fails.
    void ask_on_disk_errors(bool asking) { asking_ = asking; }

    // Where file times come from (the host clock).
    void set_clock(std::function<std::time_t()> clock) { clock_ = std::move(clock); }
    DosTimestamp now() const { return dos_timestamp(clock_()); }

private:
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

    // The directories being searched by find-first and find-next, named by
    // the DTA's word at 0Fh and checked by its number at 11h. Each keeps the
    // directory as find-first listed it, so that a whole search lists it
    // once (find-next goes on from the DTA's position in it); it is listed
    // again when DOS has changed a file since, or the volume's medium (or
    // the DTA's pattern).
    struct Search {
        uint32_t number = 0;
        int drive = 0;
        DosComponents directory;
        std::vector<DirectoryEntry> entries{};  // those that fit `pattern`
        std::string pattern{};
        bool listed = false;
        uint64_t listed_changes = 0, listed_generation = 0;
    };
    static constexpr size_t search_count = 16;
    std::array<Search, search_count> searches_{};
    uint32_t searches_made_ = 0;
    // Grows with every change DOS makes to a file or directory entry.
    uint64_t changes_ = 0;
    DosError search(size_t slot, const std::string& pattern, uint8_t attributes, uint16_t from);

    std::function<std::time_t()> clock_ = [] { return std::time(nullptr); };
    bool asking_ = true;
    DisketteWatcher diskette_watcher_;
};

}  // namespace pc
