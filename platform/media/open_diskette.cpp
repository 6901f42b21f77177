#include "platform/media/open_diskette.hpp"

#include "platform/media/raw_image.hpp"
#include "platform/media/real_drive.hpp"

namespace pc {

std::unique_ptr<Diskette> open_diskette(const std::string& path) {
    if (LinuxFloppy::names_device(path)) return RealDrive::open(path);
    return RawImage::open(path);
}

void check_diskette(const std::string& path) {
    if (LinuxFloppy::names_device(path)) return LinuxFloppy::check_path(path);
    RawImage::open(path);
}

}  // namespace pc
