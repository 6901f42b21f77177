// The numeric entry fields of the colour editor: READ_DECIMAL's conversion
// and limits, and READ_DEC_LIMIT's marker, ranges, navigation keys and the
// redraw of an accepted value.
#include <gtest/gtest.h>

#include "main/program.hpp"
#include "platform/base/machine_stop.hpp"
#include "platform/services.hpp"
#include "tests/support/test_machine.hpp"

using testing_support::TestMachine;
using vellidor::S;

namespace {

constexpr int ROW = 4;
constexpr int COLUMN = 35;

// A field on row 4 with its value at column 35, on the graphics screen.
class EntryField : public ::testing::Test {
protected:
    std::unique_ptr<TestMachine> t;

    void start(const std::string& keys) {
        t.reset();  // one machine bound at a time
        t = std::make_unique<TestMachine>(keys);
        pc::bios::set_video_mode(0x12);
        S.SCREEN_Y = ROW;
        S.SCREEN_X = COLUMN;
    }

    // Runs READ_DEC_LIMIT; false when it was still reading as the keys ran out.
    bool field(const std::string& keys, uint8_t value, uint8_t max, uint8_t back_save = 0x00) {
        start(keys);
        S.FIELD_VALUE = value;
        S.FIELD_MIN = 0;
        S.FIELD_MAX = max;
        S.BACK_SAVE = back_save;
        S.ATTRIBUTE = static_cast<uint8_t>(back_save + value);
        try {
            vellidor::READ_DEC_LIMIT("ElementName");
        } catch (const pc::InputEnded&) {
            return false;
        }
        return true;
    }
    unsigned bells() const { return t->machine().vga().bell_count(); }
};

struct FieldCase {
    const char* name;
    const char* keys;
    uint8_t value, max;
    uint8_t key_return;
    int result;  // FIELD_RESULT, when KEY_RETURN is 0
    unsigned bells;
};

class FieldKeys : public EntryField, public ::testing::WithParamInterface<FieldCase> {};

// Each case ends where the field returns: a refused value is followed by Esc
// on the empty line that the field reads again, which leaves with 1Bh.
TEST_P(FieldKeys, EndAsTheKeysSay) {
    const FieldCase& c = GetParam();
    ASSERT_TRUE(field(c.keys, c.value, c.max)) << "still reading after " << c.keys;
    EXPECT_EQ(t->host().keys_left(), 0u) << "returned before the last key";
    EXPECT_EQ(S.KEY_RETURN, c.key_return);
    if (c.key_return == 0) {
        EXPECT_EQ(S.FIELD_RESULT, c.result);
    }
    EXPECT_EQ(bells(), c.bells);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FieldKeys,
    ::testing::Values(
        FieldCase{"SevenThenEnter", "7 Enter", 3, 15, 0, 7, 0},
        FieldCase{"LeadingZeros", "\"007\" Enter", 3, 15, 0, 7, 0},
        FieldCase{"Fifteen", "\"15\" Enter", 3, 15, 0, 15, 0},
        FieldCase{"Zero", "0 Enter", 3, 15, 0, 0, 0},
        FieldCase{"SixteenRefused", "\"16\" Enter Esc", 3, 15, 0x1B, 0, 0},
        FieldCase{"TwoFiftySixRefusedComparedIn16Bits", "\"256\" Enter Esc", 3, 15, 0x1B, 0, 0},     // 16 bits compared, not 8
        FieldCase{"LargestNumberRefusedByTheLimit", "\"65535\" Enter Esc", 3, 15, 0x1B, 0, 0},
        FieldCase{"DigitThenLetterRefused", "1 a Enter Esc", 3, 15, 0x1B, 0, 0},
        FieldCase{"SpaceRefused", "Space Enter Esc", 3, 15, 0x1B, 0, 0},
        FieldCase{"NineRefusedInZeroToEight", "9 Enter Esc", 3, 8, 0x1B, 0, 0},
        FieldCase{"EightInZeroToEight", "8 Enter", 3, 8, 0, 8, 0},
        FieldCase{"EnterOnEmptyLineKeepsTheValue", "Enter", 5, 15, 0, 5, 0},
        FieldCase{"TabOnEmptyLineKeepsTheValue", "Tab", 5, 15, 0, 5, 0},
        FieldCase{"DownKeepsTheValue", "Down", 5, 15, 0, 5, 0},
        FieldCase{"EnterAfterBackspaceEmptiedTheLine", "1 Backspace Enter", 5, 15, 0, 5, 0},
        FieldCase{"EscAfterDigitsAccepts", "3 Esc", 5, 15, 0, 3, 0},                     // Esc after digits ends like Enter
        FieldCase{"EscAfterDigitsOutOfRangeRefused", "\"20\" Esc Esc", 5, 15, 0x1B, 0, 0},
        FieldCase{"UpLeaves", "Up", 5, 15, 0x48, 0, 0},
        FieldCase{"UpAfterDigitBeepsUpOnEmptiedLineLeaves", "1 Up Backspace Up", 5, 15, 0x48, 0, 1},      // Up after a digit beeps
        FieldCase{"AltDLeaves", "Alt+D", 5, 15, 0x20, 0, 0},
        FieldCase{"OtherKeysAreIgnored", "PgUp PgDn Left Right Home End F1 F12 Shift+Tab Ctrl+O Esc", 5, 15, 0x1B, 0, 0},
        FieldCase{"SixthCharacterBeeps", "\"123456\" Enter Esc", 5, 15, 0x1B, 0, 1},   // the sixth character beeps
        FieldCase{"BackspaceRemovesTheLastDigit", "1 2 Backspace Enter", 5, 15, 0, 1, 0}),
    [](const auto& test) { return std::string(test.param.name); });

TEST_F(EntryField, ReadDecimalTakesUpTo65535) {
    const struct {
        const char* keys;
        bool error;
        uint16_t value;
    } cases[] = {
        {"\"65535\" Enter", false, 65535}, {"\"65536\" Enter", true, 0}, {"\"99999\" Enter", true, 0},
        {"\"00000\" Enter", false, 0},     {"\"007\" Enter", false, 7},  {"\"12\" Esc", false, 12},
        {"Enter", true, 0},                {"Esc", true, 0},             {"Up", true, 0},
        {"\"1x\" Enter", true, 0},         {"\"-1\" Enter", true, 0},
    };
    for (const auto& c : cases) {
        start(c.keys);
        const vellidor::Decimal d = vellidor::READ_DECIMAL();
        EXPECT_EQ(d.error, c.error) << c.keys;
        if (!c.error) {
            EXPECT_EQ(d.value, c.value) << c.keys;
        }
        EXPECT_EQ(S.DEC_IN[0], 6) << c.keys;
    }
}

TEST_F(EntryField, AcceptedValueRedrawsTheRowInItsColour) {
    // Background 1 (BACK_SAVE 10h): 0 and 1 would not show, so they are 15.
    const struct {
        const char* keys;
        char colour;
    } cases[] = {{"5 Enter", '5'}, {"1 Enter", 'F'}, {"0 Enter", 'F'}, {"Enter", '9'}};
    for (const auto& c : cases) {
        ASSERT_TRUE(field(c.keys, 9, 15, 0x10)) << c.keys;
        EXPECT_EQ(t->text_at(ROW, 3, 11), "ElementName") << c.keys;
        EXPECT_EQ(t->colours_at(ROW, 3, 11), std::string(11, c.colour)) << c.keys;
        EXPECT_EQ(t->colours_at(ROW, COLUMN, 1), std::string(1, c.colour)) << c.keys;
        EXPECT_EQ(t->text_at(ROW, COLUMN - 1, 1), " ") << "marker erased, " << c.keys;
        EXPECT_EQ(S.ATTRIBUTE, 0x10 + (c.colour == 'F' ? 15 : c.colour - '0')) << c.keys;
    }
}

TEST_F(EntryField, MarkerTakesTheValuesColourOr15ForTheBackgroundsNumber) {
    const struct {
        uint8_t value, back_save;
        const char* shown;
        char colour;
    } cases[] = {{7, 0x00, "►", '7'}, {1, 0x10, "►", 'F'}, {0, 0x00, "►", 'F'}};
    for (const auto& c : cases) {
        EXPECT_FALSE(field("", c.value, 15, c.back_save));
        EXPECT_EQ(t->text_at(ROW, COLUMN - 1, 1), c.shown);
        EXPECT_EQ(t->colours_at(ROW, COLUMN - 1, 1), std::string(1, c.colour));
    }
}

TEST_F(EntryField, MarkerForValueZeroOnAnotherBackgroundIsInvisibleOnPurpose) {
    // Only the redraw replaces 0 by 15; the marker is drawn in colour 0.
    EXPECT_FALSE(field("", 0, 15, 0x10));
    EXPECT_EQ(t->text_at(ROW, COLUMN - 1, 1), " ");
}

TEST_F(EntryField, RefusedInputStaysOnScreenWhileTheFieldReadsAgain) {
    EXPECT_FALSE(field("\"16\" Enter", 3, 15));
    EXPECT_EQ(t->text_at(ROW, COLUMN - 1, 3), "►16");
    EXPECT_EQ(S.FIELD_COL, COLUMN);
    EXPECT_EQ(S.FIELD_RESULT, 3) << "the shown value until another is accepted";
}

}  // namespace
