// A host directory shown to DOS as a drive. Every lookup walks the path one
// component at a time from the drive's root with openat(O_NOFOLLOW), so no DOS
// path reaches outside the directory: ".." is resolved by DOS before it gets
// here, symbolic links are never followed (and not shown), and host names that
// are not valid 8.3 names are not shown at all. Only regular files open; a
// host file that its owner may not write is read-only to DOS.
#pragma once
#include <optional>
#include <string>

#include "platform/volume.hpp"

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
    explicit HostVolume(const std::string& root);

    DosError find_directory(const DosComponents& components) override;
    Result<std::unique_ptr<OpenFile>> open_file(const DosComponents& path,
                                                FileAccess access) override;
    Result<std::unique_ptr<OpenFile>> create_file(const DosComponents& path,
                                                  uint8_t attributes) override;

    // The host name in directory `dir` shown to DOS as `dos_name`, if any.
    static std::optional<std::string> host_name_in(int dir, const std::string& dos_name);
    // Opens the directory named by `components` (O_DIRECTORY, no symlinks).
    Result<HostFd> open_directory(const DosComponents& components);

private:
    HostFd root_;
};

}  // namespace pc
