// Keys of the PC keyboard as the front ends see them, and what the BIOS
// makes of them: a host key event (a physical key of a US PC keyboard with
// the shift keys held) becomes the scan code and character of INT 16h
// AH=00h. The window, the terminal and the key scripts all go through here.
#pragma once
#include <cstdint>
#include <optional>

#include "platform/bios/keyboard.hpp"

namespace frontend {

enum class PcKey : uint8_t {
    none,
    a, b, c, d, e, f, g, h, i, j, k, l, m, n, o, p, q, r, s, t, u, v, w, x, y, z,
    d1, d2, d3, d4, d5, d6, d7, d8, d9, d0,  // the top row, 1 to 0 as on the keyboard
    minus, equals, left_bracket, right_bracket, backslash, semicolon, apostrophe, grave,
    comma, period, slash, space,
    esc, enter, tab, backspace,
    f1, f2, f3, f4, f5, f6, f7, f8, f9, f10, f11, f12,
    up, down, left, right, home, end, page_up, page_down, insert, del,
    // The numeric keypad.
    kp0, kp1, kp2, kp3, kp4, kp5, kp6, kp7, kp8, kp9, kp_period,
    kp_enter, kp_plus, kp_minus, kp_multiply, kp_divide,
};

// Shift states held with a key (bits), and the Num Lock state.
enum Modifier : unsigned {
    shift = 1,
    ctrl = 2,
    alt = 4,
    num_lock = 8,
};

struct KeyEvent {
    PcKey key = PcKey::none;
    unsigned modifiers = 0;
    // With PcKey::none: a code page 437 character typed that has no key of its
    // own on the US keyboard (the BIOS gives such characters scan code 0).
    uint8_t character = 0;
    friend constexpr bool operator==(KeyEvent, KeyEvent) = default;
};

// The keystroke the BIOS puts in its buffer for this key with these shift
// keys held (IBM PC AT BIOS, INT 16h AH=00h), or nothing for a combination
// the BIOS ignores (Ctrl+1, Alt+Ins with Num Lock...). Alt is looked at
// first, then Ctrl, then Shift, as the BIOS does.
std::optional<pc::KeyStroke> bios_keystroke(const KeyEvent& event);

// The key and shift state that type this character on a US keyboard (an
// ASCII character from 20h to 7Eh), or PcKey::none.
KeyEvent character_event(unsigned char c);

// The code page 437 code of a Unicode character, if it has one (printable
// characters only: the codes below 20h are not typed).
std::optional<uint8_t> unicode_to_cp437(char32_t u);

}  // namespace frontend
