/*
 * Works out the scan code and character that a key gives with its shift state. A table built on
 * first use holds the answers; its character keys come from the row strings, which character_event
 * also searches the other way, so both directions agree. bios_keystroke reads the table, and sends
 * a character without a key through character_event first in case the keyboard does have one.
 * unicode_to_cp437 stands apart, with its own reversed copy of the code page.
 */
#include "frontend/pc_keys.hpp"

#include <array>
#include <map>

#include "platform/bios/font.hpp"

namespace frontend {

using pc::KeyStroke;

namespace {

// What one key gives in each shift state, as scan code << 8 | character;
// `none` where the BIOS stores nothing.
constexpr uint16_t none = 0xFFFF;
// The initialisers below fill the fields in this order. A field left out stays none, so the key
// gives nothing in that state.
struct BiosKey {
    uint16_t normal = none, shifted = none, ctrl = none, alt = none;
    // Keypad keys: what they give with Num Lock on (Shift turns it round).
    uint16_t numeric = none;
};

constexpr uint16_t ks(uint8_t scan, uint8_t ascii) { return uint16_t(scan << 8 | ascii); }

// Sizes the table by the last key of PcKey; a key added after kp_divide would index past the end
// unless this changes too.
constexpr size_t key_count = size_t(PcKey::kp_divide) + 1;

// The US keyboard's character keys by row: unshifted, shifted, first scan code.
struct Row {
    // Both strings must have the same length, as one position picks a key in each. Scan codes run
    // on from the first: [ is at position 10 of the second row, so 10h + 10 = 1Ah.
    const char* normal;
    const char* shifted;
    uint8_t scan;
};
constexpr Row rows[] = {
    {"1234567890-=", "!@#$%^&*()_+", 0x02},
    {"qwertyuiop[]", "QWERTYUIOP{}", 0x10},
    {"asdfghjkl;'`", "ASDFGHJKL:\"~", 0x1E},
    {"\\zxcvbnm,./", "|ZXCVBNM<>?", 0x2B},
};

// The key at position i of a row.
PcKey row_key(int row, int i) {
    // These lists must follow the row strings character for character. Positions are not checked,
    // so callers stop at the end of the string.
    static constexpr PcKey top[] = {PcKey::d1, PcKey::d2, PcKey::d3, PcKey::d4, PcKey::d5, PcKey::d6,
                                    PcKey::d7, PcKey::d8, PcKey::d9, PcKey::d0, PcKey::minus, PcKey::equals};
    static constexpr PcKey second[] = {PcKey::q, PcKey::w, PcKey::e, PcKey::r, PcKey::t, PcKey::y,
                                       PcKey::u, PcKey::i, PcKey::o, PcKey::p, PcKey::left_bracket,
                                       PcKey::right_bracket};
    static constexpr PcKey third[] = {PcKey::a, PcKey::s, PcKey::d, PcKey::f, PcKey::g, PcKey::h,
                                      PcKey::j, PcKey::k, PcKey::l, PcKey::semicolon, PcKey::apostrophe,
                                      PcKey::grave};
    static constexpr PcKey fourth[] = {PcKey::backslash, PcKey::z, PcKey::x, PcKey::c, PcKey::v, PcKey::b,
                                       PcKey::n, PcKey::m, PcKey::comma, PcKey::period, PcKey::slash};
    const PcKey* table[] = {top, second, third, fourth};
    return table[row][i];
}

const std::array<BiosKey, key_count>& bios_table() {
    static const std::array<BiosKey, key_count> table = [] {
        std::array<BiosKey, key_count> t{};
        auto at = [&](PcKey k) -> BiosKey& { return t[size_t(k)]; };

        for (int r = 0; r < 4; ++r)
            for (int i = 0; rows[r].normal[i]; ++i) {
                BiosKey& b = at(row_key(r, i));
                const uint8_t scan = uint8_t(rows[r].scan + i);
                const char c = rows[r].normal[i];
                b.normal = ks(scan, uint8_t(c));
                b.shifted = ks(scan, uint8_t(rows[r].shifted[i]));
                // For c, at position 3 of the last row, the scan code is 2Bh + 3 = 2Eh; Ctrl gives
                // character 3 and Alt gives character 0.
                if (c >= 'a' && c <= 'z') {
                    b.ctrl = ks(scan, uint8_t(c - 'a' + 1));
                    b.alt = ks(scan, 0);
                } else if (r != 0) {
                    b.alt = ks(scan, 0);  // Alt with [ ] \ ; ' ` , . / (enhanced BIOS)
                }
            }
        // Alt with the top row gives scan codes 78h-83h; Ctrl only a few of it.
        for (int i = 0; i < 12; ++i) at(row_key(0, i)).alt = ks(uint8_t(0x78 + i), 0);
        at(PcKey::d2).ctrl = ks(0x03, 0x00);
        at(PcKey::d6).ctrl = ks(0x07, 0x1E);
        at(PcKey::minus).ctrl = ks(0x0C, 0x1F);
        at(PcKey::left_bracket).ctrl = ks(0x1A, 0x1B);
        at(PcKey::right_bracket).ctrl = ks(0x1B, 0x1D);
        at(PcKey::backslash).ctrl = ks(0x2B, 0x1C);

        // Normal, shifted, Ctrl and Alt in turn. The numeric field stays none, so Num Lock makes
        // no difference to these keys.
        at(PcKey::space) = {ks(0x39, ' '), ks(0x39, ' '), ks(0x39, ' '), ks(0x39, ' ')};
        at(PcKey::esc) = {ks(0x01, 0x1B), ks(0x01, 0x1B), ks(0x01, 0x1B), ks(0x01, 0x00)};
        at(PcKey::enter) = {ks(0x1C, 0x0D), ks(0x1C, 0x0D), ks(0x1C, 0x0A), ks(0x1C, 0x00)};
        at(PcKey::tab) = {ks(0x0F, 0x09), ks(0x0F, 0x00), ks(0x94, 0x00), ks(0xA5, 0x00)};
        at(PcKey::backspace) = {ks(0x0E, 0x08), ks(0x0E, 0x08), ks(0x0E, 0x7F), ks(0x0E, 0x00)};

        for (int i = 0; i < 10; ++i)
            at(PcKey(size_t(PcKey::f1) + size_t(i))) = {ks(uint8_t(0x3B + i), 0), ks(uint8_t(0x54 + i), 0),
                                                        ks(uint8_t(0x5E + i), 0), ks(uint8_t(0x68 + i), 0)};
        // F11 and F12 stand outside the loop because their codes do not follow on from F10's 44h.
        at(PcKey::f11) = {ks(0x85, 0), ks(0x87, 0), ks(0x89, 0), ks(0x8B, 0)};
        at(PcKey::f12) = {ks(0x86, 0), ks(0x88, 0), ks(0x8A, 0), ks(0x8C, 0)};

        // The grey cursor keys: scan code, with Ctrl, with Alt; Shift as none.
        struct Grey {
            PcKey key;
            uint8_t scan, ctrl, alt;
        };
        constexpr Grey grey[] = {
            {PcKey::home, 0x47, 0x77, 0x97},     {PcKey::up, 0x48, 0x8D, 0x98},
            {PcKey::page_up, 0x49, 0x84, 0x99},  {PcKey::left, 0x4B, 0x73, 0x9B},
            {PcKey::right, 0x4D, 0x74, 0x9D},    {PcKey::end, 0x4F, 0x75, 0x9F},
            {PcKey::down, 0x50, 0x91, 0xA0},     {PcKey::page_down, 0x51, 0x76, 0xA1},
            {PcKey::insert, 0x52, 0x92, 0xA2},   {PcKey::del, 0x53, 0x93, 0xA3},
        };
        for (const Grey& g : grey)
            at(g.key) = {ks(g.scan, 0), ks(g.scan, 0), ks(g.ctrl, 0), ks(g.alt, 0)};

        // The keypad: without Num Lock the cursor keys, with it the digits.
        // (Alt with keypad digits composes a character code: not modelled.)
        struct Pad {
            PcKey key;
            uint8_t scan, ctrl;
            char digit;
        };
        constexpr Pad pad[] = {
            {PcKey::kp7, 0x47, 0x77, '7'}, {PcKey::kp8, 0x48, 0x8D, '8'}, {PcKey::kp9, 0x49, 0x84, '9'},
            {PcKey::kp4, 0x4B, 0x73, '4'}, {PcKey::kp6, 0x4D, 0x74, '6'}, {PcKey::kp1, 0x4F, 0x75, '1'},
            {PcKey::kp2, 0x50, 0x91, '2'}, {PcKey::kp3, 0x51, 0x76, '3'}, {PcKey::kp0, 0x52, 0x92, '0'},
            {PcKey::kp_period, 0x53, 0x93, '.'},
        };
        for (const Pad& k : pad) {
            at(k.key) = {ks(k.scan, 0), ks(k.scan, 0), ks(k.ctrl, 0), none};
            // Set after the line above, which replaces the whole entry and would put the numeric
            // field back to none.
            at(k.key).numeric = ks(k.scan, uint8_t(k.digit));
        }
        // The 5 has no cursor meaning: without Num Lock, or with Ctrl or Alt, it gives nothing.
        at(PcKey::kp5).numeric = ks(0x4C, '5');
        at(PcKey::kp_enter) = {ks(0x1C, 0x0D), ks(0x1C, 0x0D), ks(0x1C, 0x0A), none};
        at(PcKey::kp_plus) = {ks(0x4E, '+'), ks(0x4E, '+'), none, none};
        at(PcKey::kp_minus) = {ks(0x4A, '-'), ks(0x4A, '-'), none, none};
        at(PcKey::kp_multiply) = {ks(0x37, '*'), ks(0x37, '*'), none, none};
        at(PcKey::kp_divide) = {ks(0x35, '/'), ks(0x35, '/'), none, none};
        return t;
    }();
    return table;
}

}  // namespace

std::optional<KeyStroke> bios_keystroke(const KeyEvent& event) {
    if (event.key == PcKey::none) {
        if (event.character < 0x20) return std::nullopt;
        // A character from 20h to 7Eh is typed with its own key, and the shift state comes from
        // that key, not from the event. The second call has a real key, so it goes no deeper.
        // Codes from 7Fh up get scan code 0.
        const KeyEvent typed = event.character < 0x7F ? character_event(event.character) : KeyEvent{};
        if (typed.key != PcKey::none) return bios_keystroke(typed);
        return KeyStroke{0x00, event.character};
    }
    const BiosKey& b = bios_table()[size_t(event.key)];
    const unsigned m = event.modifiers;
    // The first state that applies decides, even if its entry is none: Ctrl+1 gives nothing rather
    // than a plain 1. On the digit keys of the keypad, Num Lock and Shift cancel out: 7 gives
    // 4737h with either one alone, but 4700h with both or neither.
    uint16_t code = none;
    if (m & alt) code = b.alt;
    else if (m & ctrl) code = b.ctrl;
    else if (b.numeric != none && (((m & num_lock) != 0) != ((m & shift) != 0))) code = b.numeric;
    else if (m & shift) code = b.shifted;
    else code = b.normal;
    if (code == none) return std::nullopt;
    return KeyStroke{uint8_t(code >> 8), uint8_t(code & 0xFF)};
}

KeyEvent character_event(unsigned char c) {
    if (c == ' ') return {PcKey::space, 0, 0};
    // Keypad keys are not searched, so * comes out as Shift+8 with scan code 09h, not as the
    // keypad's 37h.
    for (int r = 0; r < 4; ++r)
        for (int i = 0; rows[r].normal[i]; ++i) {
            if (rows[r].normal[i] == char(c)) return {row_key(r, i), 0, 0};
            if (rows[r].shifted[i] == char(c)) return {row_key(r, i), shift, 0};
        }
    return {};
}

std::optional<uint8_t> unicode_to_cp437(char32_t u) {
    static const std::map<char32_t, uint8_t> table = [] {
        std::map<char32_t, uint8_t> t;
        // Counts down so that the lowest code is written last and wins if two codes share a
        // Unicode character.
        for (int code = 0xFF; code >= 0x20; --code) t[pc::cp437_to_unicode(uint8_t(code))] = uint8_t(code);
        return t;
    }();
    auto it = table.find(u);
    if (it == table.end()) return std::nullopt;
    return it->second;
}

}  // namespace frontend
