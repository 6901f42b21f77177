#include "platform/host_volume.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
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

}  // namespace pc
