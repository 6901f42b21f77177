#include "platform/media/raw_image.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "platform/media/host_io.hpp"
#include "platform/media/media_error.hpp"

namespace pc {

namespace {

std::string known_sizes() {
    std::string text;
    for (const Geometry& g : geometries) text += std::string(g.name) + " " + std::to_string(g.size_bytes()) + ", ";
    return text + "or empty";
}

uint32_t first_lba(const Geometry& g, TrackAddress at) {
    return (uint32_t(at.cylinder) * g.heads + at.head) * g.sectors_per_track;
}

bool inside(const Geometry& g, TrackAddress at) { return at.cylinder < g.cylinders && at.head < g.heads; }

// The layout a format of this track asks the file for (see raw_image.hpp).
const Geometry* layout_for(const Geometry* current, TrackAddress at, size_t sectors, const Geometry* media) {
    if (media) return media;
    if (sectors == 0) return current;  // an erased track changes no layout
    if (current && current->sectors_per_track == sectors && inside(*current, at)) return current;
    const Geometry* best = nullptr;
    for (const Geometry& g : geometries) {
        if (g.heads != 2 || !inside(g, at) || g.sectors_per_track < sectors) continue;
        if (!best || g.sectors_per_track < best->sectors_per_track ||
            (g.sectors_per_track == best->sectors_per_track && g.cylinders < best->cylinders))
            best = &g;
    }
    return best ? best : current;
}

}  // namespace

std::unique_ptr<RawImage> RawImage::open(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        if (errno != ENOENT) throw MediaError(path + ": " + std::strerror(errno));
        // A blank diskette; the file is made by the first format, if the
        // directory lets us.
        std::filesystem::path parent = std::filesystem::path(path).parent_path();
        if (parent.empty()) parent = ".";
        struct stat dir {};
        if (::stat(parent.c_str(), &dir) != 0 || !S_ISDIR(dir.st_mode))
            throw MediaError(path + ": no directory " + parent.string() + " for the diskette image");
        return std::unique_ptr<RawImage>(new RawImage(path, -1, ::access(parent.c_str(), W_OK) != 0));
    }
    if (S_ISDIR(st.st_mode)) throw MediaError(path + ": is a directory, not a diskette image");
    if (!S_ISREG(st.st_mode)) throw MediaError(path + ": is a device or special file, not a diskette image");

    bool read_only = false;
    int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0 && (errno == EACCES || errno == EROFS || errno == EPERM || errno == ETXTBSY)) {
        read_only = true;
        fd = ::open(path.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    }
    if (fd < 0) throw MediaError(path + ": cannot open the diskette image: " + std::strerror(errno));
    std::unique_ptr<RawImage> image(new RawImage(path, fd, read_only));
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        throw MediaError(path + ": is a device or special file, not a diskette image");
    if (st.st_size == 0) return image;

    const Geometry* geometry = geometry_of_size(uint64_t(st.st_size));
    if (!geometry)
        throw MediaError(path + ": " + std::to_string(st.st_size) +
                          " bytes is not the size of a diskette image (" + known_sizes() + ")");
    std::vector<uint8_t> bytes(geometry->size_bytes());
    if (!read_fully(fd, bytes.data(), bytes.size(), 0))
        throw MediaError(path + ": cannot read the diskette image: " + std::strerror(errno));
    image->layout_ = geometry;
    image->model_ = MemoryDiskette(*geometry, bytes);
    return image;
}

RawImage::RawImage(std::string path, int fd, bool read_only)
    : path_(std::move(path)), fd_(fd), read_only_(read_only) {}

RawImage::~RawImage() {
    if (fd_ >= 0) ::close(fd_);
}

bool RawImage::make_file() {
    if (fd_ >= 0) return true;
    // O_EXCL and O_NOFOLLOW: never write through a link or over a file that
    // appeared since the diskette went in.
    fd_ = ::open(path_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    return fd_ >= 0;
}

// What the file holds for the model in `layout`: each sector whose ID is the
// usual one for its place (C and H of its track, R = 1.., N = 2), as the
// controller finds it (the first with that ID), and zeros where the track has
// no such sector.
void RawImage::project_track(const Geometry& layout, TrackAddress at, uint8_t* out) {
    for (uint8_t r = 1; r <= layout.sectors_per_track; ++r) {
        std::span<uint8_t> into(out + size_t(r - 1) * 512, 512);
        if (model_.read_sector(at, {at.cylinder, at.head, r, 2}, into) != DiskStatus::ok)
            std::fill(into.begin(), into.end(), uint8_t(0));
    }
}

bool RawImage::rewrite(const Geometry& layout) {
    if (!make_file()) return false;
    std::vector<uint8_t> bytes(layout.size_bytes());
    for (uint8_t c = 0; c < layout.cylinders; ++c)
        for (uint8_t h = 0; h < layout.heads; ++h)
            project_track(layout, {c, h}, bytes.data() + size_t(first_lba(layout, {c, h})) * 512);
    layout_ = &layout;
    stale_ = true;
    // Growing: the new size first, so that an interrupted write leaves a
    // file of a known size; shrinking: the new contents first.
    struct stat st {};
    if (::fstat(fd_, &st) != 0) return false;
    const off_t size = off_t(bytes.size());
    if (st.st_size < size && ::ftruncate(fd_, size) != 0) return false;
    if (!write_fully(fd_, bytes.data(), bytes.size(), 0)) return false;
    if (st.st_size > size && ::ftruncate(fd_, size) != 0) return false;
    stale_ = false;
    return true;
}

bool RawImage::write_track(TrackAddress at) {
    if (stale_) return rewrite(*layout_);
    if (!layout_ || !inside(*layout_, at)) return true;
    std::vector<uint8_t> bytes(size_t(layout_->sectors_per_track) * 512);
    project_track(*layout_, at, bytes.data());
    return write_fully(fd_, bytes.data(), bytes.size(), uint64_t(first_lba(*layout_, at)) * 512);
}

bool RawImage::write_sector_to_file(TrackAddress at, SectorId id) {
    if (stale_) return rewrite(*layout_);
    if (!layout_ || !inside(*layout_, at) || id.cylinder != at.cylinder || id.head != at.head ||
        id.size_code != 2 || id.sector < 1 || id.sector > layout_->sectors_per_track)
        return true;  // a sector the file has no place for
    std::vector<uint8_t> bytes(512);
    (void)model_.read_sector(at, id, bytes);
    return write_fully(fd_, bytes.data(), 512, uint64_t(first_lba(*layout_, at) + id.sector - 1) * 512);
}

DiskStatus RawImage::format_track(TrackAddress at, std::span<const SectorId> ids, uint8_t fill,
                                  const Geometry* media) {
    if (read_only_) return DiskStatus::write_protected;
    if (!MemoryDiskette::valid(at)) return DiskStatus::seek_failure;
    std::vector<MemoryDiskette::Sector> before = model_.track(at);
    DiskStatus status = model_.format_track(at, ids, fill, media);
    if (status != DiskStatus::ok) return status;
    const Geometry* layout = layout_for(layout_, at, ids.size(), media);
    const bool written = layout == layout_ ? write_track(at) : rewrite(*layout);
    if (written) return DiskStatus::ok;
    // The host refused the write (disk full, I/O error): the diskette keeps
    // what it had, and the caller sees a failure.
    model_.track(at) = std::move(before);
    return DiskStatus::controller_failure;
}

DiskStatus RawImage::read_sector(TrackAddress at, SectorId id, std::span<uint8_t> data) {
    return model_.read_sector(at, id, data);
}

DiskStatus RawImage::write_sector(TrackAddress at, SectorId id, std::span<const uint8_t> data) {
    if (read_only_) return DiskStatus::write_protected;
    std::vector<uint8_t> before(data.size());
    DiskStatus status = model_.read_sector(at, id, before);
    if (status != DiskStatus::ok) return status;
    status = model_.write_sector(at, id, data);
    if (status != DiskStatus::ok) return status;
    if (write_sector_to_file(at, id)) return DiskStatus::ok;
    (void)model_.write_sector(at, id, before);
    return DiskStatus::controller_failure;
}

DiskStatus RawImage::verify_sector(TrackAddress at, SectorId id) { return model_.verify_sector(at, id); }

}  // namespace pc
