// FORMKEY and the keyboard beneath it: BIOS keystrokes with PC scan codes,
// DOS direct console input, and line input with echo, limit and ending keys.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/base/machine_stop.hpp"
#include "platform/services.hpp"
#include "tests/support/test_machine.hpp"

using namespace vellidor;
using testing_support::TestMachine;

namespace {

struct KeyCase {
    const char* name;
    uint8_t scan, ascii;
};

// The keys of a US keyboard as INT 16h function 00h gives them (AH, AL).
TEST(Keyboard, KeyNamesAndCharactersGiveTheirPcScanCodes) {
    const KeyCase cases[] = {
        {"Esc", 0x01, 0x1B},       {"ENTER", 0x1C, 0x0D},  {"tab", 0x0F, 0x09},
        {"Backspace", 0x0E, 0x08}, {"Space", 0x39, 0x20},  {"Shift+Tab", 0x0F, 0x00},
        {"Up", 0x48, 0},           {"Down", 0x50, 0},      {"Left", 0x4B, 0},
        {"Right", 0x4D, 0},        {"Home", 0x47, 0},      {"End", 0x4F, 0},
        {"PgUp", 0x49, 0},         {"PgDn", 0x51, 0},      {"Ins", 0x52, 0},
        {"Del", 0x53, 0},          {"F1", 0x3B, 0},        {"F10", 0x44, 0},
        {"F11", 0x85, 0},          {"F12", 0x86, 0},       {"Alt+C", 0x2E, 0},
        {"alt+d", 0x20, 0},        {"Alt+Z", 0x2C, 0},     {"Ctrl+A", 0x1E, 0x01},
        {"Ctrl+O", 0x18, 0x0F},    {"Ctrl+Z", 0x2C, 0x1A}, {"a", 0x1E, 'a'},
        {"A", 0x1E, 'A'},          {"0", 0x0B, '0'},       {"5", 0x06, '5'},
        {",", 0x33, ','},          {"!", 0x02, '!'},       {"?", 0x35, '?'},
    };
    for (const KeyCase& c : cases) {
        TestMachine t(c.name);
        pc::bios::Keystroke k = pc::bios::read_keystroke();
        EXPECT_EQ(k.scan, c.scan) << c.name;
        EXPECT_EQ(k.ascii, c.ascii) << c.name;
    }
}

TEST(Keyboard, DirectConsoleInputGivesZeroThenTheScanCodeOfAnExtendedKey) {
    TestMachine t("F1 a Alt+C Enter");
    const uint8_t expected[] = {0x00, 0x3B, 'a', 0x00, 0x2E, 0x0D};
    for (uint8_t e : expected) EXPECT_EQ(pc::dos::direct_console_input(), e);
}

TEST(Keyboard, ReadKeyKeepsTheCaseAndMarksExtendedKeys) {
    TestMachine t("q Q PgDn");
    Key k = READ_KEY();
    EXPECT_EQ(k.code, 'q');
    EXPECT_FALSE(k.extended);
    EXPECT_EQ(READ_KEY().code, 'Q');
    k = READ_KEY();
    EXPECT_EQ(k.code, 0x51);
    EXPECT_TRUE(k.extended);
    EXPECT_EQ(S.KEY_RETURN, 0x51);
}

TEST(Keyboard, DosCharacterOutputOfBelRingsWithoutMovingTheCursor) {
    TestMachine t;
    pc::bios::set_video_mode(0x12);
    pc::bios::set_cursor_position(0, 4, 4);
    pc::dos::character_output(0x07);
    EXPECT_EQ(t.machine().vga().bell_count(), 1u);
    EXPECT_EQ(pc::bios::read_cursor_position(0).column, 4);
}

struct LineCase {
    const char* name;
    uint8_t limit;
    const char* keys;
    uint8_t count;        // byte 1 after the call
    uint8_t key_return;
    const char* stored;   // bytes 2 on, as far as anything was stored
    const char* echo;     // the screen from the field's first cell on
    unsigned bells;
};
void PrintTo(const LineCase& c, std::ostream* out) { *out << c.name; }

// READ_STRING on a field at row 12, column 20, with scripted keys.
class LineInput : public ::testing::TestWithParam<LineCase> {};

TEST_P(LineInput, EndsAsTheKeysSay) {
    const LineCase& c = GetParam();
    TestMachine t(c.keys);
    pc::bios::set_video_mode(0x12);
    S.ATTRIBUTE = 0x0F;
    S.SCREEN_Y = 12;
    S.SCREEN_X = 20;
    S.KEY_RETURN = 0x55;
    uint8_t buffer[80] = {c.limit};

    READ_STRING(buffer);

    EXPECT_EQ(buffer[1], c.count);
    EXPECT_EQ(S.KEY_RETURN, c.key_return);
    const size_t stored = std::strlen(c.stored);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(&buffer[2]), stored), c.stored);
    EXPECT_EQ(buffer[2 + stored], 0) << "nothing stored past the characters typed";
    const std::string echo = c.echo;
    EXPECT_EQ(t.text_at(12, 20, int(echo.size()) + 1), echo + " ");
    EXPECT_EQ(t.machine().vga().bell_count(), c.bells);
    EXPECT_EQ(t.host().keys_left(), 0u) << "the input ended at the last key";
    if (c.count != 0xFF) {
        EXPECT_EQ(S.SCREEN_Y, 12);
        EXPECT_EQ(S.SCREEN_X, 20 + c.count) << "the text position stands behind the last character";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Keys, LineInput,
    ::testing::Values(
        LineCase{"Limit12StoresElevenAndRingsForTheTwelfth", 12, "\"ABCDEFGHIJKL\" Enter", 11, 0x00,
                 "ABCDEFGHIJK", "ABCDEFGHIJK", 1},
        LineCase{"Limit2TakesOneCharacter", 2, "\"AB\" Enter", 1, 0x00, "A", "A", 1},
        LineCase{"EnterFirst", 12, "Enter", 0, 0x0D, "", "", 0},
        LineCase{"TabFirst", 12, "Tab", 0, 0x09, "", "", 0},
        LineCase{"EscFirst", 12, "Esc", 0, 0x1B, "", "", 0},
        LineCase{"EscAfterTwoKeepsThemAsEnterWould", 12, "\"ab\" Esc", 2, 0x00, "ab", "ab", 0},
        LineCase{"TabAfterTwo", 12, "\"ab\" Tab", 2, 0x00, "ab", "ab", 0},
        LineCase{"CursorDownFirst", 12, "Down", 0xFF, 0x50, "", "", 0},
        LineCase{"CursorDownAfterTwoRingsAndIsIgnored", 12, "\"AB\" Down Enter", 2, 0x00, "AB", "AB", 1},
        LineCase{"CursorDownAfterTwoAndTwoBackspacesEnds", 12, "\"AB\" Down Backspace Backspace Down",
                 0xFF, 0x50, "AB", "", 1},
        LineCase{"ShiftTabOnEmptyLine", 12, "Shift+Tab", 0xFF, 0x0F, "", "", 0},
        LineCase{"CtrlOOnEmptyLine", 12, "Ctrl+O", 0, 0x0F, "", "", 0},
        LineCase{"CtrlOAfterOneEndsWithCount", 12, "\"Z\" Ctrl+O", 1, 0x00, "Z", "Z", 0},
        LineCase{"BackspaceOnEmptyLineDoesNothing", 12, "Backspace Backspace Enter", 0, 0x0D, "", "", 0},
        LineCase{"BackspaceErasesAndTheNextCharacterTakesItsPlace", 12, "\"ABC\" Backspace \"X\" Enter",
                 3, 0x00, "ABX", "ABX", 0},
        LineCase{"BackspaceLeavesTheCharacterBehindTheCount", 12, "\"ABC\" Backspace Enter", 2, 0x00,
                 "ABC", "AB", 0},
        LineCase{"RingsAtTheLimitAndStillTakesBackspace", 4, "\"ABCD\" Backspace \"Z\" Enter", 3, 0x00,
                 "ABZ", "ABZ", 1}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(LineInputEcho, EchoUsesTheAttributeAndBackspaceMovesTheEchoBack) {
    TestMachine t("\"abc\" Backspace Backspace");
    pc::bios::set_video_mode(0x12);
    S.ATTRIBUTE = 0x0A;
    S.SCREEN_Y = 26;
    S.SCREEN_X = 40;
    uint8_t buffer[80] = {12};
    EXPECT_THROW(READ_STRING(buffer), pc::InputEnded);  // waiting for a further key
    EXPECT_EQ(t.text_at(26, 40, 4), "a   ");
    EXPECT_EQ(t.colours_at(26, 40, 1), "A");
    EXPECT_EQ(S.SCREEN_X, 41);
    EXPECT_EQ(pc::bios::read_cursor_position(0).column, 41);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(&buffer[2]), 3), "abc");
}

}  // namespace
