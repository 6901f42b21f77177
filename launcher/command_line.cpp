#include "launcher/command_line.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <utility>

namespace launcher {

namespace {

// Edit distance: insertions, deletions and substitutions.
size_t distance(std::string_view a, std::string_view b) {
    std::vector<size_t> row(b.size() + 1);
    for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        size_t diagonal = row[0];
        row[0] = i;
        for (size_t j = 1; j <= b.size(); ++j) {
            const size_t above = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
            diagonal = above;
        }
    }
    return row[b.size()];
}

// The names of `option`, split at the commas ("-h", "--help").
std::vector<std::string_view> names_of(const Option& option) {
    std::vector<std::string_view> names;
    for (size_t at = 0;;) {
        const size_t comma = option.names.find(',', at);
        names.push_back(option.names.substr(at, comma - at));
        if (comma == std::string_view::npos) return names;
        at = comma + 1;
    }
}

bool positional(const Option& option) { return option.names.front() != '-'; }

// The option one of whose names is `name`; null when there is none.
const Option* find_option(const CommandLine& line, std::string_view name) {
    for (const Option& option : line.options) {
        if (positional(option)) continue;
        for (std::string_view known : names_of(option))
            if (known == name) return &option;
    }
    return nullptr;
}

// A number as C's strtoll reads it (decimal, 0x hex or 0 octal), the whole
// text, within the target's range.
template <class Number>
bool read_number(const std::string& text, Number& number) {
    char* end = nullptr;
    errno = 0;
    const long long value = std::strtoll(text.c_str(), &end, 0);
    if (text.empty() || *end != '\0' || errno == ERANGE || !std::in_range<Number>(value)) return false;
    number = Number(value);
    return true;
}

// The value of a flag given as --flag=VALUE: yes or no in a word, a letter
// or a number (above 0: yes); --flag= alone is yes. False when it is none
// of these.
bool read_yes_no(std::string text, bool& yes) {
    for (char& c : text) c = char(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    for (const char* word : {"", "1", "t", "y", "+", "true", "on", "yes", "enable"}) {
        if (text == word) {
            yes = true;
            return true;
        }
    }
    for (const char* word : {"0", "f", "n", "-", "false", "off", "no", "disable"}) {
        if (text == word) {
            yes = false;
            return true;
        }
    }
    const size_t digits = text[0] == '-' || text[0] == '+' ? 1 : 0;
    if (text.size() == digits || text.find_first_not_of("0123456789", digits) != std::string::npos) return false;
    yes = text[0] != '-' && text.find_first_not_of('0', digits) != std::string::npos;
    return true;
}

// Words of `text` on lines of at most `width` characters.
std::vector<std::string> wrap(std::string_view text, size_t width) {
    std::vector<std::string> lines;
    std::string line;
    for (size_t at = text.find_first_not_of(' '); at != std::string_view::npos; at = text.find_first_not_of(' ', at)) {
        const size_t end = std::min(text.find(' ', at), text.size());
        const std::string_view word = text.substr(at, end - at);
        if (!line.empty() && line.size() + 1 + word.size() > width) {
            lines.push_back(line);
            line.clear();
        }
        if (!line.empty()) line += ' ';
        line += word;
        at = end;
    }
    if (!line.empty()) lines.push_back(line);
    return lines;
}

}  // namespace

void say(std::string_view program, const std::string& message) {
    std::fprintf(stderr, "%.*s: %s\n", int(program.size()), program.data(), message.c_str());
}

bool CommandLine::was_given(std::string_view name) const {
    return std::find(given.begin(), given.end(), name) != given.end();
}

std::string closest_option(const CommandLine& line, std::string_view name) {
    const std::string_view bare = name.substr(0, name.find('='));
    if (bare.find_first_not_of('-') == std::string_view::npos) return "";  // dashes alone are like no name
    std::string_view best;
    size_t best_distance = std::string::npos;
    for (const Option& option : line.options) {
        if (positional(option)) continue;
        for (std::string_view known : names_of(option)) {
            const size_t d = distance(bare, known);
            if (d < best_distance) {
                best_distance = d;
                best = known;
            }
        }
    }
    // Close: a slip of a few characters in a name of that length.
    return best_distance <= std::max<size_t>(2, bare.size() / 4) ? std::string(best) : "";
}

int parse_arguments(CommandLine& line, const std::vector<std::string>& arguments) {
    std::vector<std::string> problems;
    bool bad_value = false;  // a problem that --help does not pass over
    bool help = false;
    bool after_unknown = false;  // the word after an unknown option may be its value
    auto value_problem = [&](std::string_view name, const std::string& what) {
        problems.push_back(std::string(name) + ": " + what);
        bad_value = true;
    };
    line.given.clear();
    for (size_t i = 0; i < arguments.size(); ++i) {
        const std::string& word = arguments[i];
        if (word.size() < 2 || word[0] != '-') {
            // An argument ("-" alone is one, as a file name): the next
            // positional one wanted, or one too many.
            const bool maybe_value = after_unknown;
            after_unknown = false;
            const auto wanted = std::find_if(line.options.begin(), line.options.end(), [&](const Option& option) {
                return positional(option) && !line.was_given(option.names);
            });
            if (wanted != line.options.end()) {
                *std::get<std::string*>(wanted->target) = word;
                line.given.push_back(wanted->names);
            } else if (!maybe_value) {
                problems.push_back("unexpected argument '" + word + "'");
            }
            continue;
        }
        after_unknown = false;
        // --name=VALUE, --name, or -x (a short flag, with any more after it
        // in the same word).
        const bool long_name = word[1] == '-';
        const size_t equals = long_name ? word.find('=') : std::string::npos;
        const std::string_view name = long_name ? std::string_view(word).substr(0, equals)
                                                : std::string_view(word).substr(0, 2);
        const Option* option = find_option(line, name);
        if (!option) {
            const std::string near = closest_option(line, word);
            problems.push_back("unknown option " + word.substr(0, equals) +
                               (near.empty() ? "" : " (did you mean " + near + "?)"));
            after_unknown = equals == std::string::npos;
            continue;
        }
        const std::string_view known = names_of(*option).back();  // the long name, as messages give it
        if (std::holds_alternative<std::monostate>(option->target)) {
            help = true;
            continue;
        }
        if (bool* const* flag = std::get_if<bool*>(&option->target)) {
            bool yes = true;
            if (equals != std::string::npos && !read_yes_no(word.substr(equals + 1), yes))
                value_problem(known, "expected yes or no (1 or 0) after =, not '" + word.substr(equals + 1) + "'");
            **flag = yes;
            line.given.push_back(known);
            continue;
        }
        std::string value;
        if (equals != std::string::npos && equals + 1 < word.size()) {
            value = word.substr(equals + 1);
        } else if (equals == std::string::npos && i + 1 < arguments.size()) {
            value = arguments[++i];  // whatever it is: --keys -, --label -x
        } else {
            value_problem(known, "the value " + std::string(option->value_name) + " is missing");
            continue;
        }
        line.given.push_back(known);
        const auto times = std::count(line.given.begin(), line.given.end(), known);
        if (std::vector<std::string>* const* values = std::get_if<std::vector<std::string>*>(&option->target)) {
            (*values)->push_back(value);
        } else if (times > 1) {
            if (times == 2) value_problem(known, "given more than once; it takes one " + std::string(option->value_name));
        } else if (std::string* const* text = std::get_if<std::string*>(&option->target)) {
            **text = value;
        } else {
            unsigned* const* count = std::get_if<unsigned*>(&option->target);
            if (count ? !read_number(value, **count) : !read_number(value, *std::get<int*>(option->target)))
                value_problem(known, "expected a number, not '" + value + "'");
        }
    }
    for (const Option& option : line.options)
        if (positional(option) && option.names.front() != '[' && !line.was_given(option.names))
            problems.push_back(std::string(option.names) + " is required");
    if (help && !bad_value) {
        std::fputs(help_text(line).c_str(), stdout);
        return 0;
    }
    if (problems.empty()) return -1;
    for (const std::string& problem : problems) say(line.program, problem);
    say(line.program, "see " + std::string(line.program) + " --help");
    return 2;
}

std::string help_text(const CommandLine& line, int width) {
    constexpr size_t column = 28;  // where descriptions start
    std::string out;
    for (const std::string& text : wrap(line.description, size_t(width))) out += text + "\n";
    out += "\n";
    out += line.usage;
    out += "\n";
    std::string_view group;
    for (const Option& option : line.options) {
        if (option.group.empty()) continue;  // hidden
        if (option.group != group) {
            group = option.group;
            out += "\n";
            out += group;
            out += ":\n";
        }
        std::string name = " ";
        for (std::string_view each : names_of(option)) {
            name += name.size() > 1 ? ", " : " ";
            name += each;
        }
        if (!positional(option) && !option.value_name.empty()) {
            name += " ";
            name += option.value_name;
        }
        std::string description = option.description;
        if (!option.shown_default.empty()) description += " (default: " + option.shown_default + ")";
        const std::vector<std::string> lines = wrap(description, size_t(width) - column);
        size_t first = 0;
        if (name.size() + 1 < column && !lines.empty()) {
            out += name + std::string(column - name.size(), ' ') + lines[0] + "\n";
            first = 1;
        } else {
            out += name + "\n";
        }
        for (size_t i = first; i < lines.size(); ++i) out += std::string(column, ' ') + lines[i] + "\n";
    }
    return out;
}

}  // namespace launcher
