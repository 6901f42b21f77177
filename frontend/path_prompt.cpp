/*
 * Edits the one-line answer to a file question and completes names from the host's directories.
 * key() changes text_ at cursor_ and tells the caller whether to go on, take the text or drop it;
 * Tab passes the part before the cursor to complete_path(). Every edit keeps cursor_ between 0 and
 * the text's length, which the insert and erase calls depend on.
 */
#include "frontend/path_prompt.hpp"

#include <algorithm>
#include <cstdlib>
#include <filesystem>

namespace frontend {

// With HOME as "/h", "~/a.img" becomes "/h/a.img". "~x/a.img" stays as it is, and so does every
// path when HOME is unset or empty.
std::string expand_home(const std::string& path) {
    const char* home = std::getenv("HOME");
    if (home && *home && (path == "~" || path.rfind("~/", 0) == 0)) return home + path.substr(1);
    return path;
}

Completion complete_path(const std::string& text) {
    const size_t slash = text.rfind('/');
    // The slash stays with the directory: "a/di" splits into "a/" and "di". If disk1 and disk2
    // match, the result is "a/disk" with both names as choices.
    const std::string directory = slash == std::string::npos ? "" : text.substr(0, slash + 1);
    const std::string start = text.substr(directory.size());
    std::vector<std::string> names;
    std::error_code error;
    // Expanded only for the lookup, so a typed ~ remains in the completed text.
    const std::string where = directory.empty() ? "." : expand_home(directory);
    // Errors go to the code instead of being thrown; a directory that cannot be opened yields no
    // names and leaves the text unchanged.
    for (std::filesystem::directory_iterator it(where, error), end; !error && it != end; it.increment(error)) {
        std::string name = it->path().filename().string();
        if (name.rfind(start, 0) != 0 || (name[0] == '.' && (start.empty() || start[0] != '.'))) continue;
        if (it->is_directory(error)) name += '/';
        names.push_back(std::move(name));
    }
    std::sort(names.begin(), names.end());
    if (names.empty()) return {text, {}};
    std::string shared = names.front();
    for (const std::string& name : names) {
        size_t n = 0;
        while (n < shared.size() && n < name.size() && shared[n] == name[n]) ++n;
        shared.resize(n);
    }
    Completion done{directory + shared, {}};
    if (names.size() > 1) done.choices = std::move(names);
    return done;
}

// The choices follow the text, so they do not shift the cursor's column.
std::string PathPrompt::line() const {
    return choices_.empty() ? question_ + text_ : question_ + text_ + "   " + choices_;
}

PathPrompt::Outcome PathPrompt::key(const KeyEvent& event) {
    // Choices last only until the next key.
    choices_.clear();
    const bool plain = (event.modifiers & (ctrl | alt)) == 0;
    switch (event.key) {
    case PcKey::esc: return Outcome::cancelled;
    case PcKey::enter:
    case PcKey::kp_enter: return Outcome::taken;
    case PcKey::left: cursor_ -= cursor_ > 0; return Outcome::editing;
    case PcKey::right: cursor_ += cursor_ < text_.size(); return Outcome::editing;
    case PcKey::home: cursor_ = 0; return Outcome::editing;
    case PcKey::end: cursor_ = text_.size(); return Outcome::editing;
    case PcKey::backspace:
        if (cursor_ > 0) text_.erase(--cursor_, 1);
        return Outcome::editing;
    case PcKey::del:
        if (cursor_ < text_.size()) text_.erase(cursor_, 1);
        return Outcome::editing;
    case PcKey::tab: {
        // What stands before the cursor is completed; what follows stays.
        const Completion done = complete_path(text_.substr(0, cursor_));
        text_ = done.text + text_.substr(cursor_);
        cursor_ = done.text.size();
        for (const std::string& choice : done.choices) choices_ += (choices_.empty() ? "" : " ") + choice;
        return Outcome::editing;
    }
    default: break;
    }
    // A character typed: what the BIOS makes of the key, printable ASCII.
    if (!plain) return Outcome::editing;
    const std::optional<pc::KeyStroke> stroke = bios_keystroke(event);
    // Control codes and codes from 7Fh up are dropped. The character goes in at the old cursor,
    // which then moves past it.
    if (stroke && stroke->ascii >= 0x20 && stroke->ascii < 0x7F) text_.insert(cursor_++, 1, char(stroke->ascii));
    return Outcome::editing;
}

}  // namespace frontend
