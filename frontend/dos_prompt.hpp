// DOS's critical-error prompt as the user sees it: "Abort, Retry, Fail?"
// just left of the cursor, where DOS wrote it and waits for the answer.
#pragma once
namespace pc {
class HostPort;
}

namespace frontend {

bool at_critical_error_prompt(const pc::HostPort& port);

// What each answer does, for a front end's status line while DOS waits.
inline constexpr const char* critical_error_answers =
    "DOS asks: F fails the call and the program goes on, R tries again, A ends the program";

}  // namespace frontend
