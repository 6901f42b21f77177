// A DOS drive's file system, as the DOS kernel sees it: a host directory or
// a FAT volume. Paths arrive resolved and in 8.3 form (see dos_names.hpp).
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/dos_error.hpp"

namespace pc {

using DosComponents = std::vector<std::string>;

// The access code of an open (INT 21h AH=3Dh, bits 0-2 of AL).
enum class FileAccess : uint8_t { read = 0, write = 1, read_write = 2 };

constexpr bool may_read(FileAccess a) { return a != FileAccess::write; }
constexpr bool may_write(FileAccess a) { return a != FileAccess::read; }

// DOS file attributes (directory entry byte 0Bh).
namespace file_attribute {
inline constexpr uint8_t read_only = 0x01, hidden = 0x02, system = 0x04,
                         volume_label = 0x08, directory = 0x10, archive = 0x20;
}

// A file opened on a volume, with its own file position. Counts are what DOS
// moves in one call (CX); a count below the one asked is the end of the file
// (read) or a full disk (write). A write of 0 bytes sets the file's size to
// the file position, as INT 21h AH=40h with CX = 0 does.
class OpenFile {
public:
    virtual ~OpenFile() = default;
    virtual Result<uint16_t> read(uint8_t* buffer, uint16_t count) = 0;
    virtual Result<uint16_t> write(const uint8_t* data, uint16_t count) = 0;
};

class Volume {
public:
    virtual ~Volume() = default;
    // none when the components name a directory (the root is {}); else the
    // error DOS gives for a path that is not there.
    virtual DosError find_directory(const DosComponents& components) = 0;

    // Opens the existing file named by `path` (its last component is the
    // file). A volume kind that holds no files answers as an empty drive.
    virtual Result<std::unique_ptr<OpenFile>> open_file(const DosComponents& path,
                                                        FileAccess access) {
        (void)path, (void)access;
        return DosError::file_not_found;
    }
    // Creates the file, or empties it when it exists (AH=3Ch); the file is
    // open for reading and writing whatever its attributes.
    virtual Result<std::unique_ptr<OpenFile>> create_file(const DosComponents& path,
                                                          uint8_t attributes) {
        (void)path, (void)attributes;
        return DosError::access_denied;
    }
};

}  // namespace pc
