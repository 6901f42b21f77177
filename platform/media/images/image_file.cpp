#include "platform/media/images/image_file.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <utility>

#include "platform/base/host_io.hpp"
#include "platform/base/errors.hpp"

namespace pc {

namespace {

// Files the kernel makes up (process and system state, control files):
// they stat as regular and empty, and writing them does other things.
const char* pseudo_file_system(const struct statfs& fs) {
    switch (uint32_t(fs.f_type)) {
    case PROC_SUPER_MAGIC: return "proc";
    case SYSFS_MAGIC: return "sysfs";
    case DEBUGFS_MAGIC: return "debugfs";
    case TRACEFS_MAGIC: return "tracefs";
    case SECURITYFS_MAGIC: return "securityfs";
    case SELINUX_MAGIC: return "selinuxfs";
    case SMACK_MAGIC: return "smackfs";
    case CGROUP_SUPER_MAGIC: return "cgroup";
    case CGROUP2_SUPER_MAGIC: return "cgroup2";
    case BPF_FS_MAGIC: return "bpf";
    case PSTOREFS_MAGIC: return "pstore";
    case EFIVARFS_MAGIC: return "efivarfs";
    case DEVPTS_SUPER_MAGIC: return "devpts";
    case BINFMTFS_MAGIC: return "binfmt_misc";
    case NSFS_MAGIC: return "nsfs";
    case HUGETLBFS_MAGIC: return "hugetlbfs";
    case USBDEVICE_SUPER_MAGIC: return "usbfs";
    case AUTOFS_SUPER_MAGIC: return "autofs";
    case 0x62656570: return "configfs";
    case 0x65735543: return "fusectl";
    case 0x19800202: return "mqueue";
    default: return nullptr;
    }
}

void refuse_pseudo(const std::string& path, const char* file_system) {
    if (file_system)
        throw MediaError(path + ": is a file of the kernel's " + file_system +
                         " file system, not a diskette image");
}

std::string parent_of(const std::string& path) {
    std::string parent = std::filesystem::path(path).parent_path().string();
    return parent.empty() ? "." : parent;
}

std::string text_of(int error_number) { return error_number ? std::strerror(error_number) : "the host wrote nothing"; }

uint64_t size_of(ImageFile::Pieces pieces) {
    uint64_t size = 0;
    for (const iovec& piece : pieces) size += piece.iov_len;
    return size;
}

// The contents of a new, empty file: its space reserved first, so that a
// full disk fails here, before the file is put in place; then written
// whole, zero pieces included, so that the host holds all of it in its
// cache and the writes that follow only overwrite what is there. Both in
// the way that makes those many small writes (a track, a cylinder) cost the
// host least: with its space reserved, writing it reserves no blocks one by
// one, and written 256 KB at a time, the host's cache holds it in pieces of
// that size, in which a small write costs less than in one of megabytes
// (on ext4, a whole format into a new raw image takes some 5% less, into
// HFE a fifth less). A file system in memory (tmpfs) has no blocks to
// reserve: there reserving the space takes each page of it at once, which
// costs a raw format some 4% more, and the write alone fails on a full one.
// The room past the contents that writes at the end are expected to take
// (`room`) is reserved too, without changing the file's size: a file that
// grows a record at a time (IMD) then reserves no blocks as it grows (on
// ext4 some 15% of those writes' cost).
bool fill_new_file(int fd, ImageFile::Pieces pieces, uint64_t size, uint64_t room) {
    struct statfs fs {};
    const bool in_memory = ::fstatfs(fd, &fs) == 0 && uint32_t(fs.f_type) == TMPFS_MAGIC;
    auto reserve = [&](int mode, uint64_t from, uint64_t to) {
        return to <= from || in_memory || ::fallocate(fd, mode, off_t(from), off_t(to - from)) == 0 ||
               errno == EOPNOTSUPP || errno == ENOSYS;
    };
    if (!reserve(0, 0, size)) return false;
    // Room not had is no failure: the writes that need it fail on their own.
    (void)reserve(FALLOC_FL_KEEP_SIZE, size, room);
    errno = 0;
    return write_pieces(fd, pieces, 0, size_t(256) << 10);
}

bool all_digits(const std::string& text) {
    return !text.empty() && text.size() <= 9 && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// What a run killed in the middle of a rewrite left beside the file
// `target`: the new file it was writing (new_file_beside names it
// .NAME.PID-N.new). Removed when it is ours and the process that made it is
// gone; another's, or a live process's, stays.
void remove_leftovers(const std::string& target) {
    const std::string prefix = "." + std::filesystem::path(target).filename().string() + ".", suffix = ".new";
    DIR* dir = ::opendir(parent_of(target).c_str());
    if (!dir) return;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name.size() <= prefix.size() + suffix.size() || name.compare(0, prefix.size(), prefix) != 0 ||
            name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
            continue;
        const std::string middle = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
        const size_t dash = middle.find('-');
        if (dash == std::string::npos || !all_digits(middle.substr(0, dash)) || !all_digits(middle.substr(dash + 1)))
            continue;
        const pid_t pid = pid_t(std::stol(middle.substr(0, dash)));
        if (pid <= 0 || pid == ::getpid() || ::kill(pid, 0) == 0 || errno != ESRCH) continue;
        struct stat st {};
        if (::fstatat(::dirfd(dir), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
            st.st_uid == ::geteuid())
            ::unlinkat(::dirfd(dir), name.c_str(), 0);
    }
    ::closedir(dir);
}

}  // namespace

ImageFile ImageFile::open(const std::string& path) {
    if (path.empty()) throw MediaError("an empty name is not a diskette image");
    struct stat st {};
    struct statfs fs {};
    if (::lstat(path.c_str(), &st) != 0) {
        if (errno != ENOENT) throw MediaError(path + ": " + std::strerror(errno));
        // A blank diskette; the file is made by the first write, if the
        // directory lets us.
        const std::string parent = parent_of(path);
        struct stat dir {};
        if (::stat(parent.c_str(), &dir) != 0 || !S_ISDIR(dir.st_mode))
            throw MediaError(path + ": no directory " + parent + " for the diskette image");
        if (::statfs(parent.c_str(), &fs) == 0) refuse_pseudo(path, pseudo_file_system(fs));
        remove_leftovers(path);
        ImageFile file(path, path, -1, ::access(parent.c_str(), W_OK) != 0, 0);
        if (file.read_only_) file.read_only_reason_ = "you may not make files in " + parent;
        return file;
    }
    std::string target = path;
    if (S_ISLNK(st.st_mode)) {
        if (::stat(path.c_str(), &st) != 0) {
            const int error_number = errno;
            std::string to(4096, '\0');
            const ssize_t n = ::readlink(path.c_str(), to.data(), to.size());
            to.resize(n > 0 ? size_t(n) : 0);
            throw MediaError(path + ": a symbolic link to " + to + ": " + std::strerror(error_number));
        }
        if (char* real = ::realpath(path.c_str(), nullptr)) {
            target = real;
            std::free(real);
        }
    }
    if (S_ISDIR(st.st_mode)) throw MediaError(path + ": is a directory, not a diskette image");
    if (!S_ISREG(st.st_mode)) throw MediaError(path + ": is a device or special file, not a diskette image");
    if (::statfs(path.c_str(), &fs) == 0) refuse_pseudo(path, pseudo_file_system(fs));

    // Without its owner's write permission a file is read-only to everyone:
    // root, who may write any file, included.
    bool read_only = (st.st_mode & S_IWUSR) == 0;
    std::string why = read_only ? "the file's permissions let no one write it" : "";
    int fd = -1;
    if (!read_only) {
        fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0 && (errno == EACCES || errno == EROFS || errno == EPERM || errno == ETXTBSY)) {
            read_only = true;
            why = errno == EACCES ? "you have no permission to write it"
                  : errno == EROFS ? "its file system is mounted read-only"
                                   : std::string("the host refuses to write it (") + std::strerror(errno) + ")";
        }
    }
    if (fd < 0 && read_only) fd = ::open(path.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) throw MediaError(path + ": cannot open the diskette image: " + std::strerror(errno));
    ImageFile file(path, target, fd, read_only, 0);
    file.read_only_reason_ = std::move(why);
    // What was opened, not what the name pointed to a moment before.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        throw MediaError(path + ": is a device or special file, not a diskette image");
    if (::fstatfs(fd, &fs) == 0) refuse_pseudo(path, pseudo_file_system(fs));
    file.size_ = uint64_t(st.st_size);
    if (!read_only) {
        remove_leftovers(target);
        if (target != path) remove_leftovers(path);
    }
    return file;
}

ImageFile::ImageFile(std::string path, std::string target, int fd, bool read_only, uint64_t size)
    : path_(std::move(path)), target_(std::move(target)), fd_(fd), read_only_(read_only), size_(size) {}

ImageFile::ImageFile(ImageFile&& other) noexcept
    : path_(std::move(other.path_)),
      target_(std::move(other.target_)),
      fd_(std::exchange(other.fd_, -1)),
      read_only_(other.read_only_),
      read_only_reason_(std::move(other.read_only_reason_)),
      size_(other.size_),
      error_(std::move(other.error_)) {}

ImageFile& ImageFile::operator=(ImageFile&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        path_ = std::move(other.path_);
        target_ = std::move(other.target_);
        fd_ = std::exchange(other.fd_, -1);
        read_only_ = other.read_only_;
        read_only_reason_ = std::move(other.read_only_reason_);
        size_ = other.size_;
        error_ = std::move(other.error_);
    }
    return *this;
}

ImageFile::~ImageFile() {
    if (fd_ >= 0) ::close(fd_);
}

std::unique_ptr<uint8_t[]> ImageFile::read_all() const {
    // The largest images (HFE of an 84-track extra-density diskette) are
    // some 17 MB.
    constexpr uint64_t limit = uint64_t(64) << 20;
    if (size_ > limit)
        throw MediaError(std::to_string(size_) + " bytes, far more than any diskette image holds");
    // Room the read fills, not cleared first.
    auto bytes = std::make_unique_for_overwrite<uint8_t[]>(size_);
    errno = 0;
    if (fd_ < 0)
        std::fill_n(bytes.get(), size_, uint8_t(0));
    else if (!read_fully(fd_, bytes.get(), size_, 0))
        throw MediaError(std::string("cannot read the diskette image: ") + (errno ? std::strerror(errno) : "it is shorter than it was"));
    return bytes;
}

void ImageFile::read_at(uint64_t offset, std::span<uint8_t> into) const {
    errno = 0;
    if (fd_ < 0 || !read_fully(fd_, into.data(), into.size(), offset))
        throw MediaError(std::string("cannot read the diskette image: ") + (errno ? std::strerror(errno) : "it is shorter than it was"));
}

bool ImageFile::failed(int error_number) {
    error_ = text_of(error_number);
    return false;
}

// A new, empty file in the directory of `target`, under a hidden name of
// its own; -1 (errno set) when the directory does not take one.
int ImageFile::new_file_beside(const std::string& target, mode_t mode, std::string& name) {
    const std::filesystem::path file(target);
    const std::string dir = parent_of(target);
    static unsigned counter = 0;
    for (int attempt = 0; attempt < 100; ++attempt) {
        name = dir + "/." + file.filename().string() + "." + std::to_string(::getpid()) + "-" +
               std::to_string(counter++) + ".new";
        const int fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    errno = EEXIST;
    return -1;
}

bool ImageFile::replace(std::span<const uint8_t> bytes, uint64_t room) {
    const iovec piece{const_cast<uint8_t*>(bytes.data()), bytes.size()};
    return replace(Pieces(&piece, 1), room);
}

bool ImageFile::replace(Pieces pieces, uint64_t room) {
    ++changes_;
    if (read_only_) return failed(EROFS);
    const uint64_t size = size_of(pieces);
    if (fd_ < 0) return create(pieces, size, room);
    switch (replace_by_rename(pieces, size, room)) {
    case Renamed::done: return true;
    case Renamed::failed: return false;
    case Renamed::cannot: break;
    }
    return replace_in_place(pieces, size);
}

// The first contents of a file not made yet: written beside it and moved
// into place, never over a file or link that appeared there since.
bool ImageFile::create(Pieces pieces, uint64_t size, uint64_t room) {
    std::string name;
    const int fd = new_file_beside(path_, 0666, name);
    if (fd < 0) return failed(errno);
    auto give_up = [&](int error_number) {
        ::close(fd);
        ::unlink(name.c_str());
        return failed(error_number);
    };
    if (!fill_new_file(fd, pieces, size, room)) return give_up(errno);
    if (::renameat2(AT_FDCWD, name.c_str(), AT_FDCWD, path_.c_str(), RENAME_NOREPLACE) != 0) {
        // A file system without that kind of rename: a hard link does the same.
        if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return give_up(errno);
        if (::link(name.c_str(), path_.c_str()) != 0) return give_up(errno);
        ::unlink(name.c_str());
    }
    fd_ = fd;
    size_ = size;
    return true;
}

ImageFile::Renamed ImageFile::replace_by_rename(Pieces pieces, uint64_t size, uint64_t room) {
    struct stat st {};
    if (::fstat(fd_, &st) != 0) return Renamed::cannot;
    // A new file would part the file's other names from it, or change its
    // owner where we cannot give it back.
    if (st.st_nlink != 1 || (st.st_uid != ::geteuid() && ::geteuid() != 0)) return Renamed::cannot;
    std::string name;
    const int fd = new_file_beside(target_, 0600, name);
    if (fd < 0) {
        if (errno == EACCES || errno == EPERM || errno == EROFS) return Renamed::cannot;
        failed(errno);
        return Renamed::failed;
    }
    auto drop = [&] {
        ::close(fd);
        ::unlink(name.c_str());
    };
    if (::fchmod(fd, st.st_mode & 07777) != 0 ||
        ((st.st_uid != ::geteuid() || st.st_gid != ::getegid()) && ::fchown(fd, st.st_uid, st.st_gid) != 0)) {
        drop();
        return Renamed::cannot;
    }
    if (!fill_new_file(fd, pieces, size, room) || ::rename(name.c_str(), target_.c_str()) != 0) {
        const int error_number = errno;
        drop();
        failed(error_number);
        return Renamed::failed;
    }
    ::close(fd_);
    fd_ = fd;
    size_ = size;
    return Renamed::done;
}

bool ImageFile::replace_in_place(Pieces pieces, uint64_t size) {
    const uint64_t old_size = size_;
    // The space first: a full disk then fails before anything has changed.
    if (size > 0 && ::fallocate(fd_, FALLOC_FL_KEEP_SIZE, 0, off_t(size)) != 0 && errno != EOPNOTSUPP &&
        errno != ENOSYS)
        return failed(errno);
    std::vector<uint8_t> old(old_size);
    errno = 0;
    if (!read_fully(fd_, old.data(), old.size(), 0)) return failed(errno ? errno : EIO);
    errno = 0;
    if (write_pieces(fd_, pieces, 0) && (size >= old_size || ::ftruncate(fd_, off_t(size)) == 0)) {
        size_ = size;
        return true;
    }
    const int error_number = errno;
    (void)write_fully(fd_, old.data(), old.size(), 0);
    (void)::ftruncate(fd_, off_t(old_size));
    return failed(error_number);
}

bool ImageFile::write_at(uint64_t offset, std::span<const uint8_t> bytes) {
    const iovec piece{const_cast<uint8_t*>(bytes.data()), bytes.size()};
    return write_at(offset, Pieces(&piece, 1));
}

bool ImageFile::write_at(uint64_t offset, Pieces pieces) {
    if (read_only_) return failed(EROFS);
    const uint64_t size = size_of(pieces);
    if (fd_ < 0 || offset + size > size_) return failed(EINVAL);
    scratch_.resize(size);
    errno = 0;
    if (!read_fully(fd_, scratch_.data(), scratch_.size(), offset)) return failed(errno ? errno : EIO);
    const iovec previous{scratch_.data(), scratch_.size()};
    return write_at(offset, pieces, Pieces(&previous, 1));
}

bool ImageFile::write_at(uint64_t offset, Pieces pieces, Pieces previous) {
    ++changes_;
    if (read_only_) return failed(EROFS);
    if (fd_ < 0 || offset + size_of(pieces) > size_) return failed(EINVAL);
    errno = 0;
    if (write_pieces(fd_, pieces, offset)) return true;
    const int error_number = errno;
    (void)write_pieces(fd_, previous, offset);
    return failed(error_number);
}

bool ImageFile::write_end(uint64_t offset, std::span<const uint8_t> bytes) {
    ++changes_;
    if (read_only_) return failed(EROFS);
    if (fd_ < 0 || offset > size_) return failed(EINVAL);
    // No space is reserved first: reserving it costs a file system more
    // than growing the file does, and what a write that fails leaves is cut
    // off again.
    const uint64_t old_size = size_, new_size = offset + bytes.size();
    scratch_.resize(old_size - offset);
    errno = 0;
    if (!read_fully(fd_, scratch_.data(), scratch_.size(), offset)) return failed(errno ? errno : EIO);
    errno = 0;
    if (write_fully(fd_, bytes.data(), bytes.size(), offset) &&
        (new_size >= old_size || ::ftruncate(fd_, off_t(new_size)) == 0)) {
        size_ = new_size;
        return true;
    }
    const int error_number = errno;
    (void)write_fully(fd_, scratch_.data(), scratch_.size(), offset);
    (void)::ftruncate(fd_, off_t(old_size));
    return failed(error_number);
}

}  // namespace pc
