// The configuration of one emulated PC, as the launcher's options give it.
#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace pc {

// BIOS diskette drive types (INT 13h AH=08h, BL).
enum class DriveType : uint8_t { none = 0, k360 = 1, m12 = 2, k720 = 3, m144 = 4 };

// A track whose format fails, for rehearsals and tests (--bad-track).
struct BadTrack {
    uint8_t cylinder = 0, head = 0;
    unsigned times = 0;  // failures before it formats; 0 = it never does
};

struct FloppyConfig {
    bool fitted = false;
    uint8_t bios_type = 0;  // what INT 13h/08h reports in BL; any 0-255
    bool answers_error = false;  // INT 13h/08h fails for this drive
    std::string image;           // host path of the diskette image, may be empty
    bool write_protected = false;       // the image's diskette has its tab set
    std::vector<BadTrack> bad_tracks{}; // of the drive, whatever diskette it holds
    // A numbered series of images at hand (--drive-a 1.44m:disk%02d.img):
    // the pattern, and the number of `image`, the one in the drive at start.
    // Empty: `image` alone.
    std::string series{};
    unsigned series_number = 0;
    bool auto_type = false;  // the kind is the real drive's own, from the floppy driver (auto:)
};

// How long the drives' mechanics take (--drive-speed): no time; no time,
// but every cylinder formatted is shown for a frame; the time of a real drive.
enum class DriveSpeed : uint8_t { instant, fast, real };

struct MachineConfig {
    std::array<FloppyConfig, 2> floppies{
        FloppyConfig{true, uint8_t(DriveType::m144), false, "a.img"}, FloppyConfig{}};
    // Drives C: to Z: (index 2 to 25): a host directory or a FAT disk image
    // file; empty = no drive.
    std::array<std::string, 26> host_directories{};
    char start_drive = 'C';
    std::string start_directory;  // DOS path below the root, without drive
    std::vector<std::string> environment{"COMSPEC=C:\\COMMAND.COM"};
    uint8_t dos_major = 6, dos_minor = 22;
    std::string trace_file;  // empty: no trace
    DriveSpeed drive_speed = DriveSpeed::instant;

    MachineConfig() { host_directories[2] = "."; }
};

}  // namespace pc
