// The `vellidor` launcher: builds the emulated PC from its command line, runs
// the formatter on it and returns the process exit status (the program's own
// exit code; 2 for bad options; 3 when a key script is used up; 4 when the
// window was closed; 5 when the user ends the program with Abort at DOS's
// critical-error prompt; 128 + the signal when a signal switched the PC off).
#pragma once
#include <string>
#include <vector>

namespace launcher {

inline constexpr int exit_bad_options = 2;
inline constexpr int exit_input_ended = 3;
inline constexpr int exit_power_off = 4;
inline constexpr int exit_aborted = 5;

int run(const std::vector<std::string>& arguments);

}  // namespace launcher
