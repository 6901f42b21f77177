#include "platform/media/open_diskette.hpp"

#include "platform/media/raw_image.hpp"

namespace pc {

std::unique_ptr<Diskette> open_diskette(const std::string& path) { return RawImage::open(path); }

}  // namespace pc
