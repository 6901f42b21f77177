#include "platform/dos/disk_image.hpp"
#include "platform/base/host_io.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

#include "platform/dos/fat.hpp"
#include "platform/base/errors.hpp"

namespace pc {

namespace {

// MBR partition types of FAT12 and FAT16 volumes, and their hidden forms.
bool fat_partition_type(uint8_t type) {
    switch (type & 0xEF) {
    case 0x01: case 0x04: case 0x06: case 0x0E: return true;
    default: return false;
    }
}

}  // namespace

std::unique_ptr<ImageDevice> ImageDevice::open(const std::string& path) {
    bool read_only = false;
    int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0 && (errno == EACCES || errno == EROFS || errno == EPERM)) {
        read_only = true;
        fd = ::open(path.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC);
    }
    if (fd < 0) throw MediaError(path + ": cannot open the disk image: " + std::strerror(errno));
    std::unique_ptr<ImageDevice> device(new ImageDevice(fd, read_only, 0, 0));
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) throw MediaError(path + ": not a disk image file");
    // As for host files: what its owner may not write is write-protected,
    // also for a process that could write it anyway (root).
    if (!(st.st_mode & S_IWUSR)) device->read_only_ = true;
    const uint64_t sectors = uint64_t(st.st_size) / 512;

    std::array<uint8_t, 512> first{};
    if (sectors == 0 || !read_fully(fd, first.data(), first.size(), 0))
        throw MediaError(path + ": an empty disk image holds no FAT volume");
    if (fat::parse_boot_sector(first)) {
        device->count_ = uint32_t(std::min<uint64_t>(sectors, UINT32_MAX));
        return device;
    }
    if (first[510] != 0x55 || first[511] != 0xAA)
        throw MediaError(path + ": no FAT volume: neither a FAT12/FAT16 boot sector nor a partition table "
                                 "(the boot sector may be damaged)");
    // The partition table: four 16-byte entries from 1BEh, type at +4,
    // first sector at +8, sectors at +12.
    for (int i = 0; i < 4; ++i) {
        const std::span<const uint8_t> e(first.data() + 0x1BE + 16 * i, 16);
        const uint32_t start = fat::load32(e, 8), count = fat::load32(e, 12);
        if (!fat_partition_type(e[4]) || start == 0 || count == 0) continue;
        const std::string which = path + ": partition " + std::to_string(i + 1);
        if (start >= sectors) throw MediaError(which + " begins beyond the end of the image");
        std::array<uint8_t, 512> boot{};
        if (!read_fully(fd, boot.data(), boot.size(), uint64_t(start) * 512) || !fat::parse_boot_sector(boot))
            throw MediaError(which + " holds no FAT12/FAT16 boot sector that DOS can use (damaged?)");
        device->start_ = uint64_t(start) * 512;
        device->count_ = uint32_t(std::min<uint64_t>(count, sectors - start));
        return device;
    }
    throw MediaError(path + ": the partition table holds no FAT12 or FAT16 partition");
}

ImageDevice::~ImageDevice() {
    if (fd_ >= 0) ::close(fd_);
}

DiskStatus ImageDevice::read(uint32_t sector, std::span<uint8_t, 512> out) {
    if (sector >= count_) return DiskStatus::sector_not_found;
    if (!read_fully(fd_, out.data(), out.size(), start_ + uint64_t(sector) * 512)) return DiskStatus::crc_error;
    return DiskStatus::ok;
}

DiskStatus ImageDevice::write(uint32_t sector, std::span<const uint8_t, 512> data) {
    if (sector >= count_) return DiskStatus::sector_not_found;
    if (read_only_) return DiskStatus::write_protected;
    ++generation_;
    if (!write_fully(fd_, data.data(), data.size(), start_ + uint64_t(sector) * 512))
        return DiskStatus::controller_failure;
    return DiskStatus::ok;
}

}  // namespace pc
