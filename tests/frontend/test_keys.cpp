// Keys as the BIOS reads them: the INT 16h table, the key script's names,
// the bytes a terminal sends and the keys of the SDL window.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "frontend/keyscript.hpp"
#include "frontend/pc_keys.hpp"
#include "frontend/sdl_keys.hpp"
#include "frontend/terminal_input.hpp"

using namespace frontend;

namespace {
constexpr int none = -1;

int code_of(const std::optional<pc::KeyStroke>& k) { return k ? (k->scan << 8 | k->ascii) : none; }

std::string hex(int code) {
    if (code == none) return "none";
    char text[8];
    std::snprintf(text, sizeof text, "%04X", code);
    return text;
}

// The keys a run of terminal bytes gives, as keystrokes.
std::string keystrokes(const std::vector<KeyEvent>& events) {
    std::string out;
    for (const KeyEvent& e : events) out += (out.empty() ? "" : " ") + hex(code_of(bios_keystroke(e)));
    return out;
}
}  // namespace

TEST(BiosKeys, EveryShiftStateGivesTheBiosCodes) {
    struct Case {
        KeyEvent event;
        int code;
    };
    const Case cases[] = {
        {{PcKey::a, 0, 0}, 0x1E61},            {{PcKey::a, shift, 0}, 0x1E41},
        {{PcKey::a, ctrl, 0}, 0x1E01},         {{PcKey::a, alt, 0}, 0x1E00},
        {{PcKey::c, alt | shift, 0}, 0x2E00},  {{PcKey::z, ctrl, 0}, 0x2C1A},
        {{PcKey::d1, 0, 0}, 0x0231},           {{PcKey::d1, shift, 0}, 0x0221},
        {{PcKey::d1, ctrl, 0}, none},          {{PcKey::d1, alt, 0}, 0x7800},
        {{PcKey::d2, ctrl, 0}, 0x0300},        {{PcKey::d6, ctrl, 0}, 0x071E},
        {{PcKey::d0, alt, 0}, 0x8100},         {{PcKey::equals, alt, 0}, 0x8300},
        {{PcKey::minus, ctrl, 0}, 0x0C1F},     {{PcKey::left_bracket, ctrl, 0}, 0x1A1B},
        {{PcKey::slash, shift, 0}, 0x353F},    {{PcKey::grave, shift, 0}, 0x297E},
        {{PcKey::apostrophe, shift, 0}, 0x2822}, {{PcKey::semicolon, ctrl, 0}, none},
        {{PcKey::space, ctrl, 0}, 0x3920},     {{PcKey::esc, 0, 0}, 0x011B},
        {{PcKey::esc, alt, 0}, 0x0100},        {{PcKey::enter, 0, 0}, 0x1C0D},
        {{PcKey::enter, ctrl, 0}, 0x1C0A},     {{PcKey::tab, 0, 0}, 0x0F09},
        {{PcKey::tab, shift, 0}, 0x0F00},      {{PcKey::tab, ctrl, 0}, 0x9400},
        {{PcKey::backspace, 0, 0}, 0x0E08},    {{PcKey::backspace, ctrl, 0}, 0x0E7F},
        {{PcKey::f1, 0, 0}, 0x3B00},           {{PcKey::f1, shift, 0}, 0x5400},
        {{PcKey::f4, ctrl, 0}, 0x6100},        {{PcKey::f10, alt, 0}, 0x7100},
        {{PcKey::f11, 0, 0}, 0x8500},          {{PcKey::f12, alt, 0}, 0x8C00},
        {{PcKey::up, 0, 0}, 0x4800},           {{PcKey::up, shift, 0}, 0x4800},
        {{PcKey::up, ctrl, 0}, 0x8D00},        {{PcKey::left, ctrl, 0}, 0x7300},
        {{PcKey::page_down, alt, 0}, 0xA100},  {{PcKey::del, 0, 0}, 0x5300},
        {{PcKey::insert, ctrl, 0}, 0x9200},    {{PcKey::home, alt, 0}, 0x9700},
        // The keypad: Num Lock gives digits, Shift turns that round.
        {{PcKey::kp7, 0, 0}, 0x4700},          {{PcKey::kp7, num_lock, 0}, 0x4737},
        {{PcKey::kp7, num_lock | shift, 0}, 0x4700}, {{PcKey::kp7, shift, 0}, 0x4737},
        {{PcKey::kp5, 0, 0}, none},            {{PcKey::kp5, num_lock, 0}, 0x4C35},
        {{PcKey::kp_period, num_lock, 0}, 0x532E}, {{PcKey::kp_enter, 0, 0}, 0x1C0D},
        {{PcKey::kp_divide, 0, 0}, 0x352F},    {{PcKey::kp7, alt, 0}, none},
        // Characters typed without a key of their own: scan code 0.
        {{PcKey::none, 0, 0x82}, 0x0082},      {{PcKey::none, 0, 'A'}, 0x1E41},
        {{PcKey::none, 0, 0x07}, none},
    };
    for (const Case& c : cases)
        EXPECT_EQ(hex(code_of(bios_keystroke(c.event))), hex(c.code))
            << "key " << int(c.event.key) << " modifiers " << c.event.modifiers;
}

TEST(BiosKeys, KeyScriptNamesAndCharactersAreTheBiosKeys) {
    const std::pair<const char*, int> names[] = {
        {"Esc", 0x011B},  {"Enter", 0x1C0D}, {"Tab", 0x0F09},   {"Backspace", 0x0E08}, {"Space", 0x3920},
        {"Up", 0x4800},   {"Down", 0x5000},  {"Left", 0x4B00},  {"Right", 0x4D00},     {"Home", 0x4700},
        {"End", 0x4F00},  {"PgUp", 0x4900},  {"PgDn", 0x5100},  {"Ins", 0x5200},       {"Del", 0x5300},
        {"F1", 0x3B00},   {"F10", 0x4400},   {"F11", 0x8500},   {"F12", 0x8600},       {"Shift+Tab", 0x0F00},
        {"alt+c", 0x2E00}, {"Alt+D", 0x2000}, {"Alt+M", 0x3200}, {"Ctrl+A", 0x1E01},   {"CTRL+Z", 0x2C1A},
        // The shift keys before any key, as the BIOS combines them.
        {"Shift+F6", 0x5900}, {"Ctrl+F6", 0x6300}, {"Alt+F7", 0x6E00}, {"Shift+F11", 0x8700}, {"Ctrl+F12", 0x8A00},
        {"Alt+F12", 0x8C00},  {"Alt+2", 0x7900},   {"Alt+0", 0x8100},  {"Alt+-", 0x8200},     {"Alt+=", 0x8300},
        {"Ctrl+Home", 0x7700}, {"Alt+Up", 0x9800}, {"Ctrl+Enter", 0x1C0A}, {"Alt+Esc", 0x0100}, {"Ctrl+Alt+X", 0x2D00},
        {"Shift+a", 0x1E41},  {"Ctrl+[", 0x1A1B},  {"Ctrl+@", 0x0300},  {"Alt+;", 0x2700},
        // The keypad with Num Lock on; Shift gives its cursor keys.
        {"KP7", 0x4737}, {"KP5", 0x4C35}, {"KP0", 0x5230}, {"KP.", 0x532E}, {"KP+", 0x4E2B}, {"KP-", 0x4A2D},
        {"KP*", 0x372A}, {"KP/", 0x352F}, {"KPEnter", 0x1C0D}, {"Shift+KP7", 0x4700}, {"Ctrl+KP4", 0x7300},
    };
    for (const auto& [name, code] : names) EXPECT_EQ(hex(code_of(named_key(name))), hex(code)) << name;
    for (int i = 0; i < 10; ++i) {
        const std::string f = "F" + std::to_string(i + 1);
        EXPECT_EQ(hex(code_of(named_key("Shift+" + f))), hex((0x54 + i) << 8)) << f;
        EXPECT_EQ(hex(code_of(named_key("Ctrl+" + f))), hex((0x5E + i) << 8)) << f;
        EXPECT_EQ(hex(code_of(named_key("Alt+" + f))), hex((0x68 + i) << 8)) << f;
        EXPECT_EQ(hex(code_of(named_key("Alt+" + std::to_string((i + 1) % 10)))), hex((0x78 + i) << 8)) << i;
    }
    // What the BIOS gives nothing for is no key.
    for (const char* name : {"Ctrl+1", "Alt+KP7", "KP5x", "Shift+", "Alt+", "F13", "Alt+Shift"})
        EXPECT_FALSE(named_key(name)) << name;
    const char letters[] = "qwertyuiopasdfghjklzxcvbnm";
    const int first_scan[] = {0x10, 0x1E, 0x2C};
    for (int i = 0; letters[i]; ++i) {
        const int scan = i < 10 ? first_scan[0] + i : i < 19 ? first_scan[1] + i - 10 : first_scan[2] + i - 19;
        const std::string letter(1, char(std::toupper(letters[i])));
        EXPECT_EQ(hex(code_of(named_key("Alt+" + letter))), hex(scan << 8)) << letter;
        EXPECT_EQ(hex(code_of(named_key("Ctrl+" + letter))), hex(scan << 8 | (letters[i] - 'a' + 1))) << letter;
    }
    for (int c = 0x20; c < 0x7F; ++c) {
        auto key = character_key(static_cast<unsigned char>(c));
        ASSERT_TRUE(key) << c;
        EXPECT_EQ(key->ascii, c);
    }
    EXPECT_EQ(hex(code_of(character_key('!'))), "0221");
    EXPECT_EQ(hex(code_of(character_key('|'))), "2B7C");
    EXPECT_FALSE(character_key(0x7F));
}

TEST(TerminalKeys, SequencesOfXtermAndItsKin) {
    const std::pair<std::string, std::string> cases[] = {
        {"a", "1E61"},            {"A", "1E41"},           {"\r", "1C0D"},         {"\t", "0F09"},
        {"\x7f", "0E08"},         {"\x08", "0E08"},        {"\x1a", "2C1A"},       {"\n", "240A"},
        {"\x1b[Z", "0F00"},       {"\x1b" "c", "2E00"},     {"\x1b" "C", "2E00"},    {"\x1b" "d", "2000"},
        {"\x1b" "1", "7800"},      {"\x1b[A", "4800"},       {"\x1bOA", "4800"},     {"\x1b[D", "4B00"},
        {"\x1b[1;5A", "8D00"},    {"\x1b[1;3D", "9B00"},   {"\x1b[H", "4700"},     {"\x1b[F", "4F00"},
        {"\x1b[1~", "4700"},      {"\x1b[4~", "4F00"},     {"\x1b[2~", "5200"},    {"\x1b[3~", "5300"},
        {"\x1b[5~", "4900"},      {"\x1b[6~", "5100"},     {"\x1b[6;5~", "7600"},  {"\x1bOP", "3B00"},
        {"\x1bOS", "3E00"},       {"\x1b[11~", "3B00"},    {"\x1b[[A", "3B00"},    {"\x1b[[E", "3F00"},
        {"\x1b[15~", "3F00"},     {"\x1b[21~", "4400"},    {"\x1b[23~", "8500"},   {"\x1b[24~", "8600"},
        {"\x1b[1;5S", "6100"},    {"\x1b[1;2P", "5400"},   {"\x1b[99;5u", "2E03"}, {"\x1bOM", "1C0D"},
        {"\xc3\xa9", "0082"},     {"\xe2\x96\x91", "00B0"}, {"ab", "1E61 3062"},   {"\x1b\x1b[A", "011B 4800"},
        {"\x1b[A\x1b[B", "4800 5000"}, {"\x1b[200~", ""}, {"\xe2\x82\xac", ""},
    };
    for (const auto& [bytes, expected] : cases) {
        TerminalKeyDecoder decoder;
        std::vector<KeyEvent> keys;
        decoder.feed(bytes, keys);
        EXPECT_FALSE(decoder.pending()) << bytes;
        EXPECT_EQ(keystrokes(keys), expected) << "bytes " << bytes.substr(1);
    }
}

// Alt with the eighth bit set, as a stock xterm outside a UTF-8 locale sends
// it: a byte that starts no UTF-8 character, told from the start of one by
// the byte after it or, when none comes in time, by waiting.
TEST(TerminalKeys, AltAsTheEighthBitOfTheKey) {
    const std::pair<std::string, std::string> whole[] = {
        {"\xe3\xe4" "a", "2E00 2000 1E61"},  // Alt+C, Alt+D: leads of three-byte characters cut short
        {"\xe3" "a", "2E00 1E61"},
        {"\xe4\x0d", "2000 1C0D"},
        {"\xc3\xa9", "0082"},       // é as UTF-8 stays é
        {"\xb1", "7800"},            // Alt+1: a byte that starts nothing
        {"\xc1\xe3", "1E00"},       // Alt+A (shifted), then an Alt+C still pending (below)
    };
    for (const auto& [bytes, expected] : whole) {
        TerminalKeyDecoder decoder;
        std::vector<KeyEvent> keys;
        decoder.feed(bytes, keys);
        EXPECT_EQ(keystrokes(keys), expected) << hex(static_cast<unsigned char>(bytes[0]));
    }
    TerminalKeyDecoder decoder;
    std::vector<KeyEvent> keys;
    decoder.feed("\xe3", keys);  // Alt+C alone: it may be the start of a character
    EXPECT_TRUE(keys.empty());
    EXPECT_TRUE(decoder.pending());
    decoder.flush(keys);
    EXPECT_EQ(keystrokes(keys), "2E00");
    EXPECT_FALSE(decoder.pending());
    keys.clear();
    decoder.feed("\xe4\xe2\x96", keys);  // Alt+D, then the first two bytes of a character
    decoder.flush(keys);
    EXPECT_EQ(keystrokes(keys), "2000 3000 2F00") << "what never came whole is Alt keys";
}

TEST(TerminalKeys, LoneEscIsToldFromASequenceByWaiting) {
    TerminalKeyDecoder decoder;
    std::vector<KeyEvent> keys;
    decoder.feed("\x1b", keys);
    EXPECT_TRUE(keys.empty());
    EXPECT_TRUE(decoder.pending());
    decoder.feed("[", keys);  // the rest of a sequence comes in pieces
    decoder.feed("1;5", keys);
    EXPECT_TRUE(keys.empty());
    decoder.feed("B", keys);
    EXPECT_EQ(keystrokes(keys), "9100");

    keys.clear();
    decoder.feed("\x1b", keys);
    decoder.flush(keys);  // nothing came in time: the Esc key
    EXPECT_EQ(keystrokes(keys), "011B");
    EXPECT_FALSE(decoder.pending());

    keys.clear();
    decoder.feed("\x1b[", keys);
    decoder.flush(keys);
    EXPECT_EQ(keystrokes(keys), "1A00");  // Alt+[

    keys.clear();
    decoder.feed("\xc3", keys);  // half a UTF-8 character
    EXPECT_TRUE(decoder.pending());
    decoder.feed("\xa9", keys);
    EXPECT_EQ(keystrokes(keys), "0082");
}

TEST(SdlKeys, PositionsLayoutLettersAndLocks) {
    struct Case {
        SDL_Scancode scancode;
        SDL_Keycode keycode;
        uint16_t mod;
        int code;
    };
    const Case cases[] = {
        {SDL_SCANCODE_C, SDLK_c, KMOD_LALT, 0x2E00},
        {SDL_SCANCODE_C, SDLK_c, KMOD_RALT, 0x2E00},
        {SDL_SCANCODE_D, SDLK_d, KMOD_LALT, 0x2000},
        {SDL_SCANCODE_A, SDLK_a, KMOD_NONE, 0x1E61},
        {SDL_SCANCODE_A, SDLK_a, KMOD_CAPS, 0x1E41},
        {SDL_SCANCODE_A, SDLK_a, KMOD_CAPS | KMOD_LSHIFT, 0x1E61},
        {SDL_SCANCODE_A, SDLK_a, KMOD_RCTRL, 0x1E01},
        {SDL_SCANCODE_1, SDLK_1, KMOD_CAPS, 0x0231},
        {SDL_SCANCODE_1, SDLK_1, KMOD_LSHIFT, 0x0221},
        {SDL_SCANCODE_Y, SDLK_z, KMOD_NONE, 0x2C7A},  // QWERTZ: the key marked Z
        {SDL_SCANCODE_C, 0x0441, KMOD_LALT, 0x2E00},  // Cyrillic layout: the US key there
        {SDL_SCANCODE_SEMICOLON, SDLK_m, KMOD_NONE, 0x273B},  // AZERTY's M: by position
        {SDL_SCANCODE_TAB, SDLK_TAB, KMOD_LSHIFT, 0x0F00},
        {SDL_SCANCODE_ESCAPE, SDLK_ESCAPE, KMOD_NONE, 0x011B},
        {SDL_SCANCODE_RETURN, SDLK_RETURN, KMOD_NONE, 0x1C0D},
        {SDL_SCANCODE_BACKSPACE, SDLK_BACKSPACE, KMOD_NONE, 0x0E08},
        {SDL_SCANCODE_F4, SDLK_F4, KMOD_LCTRL, 0x6100},
        {SDL_SCANCODE_F12, SDLK_F12, KMOD_NONE, 0x8600},
        {SDL_SCANCODE_UP, SDLK_UP, KMOD_NONE, 0x4800},
        {SDL_SCANCODE_PAGEDOWN, SDLK_PAGEDOWN, KMOD_NONE, 0x5100},
        {SDL_SCANCODE_INSERT, SDLK_INSERT, KMOD_NONE, 0x5200},
        {SDL_SCANCODE_DELETE, SDLK_DELETE, KMOD_NONE, 0x5300},
        {SDL_SCANCODE_END, SDLK_END, KMOD_NONE, 0x4F00},
        {SDL_SCANCODE_KP_7, SDLK_KP_7, KMOD_NUM, 0x4737},
        {SDL_SCANCODE_KP_7, SDLK_KP_7, KMOD_NONE, 0x4700},
        {SDL_SCANCODE_KP_ENTER, SDLK_KP_ENTER, KMOD_NONE, 0x1C0D},
        {SDL_SCANCODE_NONUSBACKSLASH, SDLK_LESS, KMOD_NONE, 0x2B5C},
        {SDL_SCANCODE_LSHIFT, SDLK_LSHIFT, KMOD_LSHIFT, none},
    };
    for (const Case& c : cases)
        EXPECT_EQ(hex(code_of(bios_keystroke(sdl_key_event(c.scancode, c.keycode, c.mod)))), hex(c.code))
            << "scancode " << int(c.scancode) << " mod " << c.mod;
}
