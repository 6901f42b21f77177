// A host directory shown to DOS as a drive. Every lookup walks the path one
// component at a time from the drive's root with openat(O_NOFOLLOW), so no DOS
// path reaches outside the directory: ".." is resolved by DOS before it gets
// here, symbolic links are never followed (and not shown), and host names that
// are not valid 8.3 names are not shown at all. Only regular files open.
//
// DOS attributes: a file is read-only when its owner may not write it (also
// for a process that could write it anyway, such as root); hidden, system
// and archive, and every attribute of a directory, come from the extended
// attribute "user.dos.attrib", which holds the attribute byte as text
// ("0x27"; one binary byte is read too), or else from Samba's
// "user.DOSATTRIB" in its text form. A file without either is
// archive-flagged, a directory plain. DOS writes "user.dos.attrib". Where
// the host file system keeps no extended attributes, attributes set are kept
// in memory, for the run only.
#pragma once
#include <sys/stat.h>

#include <map>
#include <optional>
#include <string>
#include <utility>

#include "platform/dos/volume.hpp"

namespace pc {

class HostFd {
public:
    HostFd() = default;
    explicit HostFd(int fd) : fd_(fd) {}
    HostFd(HostFd&& other) noexcept : fd_(other.release()) {}
    HostFd& operator=(HostFd&& other) noexcept;
    HostFd(const HostFd&) = delete;
    HostFd& operator=(const HostFd&) = delete;
    ~HostFd();
    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    int release() {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }

private:
    int fd_ = -1;
};

class HostVolume : public Volume {
public:
    // Throws ConfigError when `root` is not a readable directory.
    // `extended_attributes` false treats the host as one that keeps none.
    explicit HostVolume(const std::string& root, bool extended_attributes = true);

    DosError find_directory(const DosComponents& components) override;
    // In DOS name order, "." and ".." first in a subdirectory.
    Result<std::vector<DirectoryEntry>> list_directory(const DosComponents& directory,
                                                       const std::string& pattern = every_name) override;
    Result<std::unique_ptr<OpenFile>> open_file(const DosComponents& path,
                                                FileAccess access) override;
    Result<std::unique_ptr<OpenFile>> create_file(const DosComponents& path,
                                                  uint8_t attributes) override;
    DosError delete_file(const DosComponents& path) override;
    Result<uint8_t> get_attributes(const DosComponents& path) override;
    DosError set_attributes(const DosComponents& path, uint8_t attributes) override;
    // The host file system's space in 32 KB clusters, at most 65535 of them
    // (2 GB), as DOS shows a large disk.
    Result<VolumeSpace> free_space() override;

    // The host name in directory `dir` shown to DOS as `dos_name`, if any.
    static std::optional<std::string> host_name_in(int dir, const std::string& dos_name);
    // Opens the directory named by `components` (O_DIRECTORY, no symlinks).
    Result<HostFd> open_directory(const DosComponents& components);

private:
    // An entry of a directory, opened (no symbolic link, regular file or
    // directory only) with its status.
    struct Entry {
        HostFd fd;
        struct stat status;
    };
    Result<Entry> open_entry_of(const DosComponents& path);
    uint8_t attributes_of(const Entry& entry);
    DosError store_attributes(const Entry& entry, uint8_t attributes);

    HostFd root_;
    bool extended_attributes_;
    // Attributes set where the host keeps no extended attributes: by device
    // and inode, for this run.
    std::map<std::pair<dev_t, ino_t>, uint8_t> unstored_;
};

}  // namespace pc
