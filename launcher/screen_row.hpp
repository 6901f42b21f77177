// A row of the screen read as text, for the launcher's reports on where the
// program stands (its prompts stand on row 26, inside the bottom box).
#pragma once
#include <string>

#include "platform/bios/screen_capture.hpp"

namespace launcher {

// The glyphs of `row` from column `first` to `last`, as UTF-8, with the
// spaces around them trimmed; a cell that is a drawing reads as a space.
std::string screen_row(const pc::Snapshot& screen, int row, int first = 0, int last = 79);

// The prompt row inside the bottom box of the main screen.
inline constexpr int prompt_row = 26;
inline std::string prompt_text(const pc::Snapshot& screen) { return screen_row(screen, prompt_row, 5, 75); }

}  // namespace launcher
