// The host's question for a file (Ctrl+F8: the image to put in a drive):
// one line edited as a shell's prompt edits it (Left, Right, Home, End,
// Backspace, Del, characters typed at the cursor), file names completed
// with Tab, Enter to take it, Esc to give up.
#pragma once
#include <string>
#include <vector>

#include "frontend/pc_keys.hpp"

namespace frontend {

// Tab on `text`: the names in its directory that begin with its last part
// (hidden ones only when that part begins with a dot), directories with a
// '/'. `text` is the longest continuation they share; `choices` the names
// when more than one remains. A leading ~/ is the home directory.
struct Completion {
    std::string text;
    std::vector<std::string> choices;
};
Completion complete_path(const std::string& text);

// A path as the user means it: a leading ~/ is $HOME.
std::string expand_home(const std::string& path);

class PathPrompt {
public:
    enum class Outcome { editing, taken, cancelled };

    explicit PathPrompt(std::string question) : question_(std::move(question)) {}
    Outcome key(const KeyEvent& event);

    const std::string& text() const { return text_; }
    // The line to show: the question, the text, and the choices of the last
    // Tab that left more than one; cursor() is the column of the cursor in it.
    std::string line() const;
    size_t cursor() const { return question_.size() + cursor_; }

private:
    std::string question_, text_, choices_;
    size_t cursor_ = 0;  // in text_
};

}  // namespace frontend
