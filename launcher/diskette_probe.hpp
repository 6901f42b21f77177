// What a diskette image holds, read from outside the PC: the image is opened
// as a drive opens it (pc::open_diskette), and read by sector ID as a
// controller reads it, so every kind of image file the drives take is read
// alike.
#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/media/diskette.hpp"
#include "platform/dos/volume.hpp"

namespace launcher {

// How the diskette of an image is formatted: the cylinders and the sectors
// a track, as most of it says (a damaged sector or ID does not change them).
// None for a blank diskette (a missing or empty file).
struct DisketteShape {
    unsigned cylinders = 0, sectors_per_track = 0;
};
std::optional<DisketteShape> diskette_shape(pc::Diskette& diskette);

// The BIOS drive type that records such a diskette: 1 (360 KB) for 40
// cylinders, 3 (720 KB) up to 10 sectors a track, 2 (1.2 MB) up to 15, 4
// (1.44 MB) up to 21, 5 (2.88 MB) beyond.
uint8_t drive_type_for(const DisketteShape& shape);
// The drive type for the image at `path`: from its diskette, or 4 (1.44 MB,
// the default drive) for a blank one; a real drive's own kind. Throws pc::ConfigError as
// pc::open_diskette does.
uint8_t drive_type_for_image(const std::string& path);

// Every sector that reads holds one byte throughout, the same on all (a
// zero-filled image, one a format filled and nothing wrote since): it holds
// nothing. True for a blank diskette too.
bool holds_one_byte(pc::Diskette& diskette);

// The FAT volume on a diskette, as a directory listing shows it.
struct DisketteContents {
    bool fat = false;  // a boot sector with a FAT volume behind it
    uint32_t serial = 0;
    std::string label;       // the root directory's volume label, spaces after it trimmed
    std::string boot_names;  // the system file names of the boot sector (1E6h), as 22 bytes
    std::vector<pc::DirectoryEntry> root;
};
DisketteContents diskette_contents(pc::Diskette& diskette);

// "3259-0FD9", as DIR shows a serial number.
std::string serial_text(uint32_t serial);

}  // namespace launcher
