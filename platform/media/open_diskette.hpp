// The one way in for a diskette a user names: a path becomes the diskette in
// a drive. Front ends, the launcher and the BIOS call this and never name an
// image type; the kind of image (or drive) behind the path is chosen here.
#pragma once
#include <memory>
#include <string>

#include "platform/media/diskette.hpp"

namespace pc {

// Opens `path` as a diskette: today a raw image file (see raw_image.hpp). A
// missing or empty file is a blank diskette; a file that cannot be written
// is a write-protected one. Throws MediaError, with a message for the user,
// when the path cannot be a diskette.
std::unique_ptr<Diskette> open_diskette(const std::string& path);

}  // namespace pc
