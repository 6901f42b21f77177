// DOS's critical-error prompt as the user sees it: "Abort, Retry, Fail?"
// just left of the cursor, where DOS wrote it and waits for the answer.
#pragma once
#include "platform/bios/screen_capture.hpp"
#include "platform/bios/video.hpp"

namespace pc {
class HostPort;
}

namespace frontend {

bool at_critical_error_prompt(const pc::HostPort& port);
// The same on a screen already taken, with the cursor at `cursor`.
bool at_critical_error_prompt(const pc::Snapshot& screen, pc::CursorPosition cursor);

// What each answer does, for a front end's status line while DOS waits.
inline constexpr const char* critical_error_answers =
    "DOS asks: F fails the call and the program goes on, R tries again, A ends the program";

}  // namespace frontend
