// A disk image file as a DOS drive (C: to Z:): a hard-disk image whose MBR
// holds a FAT partition, as emulators and DOS installations keep them, or an
// unpartitioned FAT image (a "superfloppy", a diskette image). Sector numbers
// count from the volume's boot sector, and no transfer reaches outside the
// volume's sectors within the file.
#pragma once
#include <memory>
#include <string>

#include "platform/dos/sector_device.hpp"

namespace pc {

class ImageDevice : public SectorDevice {
public:
    // Opens `path` and finds its FAT volume: the whole file when its first
    // sector is a FAT12 or FAT16 boot sector, else the first partition of
    // its MBR whose type is FAT12 or FAT16 (01h, 04h, 06h, 0Eh, or one of
    // them hidden, 10h more). A file that cannot be written, or that its
    // owner may not write, is a write-protected disk. Throws MediaError, with a message for the user,
    // when the file holds no such volume.
    static std::unique_ptr<ImageDevice> open(const std::string& path);

    ImageDevice(const ImageDevice&) = delete;
    ImageDevice& operator=(const ImageDevice&) = delete;
    ~ImageDevice() override;

    DiskStatus read(uint32_t sector, std::span<uint8_t, 512> out) override;
    DiskStatus write(uint32_t sector, std::span<const uint8_t, 512> data) override;
    uint64_t generation() const override { return generation_; }

    uint64_t first_byte() const { return start_; }  // of the volume in the file
    uint32_t sector_count() const { return count_; }
    bool read_only() const { return read_only_; }

private:
    ImageDevice(int fd, bool read_only, uint64_t start, uint32_t count)
        : fd_(fd), read_only_(read_only), start_(start), count_(count) {}
    int fd_;
    bool read_only_;
    uint64_t start_;
    uint32_t count_;
    uint64_t generation_ = 0;
};

}  // namespace pc
