#include "platform/host_volume.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "platform/dos_names.hpp"
#include "platform/machine_stop.hpp"

namespace pc {

HostFd& HostFd::operator=(HostFd&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = other.release();
    }
    return *this;
}

HostFd::~HostFd() {
    if (fd_ >= 0) ::close(fd_);
}

HostVolume::HostVolume(const std::string& root)
    : root_(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    if (!root_) throw ConfigError("not a readable directory: " + root);
}

std::optional<std::string> HostVolume::host_name_in(int dir, const std::string& dos_name) {
    int copy = ::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (copy < 0) return std::nullopt;
    DIR* d = ::fdopendir(copy);
    if (!d) {
        ::close(copy);
        return std::nullopt;
    }
    // Several host names can map to one DOS name ("a.txt", "A.TXT"); the
    // first in byte order wins, so the choice does not depend on readdir order.
    std::vector<std::string> matches;
    while (dirent* e = ::readdir(d)) {
        auto shown = dos_name_of_host(e->d_name);
        if (shown && *shown == dos_name) matches.emplace_back(e->d_name);
    }
    ::closedir(d);
    if (matches.empty()) return std::nullopt;
    return *std::min_element(matches.begin(), matches.end());
}

Result<HostFd> HostVolume::open_directory(const DosComponents& components) {
    HostFd dir(::openat(root_.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir) return DosError::path_not_found;
    for (const std::string& part : components) {
        auto host = host_name_in(dir.get(), part);
        if (!host) return DosError::path_not_found;
        HostFd next(::openat(dir.get(), host->c_str(),
                             O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!next) return DosError::path_not_found;
        dir = std::move(next);
    }
    return dir;
}

DosError HostVolume::find_directory(const DosComponents& components) {
    auto dir = open_directory(components);
    return dir ? DosError::none : dir.error();
}

namespace {

class HostFile : public OpenFile {
public:
    explicit HostFile(HostFd fd) : fd_(std::move(fd)) {}

    Result<uint16_t> read(uint8_t* buffer, uint16_t count) override {
        size_t done = 0;
        while (done < count) {
            ssize_t n = ::read(fd_.get(), buffer + done, count - done);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return DosError::read_fault;
            if (n == 0) break;  // end of file
            done += size_t(n);
        }
        return uint16_t(done);
    }

    Result<uint16_t> write(const uint8_t* data, uint16_t count) override {
        if (count == 0) {
            off_t at = ::lseek(fd_.get(), 0, SEEK_CUR);
            if (at < 0 || ::ftruncate(fd_.get(), at) != 0) return DosError::write_fault;
            return uint16_t(0);
        }
        size_t done = 0;
        while (done < count) {
            ssize_t n = ::write(fd_.get(), data + done, count - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                const bool full = n == 0 || errno == ENOSPC || errno == EDQUOT || errno == EFBIG;
                // DOS tells a full disk by a count below the one asked; a
                // write that got nothing onto the disk is an error.
                if (full && done > 0) break;
                return full ? DosError::disk_full : DosError::write_fault;
            }
            done += size_t(n);
        }
        return uint16_t(done);
    }

private:
    HostFd fd_;
};

int open_flags(FileAccess access) {
    switch (access) {
    case FileAccess::read: return O_RDONLY;
    case FileAccess::write: return O_WRONLY;
    case FileAccess::read_write: break;
    }
    return O_RDWR;
}

// Opens a host directory entry as a file: never through a symbolic link (not
// shown to DOS), and without waiting on a FIFO or taking a terminal.
Result<HostFd> open_entry(int dir, const char* name, int flags) {
    HostFd fd(::openat(dir, name, flags | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666));
    if (!fd) return errno == ELOOP ? DosError::file_not_found : DosError::access_denied;
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return DosError::access_denied;
    // DOS's read-only attribute: the owner may not write the host file. This
    // holds for a process that could write it anyway (root).
    if ((flags & O_ACCMODE) != O_RDONLY && !(st.st_mode & S_IWUSR) && !(flags & O_CREAT))
        return DosError::access_denied;
    const int status = ::fcntl(fd.get(), F_GETFL);
    if (status < 0 || ::fcntl(fd.get(), F_SETFL, status & ~O_NONBLOCK) != 0)
        return DosError::access_denied;
    return fd;
}

Result<std::unique_ptr<OpenFile>> as_open_file(Result<HostFd> fd) {
    if (!fd) return fd.error();
    return std::unique_ptr<OpenFile>(new HostFile(std::move(*fd)));
}

}  // namespace

Result<std::unique_ptr<OpenFile>> HostVolume::open_file(const DosComponents& path,
                                                        FileAccess access) {
    if (path.empty()) return DosError::path_not_found;
    auto dir = open_directory(DosComponents(path.begin(), path.end() - 1));
    if (!dir) return dir.error();
    auto host = host_name_in(dir->get(), path.back());
    if (!host) return DosError::file_not_found;
    return as_open_file(open_entry(dir->get(), host->c_str(), open_flags(access)));
}

Result<std::unique_ptr<OpenFile>> HostVolume::create_file(const DosComponents& path,
                                                          uint8_t attributes) {
    if (path.empty()) return DosError::path_not_found;
    // A label or a directory is no file; hidden, system and archive have no
    // host form and are dropped.
    if (attributes & (file_attribute::volume_label | file_attribute::directory))
        return DosError::access_denied;
    auto dir = open_directory(DosComponents(path.begin(), path.end() - 1));
    if (!dir) return dir.error();

    Result<HostFd> fd = DosError::access_denied;
    if (auto host = host_name_in(dir->get(), path.back())) {
        // An existing file is emptied, unless it is read-only; checked before
        // anything is cut.
        fd = open_entry(dir->get(), host->c_str(), O_RDWR);
        if (fd && ::ftruncate(fd->get(), 0) != 0) return DosError::access_denied;
    } else {
        fd = open_entry(dir->get(), path.back().c_str(), O_RDWR | O_CREAT | O_EXCL);
    }
    if (!fd) return DosError::access_denied;  // a link, a directory, a read-only file
    if (attributes & file_attribute::read_only) {
        // The handle stays writable, as DOS leaves it; the file is read-only
        // from its next open on.
        struct stat st {};
        if (::fstat(fd->get(), &st) == 0)
            ::fchmod(fd->get(), st.st_mode & ~mode_t(S_IWUSR | S_IWGRP | S_IWOTH) & 07777);
    }
    return as_open_file(std::move(fd));
}

}  // namespace pc
