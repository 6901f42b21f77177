// A DOS drive's file system, as the DOS kernel sees it: a host directory or
// a FAT volume. Paths arrive resolved and in 8.3 form (see dos_names.hpp).
#pragma once
#include <string>
#include <vector>

#include "platform/dos_error.hpp"

namespace pc {

using DosComponents = std::vector<std::string>;

class Volume {
public:
    virtual ~Volume() = default;
    // none when the components name a directory (the root is {}); else the
    // error DOS gives for a path that is not there.
    virtual DosError find_directory(const DosComponents& components) = 0;
};

}  // namespace pc
