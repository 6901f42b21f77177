// Screens checked as pictures: a rendered screen against a reviewed PNG in
// tests/golden/. A missing reference is written from the screen and the
// check fails, so that a person looks at it before it is committed.
#pragma once
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "platform/bios/screen_capture.hpp"

namespace testing_support {

// The picture in a PNG file as 8-bit RGB, or nothing when it cannot be
// read.
std::optional<pc::RgbImage> read_png(const std::filesystem::path& file);

// Compares the screen with tests/golden/NAME; on a difference the screen is
// written beside the test binary as NAME with ".actual.png" for review.
testing::AssertionResult matches_golden(const pc::Snapshot& screen, const std::string& name);

}  // namespace testing_support
