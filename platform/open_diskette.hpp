// The one way a path becomes a diskette in a drive: a real drive for the
// floppy driver's devices, a raw image file otherwise.
#pragma once
#include <memory>
#include <string>

#include "platform/diskette.hpp"

namespace pc {

// Throws ConfigError, with a message for the user, for a path that is
// neither: a device of another kind, a file that is no diskette image.
std::unique_ptr<Diskette> open_diskette(const std::string& path);
// Throws as open_diskette would, without taking a drive from whoever has
// it: a real drive's path is only looked at.
void check_diskette(const std::string& path);

}  // namespace pc
