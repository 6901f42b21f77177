// The parts of the command line that `vellidor` and `vellidor format` share:
// one table of options, parsed with the messages a user needs (an unknown
// option names the closest known one), and --help laid out for an
// 80-column terminal.
#pragma once
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace launcher {

inline constexpr const char* program_version = VELLIDOR_VERSION;

// What an option sets: nothing (the help), a flag, one value, a value each
// time it is given (in order), or a number.
using OptionTarget = std::variant<std::monostate, bool*, std::string*, std::vector<std::string>*, unsigned*, int*>;

struct Option {
    std::string_view names;  // "--drive-a", "-h,--help"; without a dash, a positional argument such as "IMAGE",
                             // in brackets one that may be left out ("[IMAGE]")
    OptionTarget target;
    std::string_view value_name;  // in the help after the name, such as "KIND[:IMAGE]"
    std::string description;
    std::string_view group = "Options";  // the help's heading; empty: not in the help
    std::string shown_default = {};      // in the help as "(default: ...)"
};

struct CommandLine {
    std::string_view program;  // "vellidor format": begins each message
    std::string description;   // the help's first paragraph
    std::string_view usage;
    std::vector<Option> options;
    std::vector<std::string_view> given = {};  // the options named, in the order given (by parse_arguments)

    bool was_given(std::string_view name) const;
};

// "PROGRAM: MESSAGE" on standard error.
void say(std::string_view program, const std::string& message);

// Parses `arguments` (without the program's name, in the order given) into
// the options' targets. Returns -1 when the run is to go on; otherwise the
// exit status, after the help on standard output (0) or the problems, in
// the order given, on standard error (2). A value that is missing, bad or
// given twice fails even with --help; an unknown option or an argument too
// many is named only without it.
int parse_arguments(CommandLine& line, const std::vector<std::string>& arguments);

// Every option shown with its value, wrapped within `width` columns: the
// name and value in the first column, the description beside it or, for a
// long name, below it.
std::string help_text(const CommandLine& line, int width = 80);

// The known option closest to `name` in spelling ("--drive-a" for
// "--drive-aa"); empty when none is close.
std::string closest_option(const CommandLine& line, std::string_view name);

}  // namespace launcher
