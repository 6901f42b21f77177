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

// A parsed script, held compactly: its steps, keys and directives in the
// order written; a key takes four bytes, a directive its text and four more.
class KeyScript {
public:
    struct Directive {
        std::string name;                // "shot", "text", "insert", ... (lower case)
        std::vector<std::string> words;  // its arguments
        std::string source;              // as written, for messages
    };

    size_t size() const { return steps_.size(); }
    bool is_key(size_t step) const { return (steps_[step] & directive_bit) == 0; }
    pc::KeyStroke key(size_t step) const {
        return {uint8_t(steps_[step] >> 8), uint8_t(steps_[step])};
    }
    // The directive of a step that is not a key, taken from its text.
    Directive directive(size_t step) const;

    void add_key(pc::KeyStroke key) { steps_.push_back(uint32_t(key.scan) << 8 | key.ascii); }
    // `source` is the whole directive, braces and all ("{shot a.png}").
    void add_directive(std::string_view source);

private:
    static constexpr uint32_t directive_bit = 0x8000'0000;
    // A key: its scan code and character; a directive: the bit and where
    // its text begins in text_ (each text ends with its closing brace).
    std::vector<uint32_t> steps_;
    std::string text_;
};

// A bad token in a key script; the message names it.
struct ScriptError {
    std::string message;
};

// Parses a script. Tokens are separated by white space: a one-character token
// is that key; "text" in double quotes types each character; key names
// (Esc, Enter, Tab, Backspace, Space, Up, Down, Left, Right, Home, End, PgUp,
// PgDn, Ins, Del, F1-F12, Shift+Tab, Alt+A-Z, Ctrl+A-Z) in any case;
// directives in braces (checked by the front end that carries them out).
// Throws ScriptError.
KeyScript parse_key_script(const std::string& script);

// The key a name stands for ("Esc", "Alt+C", "F1"), if it is one.
std::optional<pc::KeyStroke> named_key(const std::string& name);
// The key that types this character on a US keyboard.
std::optional<pc::KeyStroke> character_key(unsigned char c);

}  // namespace frontend
