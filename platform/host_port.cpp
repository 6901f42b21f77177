#include "platform/host_port.hpp"

#include "platform/media/open_diskette.hpp"

namespace pc {

void HostPort::insert(uint8_t drive, const std::string& path) { floppies_.insert(drive, open_diskette(path)); }

void HostPort::check_image(const std::string& path) { check_diskette(path); }

bool HostPort::image_file_name(const std::string& path) { return pc::image_file_name(path); }

}  // namespace pc
