// The one way in for a diskette a user names: a path becomes the diskette in
// a drive. Front ends, the launcher and the BIOS call this and never name an
// image type; the kind of image (or drive) behind the path is chosen here.
#pragma once
#include <memory>
#include <string>

#include "platform/media/diskette.hpp"

namespace pc {

// Opens `path` as a diskette: a real drive for a device (the floppy
// driver's, real_drive.hpp; a USB diskette drive's sd or sg node,
// usb_floppy.hpp; every other device or path in /dev is refused), else an image file (image_diskette.hpp) whose format
// the name's extension gives (.imd: imd_image.hpp; .hfe: hfe_image.hpp), a
// raw image (raw_image.hpp) for any name the table does not know. A missing
// or empty file is a blank diskette; a file that cannot be written is a
// write-protected one (see ImageFile::open). Throws MediaError, with a
// message for the user, when the path cannot be a diskette.
std::unique_ptr<Diskette> open_diskette(const std::string& path);
// Throws as open_diskette would, without taking a drive from whoever has
// it: a real drive's path is only looked at.
void check_diskette(const std::string& path);

// Whether the name ends (in any case) in the extension of an image format:
// the names a new diskette image may be given without a drive kind.
bool image_file_name(const std::string& path);
// Those extensions, for a help text: ".img, .ima, .vfd, .flp, .imd, .hfe".
std::string image_file_extensions();

}  // namespace pc
