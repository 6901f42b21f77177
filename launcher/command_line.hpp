// The parts of the command line that `vellidor` and `vellidor format` share:
// parsing with the messages a user needs (an unknown option names the
// closest known one), and --help laid out for an 80-column terminal.
#pragma once
#include <CLI/CLI.hpp>

#include <string>
#include <vector>

namespace launcher {

inline constexpr const char* program_version = VELLIDOR_VERSION;

// Parses `arguments` (without the program's name, in the order given).
// Returns -1 when the run is to go on; otherwise the exit status, after
// the help on standard output (0) or error messages on standard error (2).
int parse_arguments(CLI::App& app, const std::vector<std::string>& arguments, const std::string& program,
                    const std::string& usage);

// Every option of `app` with its value, wrapped within `width` columns:
// the name and value in the first column, the description beside it or,
// for a long name, below it.
std::string help_text(const CLI::App& app, const std::string& usage, int width = 80);

// The known option closest to `name` in spelling ("--drive-a" for
// "--drive-aa"); empty when none is close.
std::string closest_option(const CLI::App& app, const std::string& name);

}  // namespace launcher
