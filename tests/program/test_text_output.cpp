// FORMVID: text at the program's text position on the graphics screen, the
// wrap at column 79 and the scroll at row 29 through the DOS console, and
// decimal numbers with separators.
#include <gtest/gtest.h>

#include "platform/services.hpp"
#include "tests/support/test_machine.hpp"

using namespace vellidor;
using testing_support::TestMachine;

namespace {

class TextOutput : public ::testing::Test {
protected:
    void SetUp() override {
        pc::bios::set_video_mode(0x12);
        S.ATTRIBUTE = 0x0E;
    }
    static void at(uint8_t row, uint8_t column) {
        S.SCREEN_Y = row;
        S.SCREEN_X = column;
        POS_CURSOR();
    }
    // Text position and BIOS cursor, which the operations keep equal.
    void expect_position(int row, int column) {
        EXPECT_EQ(S.SCREEN_Y, row);
        EXPECT_EQ(S.SCREEN_X, column);
        pc::bios::Cursor c = pc::bios::read_cursor_position(0);
        EXPECT_EQ(c.row, row);
        EXPECT_EQ(c.column, column);
    }
    TestMachine t;
};

TEST_F(TextOutput, StringIsDrawnAtThePositionInTheAttribute) {
    at(5, 10);
    WRITE_STRING("Hello, World");
    EXPECT_EQ(t.text_at(5, 8, 16), "  Hello, World  ");
    EXPECT_EQ(t.colours_at(5, 10, 12), "EEEEEE.EEEEE");
    expect_position(5, 22);
    EXPECT_EQ(S.ATTRIBUTE, 0x0E);
}

TEST_F(TextOutput, ControlCharactersAreDrawnAsGlyphs) {
    at(2, 0);
    WRITE_STRING("\r\n\b\a\t\x10");
    EXPECT_EQ(t.text_at(2, 0, 6), "♪◙◘•○►");
    expect_position(2, 6);
}

TEST_F(TextOutput, EmptyStringDrawsNothingAndKeepsThePosition) {
    at(7, 40);
    const std::vector<uint8_t> before = t.machine().vga().framebuffer();
    WRITE_STRING("");
    EXPECT_EQ(t.machine().vga().framebuffer(), before);
    expect_position(7, 40);
}

TEST_F(TextOutput, CharacterAtColumn79MovesToColumn0OfTheNextRow) {
    at(5, 79);
    WRITE_CHAR('Z');
    EXPECT_EQ(t.text_at(5, 79, 1), "Z");
    EXPECT_EQ(t.row_text(6), std::string(80, ' '));
    expect_position(6, 0);
}

TEST_F(TextOutput, StringWrapsCharacterByCharacter) {
    at(3, 77);
    WRITE_STRING("ABCDE");
    EXPECT_EQ(t.text_at(3, 77, 3), "ABC");
    EXPECT_EQ(t.text_at(4, 0, 3), "DE ");
    expect_position(4, 2);
}

TEST_F(TextOutput, CharacterAtColumn79OfRow29ScrollsTheScreenUpOneRow) {
    at(0, 0);
    WRITE_STRING("TOP");
    at(1, 0);
    WRITE_STRING("MARK");
    at(29, 79);
    WRITE_CHAR('Z');
    EXPECT_EQ(t.text_at(0, 0, 4), "MARK");
    EXPECT_EQ(t.text_at(28, 79, 1), "Z");
    EXPECT_EQ(t.row_text(29), std::string(80, ' '));
    expect_position(29, 0);
    WRITE_CHAR('Y');
    EXPECT_EQ(t.text_at(29, 0, 1), "Y") << "the next character lands on the new last row";
}

TEST_F(TextOutput, SpaceOverAGlyphErasesItsCell) {
    at(9, 9);
    WRITE_CHAR('W');
    at(9, 9);
    WRITE_CHAR(' ');
    for (int y = 9 * 16; y < 10 * 16; ++y)
        for (int x = 72; x < 80; ++x) ASSERT_EQ(t.pixel(x, y), 0);
}

TEST_F(TextOutput, Bit7OfTheAttributeDoesNotReachTheBios) {
    // Background 8 puts bit 7 in every text attribute, which the BIOS would
    // take as drawing by exclusive-or: a space would leave the glyph and a
    // glyph would mix with the one under it. The character is drawn over
    // its cell instead, in the low four bits.
    S.ATTRIBUTE = 0x8E;
    at(9, 9);
    WRITE_CHAR('W');
    at(9, 9);
    WRITE_CHAR('M');
    EXPECT_EQ(t.text_at(9, 9, 1), "M");
    EXPECT_EQ(t.colours_at(9, 9, 1), "E");
    at(9, 9);
    WRITE_CHAR(' ');
    EXPECT_EQ(t.text_at(9, 9, 1), " ");
    EXPECT_EQ(S.ATTRIBUTE, 0x8E) << "the attribute itself is kept";
}

struct DecimalCase {
    uint16_t value;
    const char* text;
};
void PrintTo(const DecimalCase& c, std::ostream* out) { *out << c.value; }

class WriteDecimal : public TextOutput, public ::testing::WithParamInterface<DecimalCase> {};

TEST_P(WriteDecimal, WritesDigitsWithSeparatorsBetweenGroupsOfThree) {
    const std::string text = GetParam().text;
    at(12, 30);
    WRITE_DECIMAL(GetParam().value);
    EXPECT_EQ(t.text_at(12, 29, int(text.size()) + 2), " " + text + " ");
    expect_position(12, 30 + int(text.size()));
}

INSTANTIATE_TEST_SUITE_P(Values, WriteDecimal,
                         ::testing::Values(DecimalCase{0, "0"}, DecimalCase{9, "9"}, DecimalCase{10, "10"},
                                           DecimalCase{999, "999"}, DecimalCase{1000, "1,000"},
                                           DecimalCase{10001, "10,001"}, DecimalCase{65535, "65,535"}));

TEST_F(TextOutput, HexDigitsAreZeroToNineThenAToF) {
    at(4, 0);
    for (uint8_t d = 0; d < 16; ++d) WRITE_HEX_DIGIT(d);
    EXPECT_EQ(t.text_at(4, 0, 16), "0123456789ABCDEF");
}

TEST_F(TextOutput, GotoXyAndUpdateRealCursorMoveTheBiosCursor) {
    GOTO_XY(17, 42);
    expect_position(17, 42);
    S.SCREEN_Y = 3;
    S.SCREEN_X = 4;
    UPDATE_REAL_CURSOR();
    expect_position(3, 4);
}

TEST_F(TextOutput, UpdateVirtualCursorFollowsWhereTheConsoleLeftTheCursor) {
    at(2, 3);
    pc::bios::set_cursor_position(0, 29, 50);
    pc::dos::character_output(0x0D);
    pc::dos::character_output(0x0A);
    EXPECT_EQ(S.SCREEN_X, 3) << "the console does not move the text position";
    UPDATE_VIRTUAL_CURSOR();
    expect_position(29, 0);
}

}  // namespace
