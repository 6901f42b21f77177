// A DOS drive's file system, as the DOS kernel sees it: a host directory or
// a FAT volume. Paths arrive resolved and in 8.3 form (see dos_names.hpp).
#pragma once
#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "platform/dos/dos_error.hpp"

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
// What INT 21h AX=4301h may set: never the label or directory bits.
inline constexpr uint8_t settable = read_only | hidden | system | archive;
}

// A date and time as a directory entry holds them:
//   time: bits 15-11 hours, 10-5 minutes, 4-0 seconds / 2
//   date: bits 15-9 years since 1980, 8-5 month, 4-0 day
struct DosTimestamp {
    uint16_t time = 0;
    uint16_t date = (1 << 5) | 1;  // 1 January 1980
    friend constexpr bool operator==(DosTimestamp, DosTimestamp) = default;
};
// The host's local time of `t`, held to the years a DOS date can name
// (1980 to 2107).
DosTimestamp dos_timestamp(std::time_t t);

// One entry of a directory, as find-first and find-next show it.
struct DirectoryEntry {
    std::string name;  // "NAME.EXT", "NAME" without an extension, ".", ".."
    uint8_t attributes = 0;
    DosTimestamp stamp;
    uint32_t size_bytes = 0;
};

// What INT 21h AH=36h tells of a drive.
struct VolumeSpace {
    uint16_t sectors_per_cluster = 0, free_clusters = 0, bytes_per_sector = 0, total_clusters = 0;
};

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
    // The entries of a directory in the order the volume keeps them, labels
    // and hidden entries included (DOS's find rules choose among them); only
    // those whose 11-byte name fits `pattern` (see fcb_pattern), so that a
    // search for one name does not look at every file of a big directory.
    static inline const std::string every_name = std::string(11, '?');
    virtual Result<std::vector<DirectoryEntry>> list_directory(const DosComponents& directory,
                                                               const std::string& pattern = every_name) = 0;

    // Opens the existing file named by `path` (its last component is the file).
    virtual Result<std::unique_ptr<OpenFile>> open_file(const DosComponents& path, FileAccess access) = 0;
    // Creates the file, or empties it when it exists (AH=3Ch); the file is
    // open for reading and writing whatever its attributes. Attribute 08h
    // makes the volume label instead, where the volume can hold one.
    virtual Result<std::unique_ptr<OpenFile>> create_file(const DosComponents& path, uint8_t attributes) = 0;
    virtual DosError delete_file(const DosComponents& path) = 0;                       // AH=41h
    virtual Result<uint8_t> get_attributes(const DosComponents& path) = 0;             // AX=4300h
    virtual DosError set_attributes(const DosComponents& path, uint8_t attributes) = 0; // AX=4301h
    virtual Result<VolumeSpace> free_space() = 0;                                       // AH=36h
    // Grows whenever what the volume holds may have changed without DOS
    // (another diskette in the drive); 0 for a volume only DOS changes.
    virtual uint64_t generation() const { return 0; }
};

}  // namespace pc
