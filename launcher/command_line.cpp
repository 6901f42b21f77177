#include "launcher/command_line.hpp"

#include <algorithm>
#include <iostream>
#include <sstream>

namespace launcher {

namespace {

// Edit distance: insertions, deletions and substitutions.
size_t distance(const std::string& a, const std::string& b) {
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

// The long names of every option, hidden ones too.
std::vector<std::string> option_names(const CLI::App& app) {
    std::vector<std::string> names;
    for (const CLI::Option* option : app.get_options()) {
        for (const std::string& name : option->get_lnames()) names.push_back("--" + name);
        for (const std::string& name : option->get_snames()) names.push_back("-" + name);
    }
    return names;
}

// Words of `text` on lines of at most `width` characters.
std::vector<std::string> wrap(const std::string& text, size_t width) {
    std::vector<std::string> lines;
    std::istringstream words(text);
    std::string line;
    for (std::string word; words >> word;) {
        if (!line.empty() && line.size() + 1 + word.size() > width) {
            lines.push_back(line);
            line.clear();
        }
        line += (line.empty() ? "" : " ") + word;
    }
    if (!line.empty()) lines.push_back(line);
    return lines;
}

}  // namespace

std::string closest_option(const CLI::App& app, const std::string& name) {
    const std::string bare = name.substr(0, name.find('='));
    std::string best;
    size_t best_distance = std::string::npos;
    for (const std::string& known : option_names(app)) {
        const size_t d = distance(bare, known);
        if (d < best_distance) {
            best_distance = d;
            best = known;
        }
    }
    // Close: a slip of a few characters in a name of that length.
    return best_distance <= std::max<size_t>(2, bare.size() / 4) ? best : "";
}

int parse_arguments(CLI::App& app, const std::vector<std::string>& arguments, const std::string& program,
                    const std::string& usage) {
    app.allow_extras();
    std::vector<std::string> reversed(arguments.rbegin(), arguments.rend());  // CLI11 takes them last first
    try {
        app.parse(reversed);
    } catch (const CLI::CallForHelp&) {
        std::cout << help_text(app, usage);
        return 0;
    } catch (const CLI::ParseError& e) {
        std::cerr << program << ": " << e.what() << "\n";
        return 2;
    }
    std::vector<std::string> extras = app.remaining();
    if (extras.empty()) return -1;
    // Each in the order given; a word after an unknown option is taken as
    // its value and not named again.
    std::vector<std::string> problems;
    bool after_unknown = false;
    for (const std::string& word : arguments) {
        const auto extra = std::find(extras.begin(), extras.end(), word);
        if (extra == extras.end()) {
            after_unknown = false;
            continue;
        }
        extras.erase(extra);
        if (word.size() > 1 && word[0] == '-') {
            const std::string near = closest_option(app, word);
            problems.push_back("unknown option " + word.substr(0, word.find('=')) +
                               (near.empty() ? "" : " (did you mean " + near + "?)"));
            after_unknown = word.find('=') == std::string::npos;
        } else if (!after_unknown) {
            problems.push_back("unexpected argument '" + word + "'");
        } else {
            after_unknown = false;
        }
    }
    for (const std::string& problem : problems) std::cerr << program << ": " << problem << "\n";
    std::cerr << program << ": see " << program << " --help\n";
    return 2;
}

std::string help_text(const CLI::App& app, const std::string& usage, int width) {
    constexpr size_t column = 28;  // where descriptions start
    std::string out;
    for (const std::string& line : wrap(app.get_description(), size_t(width))) out += line + "\n";
    out += "\n" + usage + "\n";
    std::string group;
    for (const CLI::Option* option : app.get_options()) {
        if (option->get_group().empty()) continue;  // hidden
        if (option->get_group() != group) {
            group = option->get_group();
            out += "\n" + group + ":\n";
        }
        std::string name = "  " + option->get_name(false, true);
        for (size_t at = name.find(','); at != std::string::npos; at = name.find(',', at + 2)) name.insert(at + 1, " ");
        const bool positional = option->get_lnames().empty() && option->get_snames().empty();
        if (!positional && !option->get_type_name().empty() && option->get_items_expected_max() > 0)
            name += " " + option->get_type_name();
        std::string description = option->get_description();
        if (!option->get_default_str().empty()) description += " (default: " + option->get_default_str() + ")";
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
