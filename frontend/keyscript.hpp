// Key scripts (--keys, --keys-file): the keys a headless run types and the
// directives it carries out between them.
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/bios/keyboard.hpp"

namespace frontend {

struct ScriptStep {
    enum class Kind { key, directive } kind = Kind::key;
    pc::KeyStroke key{};
    std::string directive;           // "shot", "text", "insert", ...
    std::vector<std::string> words;  // the directive's arguments
    std::string source;              // the token as written, for messages
};

// A bad token in a key script; the message names it.
struct ScriptError {
    std::string message;
};

// Parses a script. Tokens are separated by white space: a one-character token
// is that key; "text" in double quotes types each character; key names
// (Esc, Enter, Tab, Backspace, Space, Up, Down, Left, Right, Home, End, PgUp,
// PgDn, Ins, Del, F1-F12, the keypad's KP0-KP9, KP., KP+, KP-, KP*, KP/ and
// KPEnter as with Num Lock on) in any case, each also after any of Shift+,
// Ctrl+ and Alt+, which go before a character's key too (Alt+2, Ctrl+[);
// directives in braces (checked by the front end that carries them out).
// Throws ScriptError.
std::vector<ScriptStep> parse_key_script(const std::string& script);

// The key a name stands for ("Esc", "Alt+C", "Shift+F6"), if it is one and
// the BIOS gives something for it.
std::optional<pc::KeyStroke> named_key(const std::string& name);
// The key that types this character on a US keyboard.
std::optional<pc::KeyStroke> character_key(unsigned char c);

// True when `text` is 1 to `most` decimal digits and nothing else: a
// number as a directive's or an option's argument gives it.
bool decimal_digits(std::string_view text, size_t most);

}  // namespace frontend
