// A row of the screen read as text, for the launcher's reports on where the
// program stands (its prompts stand on row 26, inside the bottom box).
#pragma once
#include <string>

#include "platform/bios/screen_capture.hpp"
#include "platform/host_port.hpp"

namespace launcher {

// The glyphs of `row` from column `first` to `last`, as UTF-8, with the
// spaces around them trimmed; a cell that is a drawing reads as a space.
std::string screen_row(const pc::Snapshot& screen, int row, int first = 0, int last = 79);
// The same of what the display shows now.
std::string screen_row(const pc::HostPort& port, int row, int first = 0, int last = 79);

// The prompt row inside the bottom box of the main screen.
inline constexpr int prompt_row = 26;
inline std::string prompt_text(const pc::Snapshot& screen) { return screen_row(screen, prompt_row, 5, 75); }

// The prompt row, read again only when the screen changed: those who follow
// one run (the batch's operator and its result watch) share one.
class PromptReader {
public:
    const std::string& prompt(const pc::HostPort& port) {
        if (port.screen_version() != version_) {
            version_ = port.screen_version();
            prompt_ = port.graphics() ? screen_row(port, prompt_row, 5, 75) : std::string();
        }
        return prompt_;
    }

private:
    uint64_t version_ = ~uint64_t(0);
    std::string prompt_;
};

}  // namespace launcher
