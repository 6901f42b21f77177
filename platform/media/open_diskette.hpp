// The one way in for a diskette a user names: a path becomes the diskette in
// a drive. Front ends, the launcher and the BIOS call this and never name an
// image type; the kind of image (or drive) behind the path is chosen here.
#pragma once
#include <memory>
#include <string>

#include "platform/media/diskette.hpp"

namespace pc {

// Opens `path` as a diskette: an image file (image_diskette.hpp) whose
// format the name's extension gives, a raw image (raw_image.hpp) for any
// name the table does not know. A missing or empty file is a blank
// diskette; a file that cannot be written is a write-protected one (see
// ImageFile::open). Throws MediaError, with a message for the user, when
// the path cannot be a diskette.
std::unique_ptr<Diskette> open_diskette(const std::string& path);

}  // namespace pc
