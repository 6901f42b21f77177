// The configuration of one emulated PC, as the launcher's options give it.
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/bios/drive_types.hpp"
#include "platform/bios/floppy.hpp"

namespace pc {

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
    std::vector<uint8_t> trace_only;  // the interrupts the trace takes; empty: all
    DriveSpeed drive_speed = DriveSpeed::instant;

    MachineConfig() { host_directories[2] = "."; }
};

}  // namespace pc
