#include "platform/dos/host_volume.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/dos/dos_names.hpp"
#include "platform/base/errors.hpp"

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

HostVolume::HostVolume(const std::string& root, bool extended_attributes)
    : root_(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)), extended_attributes_(extended_attributes) {
    if (!root_) throw ConfigError("not a readable directory: " + root);
}

namespace {
// Equal but for the case of ASCII letters.
bool same_letters(std::string_view a, std::string_view b) {
    auto upper = [](unsigned char c) { return (c >= 'a' && c <= 'z') ? c - 32 : c; };
    for (size_t i = 0; i < a.size(); ++i)
        if (upper(static_cast<unsigned char>(a[i])) != upper(static_cast<unsigned char>(b[i]))) return false;
    return true;
}
}  // namespace

std::optional<std::string> HostVolume::host_name_in(int dir, const std::string& dos_name) {
    // The name as DOS writes it, in capitals, comes before every other case
    // of it in byte order: when the host has it, it is the one, unlisted.
    if (auto shown = dos_name_of_host(dos_name); shown && *shown == dos_name) {
        struct stat st {};
        if (::fstatat(dir, dos_name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return dos_name;
    }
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
        // A host name DOS shows is the DOS name itself, upper-cased: one of
        // another length or other letters is passed over without converting it.
        const std::string_view host(e->d_name);
        if (host.size() != dos_name.size() || !same_letters(host, dos_name)) continue;
        auto shown = dos_name_of_host(host);
        if (shown && *shown == dos_name) matches.emplace_back(host);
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

namespace attr = file_attribute;
constexpr const char* attribute_name = "user.dos.attrib";
// Samba's: read where it holds its text form ("0x20", older versions; newer
// ones keep a binary structure there, which is not read).
constexpr const char* samba_attribute_name = "user.DOSATTRIB";

// "0x" and one to eight hex digits, with at most a zero after them.
std::optional<uint32_t> samba_text(const char* text, size_t n) {
    if (n > 0 && text[n - 1] == 0) --n;
    if (n < 3 || n > 10 || text[0] != '0' || (text[1] != 'x' && text[1] != 'X')) return std::nullopt;
    uint32_t value = 0;
    for (size_t i = 2; i < n; ++i) {
        const char c = text[i];
        uint32_t digit = 0;
        if (c >= '0' && c <= '9') digit = uint32_t(c - '0');
        else if (c >= 'a' && c <= 'f') digit = uint32_t(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F') digit = uint32_t(c - 'A' + 10);
        else return std::nullopt;
        value = value << 4 | digit;
    }
    return value;
}

// True when the extended attribute names (each ended by a zero) of `n`
// bytes hold `name`.
bool has_name(const char* names, size_t n, const char* name) {
    for (size_t at = 0; at < n; at += std::strlen(names + at) + 1)
        if (std::strcmp(names + at, name) == 0) return true;
    return false;
}

// The attributes kept in the extended attributes, if they are there: ours
// as text ("0x27", as DOS writes it) or as the one byte itself (what
// "setfattr -v 0x27" stores), else Samba's in its text form (only its low
// eight bits are DOS's). The names come first, in one call: most host files
// have neither.
std::optional<uint8_t> stored_attributes(int fd) {
    char names[1024];
    const ssize_t n = ::flistxattr(fd, names, sizeof names - 1);
    if (n < 0 && errno != ERANGE) return std::nullopt;  // none kept on this file system
    names[n < 0 ? 0 : n] = 0;
    // A list too long to read: both are asked for.
    auto there = [&](const char* name) { return n < 0 || has_name(names, size_t(n), name); };
    if (there(attribute_name)) {
        char text[16] = {};
        const ssize_t m = ::fgetxattr(fd, attribute_name, text, sizeof text - 1);
        if (m == 1) return uint8_t(text[0]);
        char* end = nullptr;
        const unsigned long value = m > 1 ? std::strtoul(text, &end, 16) : 0;
        if (m > 1 && end != text && value <= 0xFF) return uint8_t(value);
    }
    if (there(samba_attribute_name)) {
        char text[16] = {};
        const ssize_t m = ::fgetxattr(fd, samba_attribute_name, text, sizeof text);
        if (const auto value = m > 0 ? samba_text(text, size_t(m)) : std::nullopt) return uint8_t(*value & 0xFF);
    }
    return std::nullopt;
}

// 0 or the errno of the host's refusal.
int store_attribute(int fd, uint8_t value) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%02X", value);
    return ::fsetxattr(fd, attribute_name, text, std::strlen(text), 0) == 0 ? 0 : errno;
}

bool unsupported(int error) { return error == ENOTSUP || error == EOPNOTSUPP; }

class HostFile : public OpenFile {
public:
    // `writable`: false for a file that a read-only host file system let
    // open only for reading; it refuses every write.
    explicit HostFile(HostFd fd, bool writable = true) : fd_(std::move(fd)), writable_(writable) {}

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
        if (!writable_) return DosError::access_denied;
        if (!archived_) {
            // DOS flags a file it writes for the next backup.
            archived_ = true;
            if (auto stored = stored_attributes(fd_.get()); stored && !(*stored & attr::archive))
                store_attribute(fd_.get(), uint8_t(*stored | attr::archive));
        }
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
    bool writable_;
    bool archived_ = false;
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
    if (!fd) return errno == ELOOP ? DosError::file_not_found : errno == EROFS ? DosError::write_protected : DosError::access_denied;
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

Result<std::unique_ptr<OpenFile>> as_open_file(Result<HostFd> fd, bool writable = true) {
    if (!fd) return fd.error();
    return std::unique_ptr<OpenFile>(new HostFile(std::move(*fd), writable));
}

}  // namespace

Result<std::unique_ptr<OpenFile>> HostVolume::open_file(const DosComponents& path,
                                                        FileAccess access) {
    if (path.empty()) return DosError::path_not_found;
    auto dir = open_directory(DosComponents(path.begin(), path.end() - 1));
    if (!dir) return dir.error();
    auto host = host_name_in(dir->get(), path.back());
    if (!host) return DosError::file_not_found;
    auto fd = open_entry(dir->get(), host->c_str(), open_flags(access));
    // A read-only host file system: DOS opens a file on a write-protected
    // disk for writing too, and only its writes fail.
    if (!fd && fd.error() == DosError::write_protected)
        return as_open_file(open_entry(dir->get(), host->c_str(), O_RDONLY), false);
    return as_open_file(std::move(fd));
}

Result<std::unique_ptr<OpenFile>> HostVolume::create_file(const DosComponents& path,
                                                          uint8_t attributes) {
    if (path.empty()) return DosError::path_not_found;
    // A label or a directory is no file.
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
    // DOS flags every file it creates for the next backup; the extended
    // attribute gets the whole byte.
    const uint8_t kept = uint8_t((attributes & attr::settable) | attr::archive);
    if (int error = extended_attributes_ ? store_attribute(fd->get(), kept) : ENOTSUP; unsupported(error)) {
        struct stat st {};
        if (::fstat(fd->get(), &st) == 0) unstored_[{st.st_dev, st.st_ino}] = kept;
    }
    if (attributes & file_attribute::read_only) {
        // The handle stays writable, as DOS leaves it; the file is read-only
        // from its next open on.
        struct stat st {};
        if (::fstat(fd->get(), &st) == 0)
            ::fchmod(fd->get(), st.st_mode & ~mode_t(S_IWUSR | S_IWGRP | S_IWOTH) & 07777);
    }
    return as_open_file(std::move(fd));
}

namespace {
// Opens a directory entry to read its attributes or set them: a regular file
// or a directory, never through a symbolic link.
HostFd open_for_attributes(int dir, const char* name, const struct stat& st) {
    const int kind = S_ISDIR(st.st_mode) ? O_DIRECTORY : O_NONBLOCK | O_NOCTTY;
    return HostFd(::openat(dir, name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | kind));
}
}  // namespace

uint8_t HostVolume::attributes_of(const Entry& entry) {
    std::optional<uint8_t> stored;
    if (entry.fd && extended_attributes_) stored = stored_attributes(entry.fd.get());
    // What was set where the host could not keep it.
    if (!stored) {
        auto it = unstored_.find({entry.status.st_dev, entry.status.st_ino});
        if (it != unstored_.end()) stored = it->second;
    }
    if (S_ISDIR(entry.status.st_mode))
        return uint8_t(attr::directory | (stored ? *stored & attr::settable : 0));
    const uint8_t kept = stored ? uint8_t(*stored & (attr::hidden | attr::system | attr::archive)) : attr::archive;
    return uint8_t(kept | ((entry.status.st_mode & S_IWUSR) ? 0 : attr::read_only));
}

Result<HostVolume::Entry> HostVolume::open_entry_of(const DosComponents& path) {
    if (path.empty()) return DosError::path_not_found;
    auto dir = open_directory(DosComponents(path.begin(), path.end() - 1));
    if (!dir) return dir.error();
    auto host = host_name_in(dir->get(), path.back());
    if (!host) return DosError::file_not_found;
    Entry entry{};
    if (::fstatat(dir->get(), host->c_str(), &entry.status, AT_SYMLINK_NOFOLLOW) != 0 ||
        !(S_ISREG(entry.status.st_mode) || S_ISDIR(entry.status.st_mode)))
        return DosError::file_not_found;  // a link or a device: not shown
    entry.fd = open_for_attributes(dir->get(), host->c_str(), entry.status);
    return entry;
}

// Read-only of a file is the owner's write permission; the extended
// attribute keeps the whole byte (its read-only bit is not read back for a
// file, the permission is). The attribute is written while the file can still be
// written (a user may change a user.* attribute only of a file that user
// may write), so before the write permission goes and after it comes.
DosError HostVolume::store_attributes(const Entry& entry, uint8_t attributes) {
    if (!entry.fd) return DosError::access_denied;
    const bool directory = S_ISDIR(entry.status.st_mode);
    const mode_t mode = entry.status.st_mode & 07777;
    const mode_t wanted = directory ? mode
                          : (attributes & attr::read_only) ? mode_t(mode & ~(S_IWUSR | S_IWGRP | S_IWOTH))
                                                           : mode_t(mode | S_IWUSR);
    const bool adds_write = (wanted & S_IWUSR) && !(mode & S_IWUSR);
    if (adds_write && ::fchmod(entry.fd.get(), wanted) != 0) return DosError::access_denied;
    if (int error = extended_attributes_ ? store_attribute(entry.fd.get(), attributes) : ENOTSUP; error != 0) {
        if (!unsupported(error)) return DosError::access_denied;
        unstored_[{entry.status.st_dev, entry.status.st_ino}] = attributes;
    }
    if (!adds_write && wanted != mode && ::fchmod(entry.fd.get(), wanted) != 0) return DosError::access_denied;
    return DosError::none;
}

Result<std::vector<DirectoryEntry>> HostVolume::list_directory(const DosComponents& directory,
                                                               const std::string& pattern) {
    auto dir = open_directory(directory);
    if (!dir) return dir.error();
    int copy = ::openat(dir->get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (copy < 0) return DosError::path_not_found;
    DIR* d = ::fdopendir(copy);
    if (!d) {
        ::close(copy);
        return DosError::path_not_found;
    }
    // DOS name -> host name: the first host name in byte order (as lookups
    // choose it).
    std::map<std::string, std::string> names;
    while (dirent* e = ::readdir(d)) {
        auto shown = dos_name_of_host(e->d_name);
        if (!shown || !fcb_matches(pattern, fcb_name(*shown))) continue;
        auto [it, added] = names.emplace(*shown, e->d_name);
        if (!added && std::string(e->d_name) < it->second) it->second = e->d_name;
    }
    ::closedir(d);

    std::vector<DirectoryEntry> entries;
    if (!directory.empty()) {
        struct stat st {};
        ::fstat(dir->get(), &st);
        for (const char* dots : {".", ".."}) entries.push_back({dots, attr::directory, dos_timestamp(st.st_mtime), 0});
    }
    for (const auto& [dos_name, host_name] : names) {
        Entry entry{};
        if (::fstatat(dir->get(), host_name.c_str(), &entry.status, AT_SYMLINK_NOFOLLOW) != 0 ||
            !(S_ISREG(entry.status.st_mode) || S_ISDIR(entry.status.st_mode)))
            continue;
        entry.fd = open_for_attributes(dir->get(), host_name.c_str(), entry.status);
        const uint32_t size = S_ISDIR(entry.status.st_mode) ? 0
                              : uint32_t(std::min<uint64_t>(uint64_t(entry.status.st_size), UINT32_MAX));
        entries.push_back({dos_name, attributes_of(entry), dos_timestamp(entry.status.st_mtime), size});
    }
    return entries;
}

DosError HostVolume::delete_file(const DosComponents& path) {
    auto entry = open_entry_of(path);
    if (!entry) return entry.error();
    if (!S_ISREG(entry->status.st_mode) || (attributes_of(*entry) & attr::read_only)) return DosError::access_denied;
    auto dir = open_directory(DosComponents(path.begin(), path.end() - 1));
    auto host = dir ? host_name_in(dir->get(), path.back()) : std::nullopt;
    if (!host || ::unlinkat(dir->get(), host->c_str(), 0) != 0) return DosError::access_denied;
    unstored_.erase({entry->status.st_dev, entry->status.st_ino});
    return DosError::none;
}

Result<uint8_t> HostVolume::get_attributes(const DosComponents& path) {
    auto entry = open_entry_of(path);
    if (!entry) return entry.error();
    return attributes_of(*entry);
}

DosError HostVolume::set_attributes(const DosComponents& path, uint8_t attributes) {
    if (attributes & ~attr::settable) return DosError::access_denied;
    auto entry = open_entry_of(path);
    if (!entry) return entry.error();
    return store_attributes(*entry, attributes);
}

Result<VolumeSpace> HostVolume::free_space() {
    struct statvfs fs {};
    if (::fstatvfs(root_.get(), &fs) != 0) return DosError::general_failure;
    constexpr uint64_t cluster_bytes = 32768;
    auto clusters = [&](uint64_t blocks) {
        return uint16_t(std::min<uint64_t>(blocks * fs.f_frsize / cluster_bytes, 0xFFFF));
    };
    return VolumeSpace{uint16_t(cluster_bytes / 512), clusters(fs.f_bavail), 512, clusters(fs.f_blocks)};
}

}  // namespace pc
