// Key scripts (--keys, --keys-file): the keys a headless run types and the
// directives it carries out between them.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/bios/keyboard.hpp"

namespace frontend {

// A parsed script, held compactly: the script as written, and for each step
// (key or directive, in the order written) its key and where it stands in
// the text, six bytes in all.
class KeyScript {
public:
    struct Directive {
        std::string name;                // "shot", "text", "insert", ... (lower case)
        std::vector<std::string> words;  // its arguments
        std::string source;              // as written, for messages
    };

    explicit KeyScript(std::string text = {}) : text_(std::move(text)) {}

    size_t size() const { return at_.size(); }
    bool is_key(size_t step) const { return (at_[step] >> 30) != braced; }
    pc::KeyStroke key(size_t step) const { return keys_[step]; }
    // The step as written: a token, one character of a quoted text, or a
    // whole directive in its braces.
    std::string source(size_t step) const;
    // The directive of a step that is not a key, taken from its text.
    Directive directive(size_t step) const;

    // Steps of the text, by where they begin in it (see source()).
    void add_token(pc::KeyStroke key, size_t at) { add(key, at, token); }
    void add_quoted(pc::KeyStroke key, size_t at) { add(key, at, quoted); }
    void add_directive(size_t at) { add({}, at, braced); }

private:
    enum : uint32_t { token = 0, quoted = 1, braced = 2 };  // in the top two bits of at_
    void add(pc::KeyStroke key, size_t at, uint32_t kind);

    std::string text_;
    std::vector<pc::KeyStroke> keys_;
    std::vector<uint32_t> at_;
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
KeyScript parse_key_script(const std::string& script);

// The key a name stands for ("Esc", "Alt+C", "Shift+F6"), if it is one and
// the BIOS gives something for it.
std::optional<pc::KeyStroke> named_key(const std::string& name);
// The key that types this character on a US keyboard.
std::optional<pc::KeyStroke> character_key(unsigned char c);

// True when `text` is 1 to `most` decimal digits and nothing else: a
// number as a directive's or an option's argument gives it.
bool decimal_digits(std::string_view text, size_t most);

}  // namespace frontend
