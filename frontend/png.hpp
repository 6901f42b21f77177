// PNG files of the screen, deflated with zlib.
#pragma once
#include <string>

#include "platform/bios/screen_capture.hpp"

namespace frontend {

// Writes `image` as an 8-bit RGB PNG; returns an error message, empty on success.
std::string write_png(const std::string& path, const pc::RgbImage& image);

}  // namespace frontend
