// The colour editor (Alt+C): its screen, its keys and refusals, Alt+D and
// Esc, what it saves, the screen set-up that follows it (with the background
// through DAC entry 0), and a user's round trip across a restart.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "main/program.hpp"
#include "tests/support/golden.hpp"
#include "tests/support/test_machine.hpp"

using testing_support::ProgramRuns;
using testing_support::read_bytes;
using testing_support::TempDir;
using testing_support::write_bytes;
using vellidor::S;
namespace fs = std::filesystem;

namespace {

const std::string DEFAULTS("\x00\x0C\x0F\x0C\x0B\x0E\x0E\x0B\x0F\x03\x0F\x0C\x0E\x0E\x0F\x0F\x0E\x0D\x0E\x0F\x03", 21);
const std::string BACKGROUND_1("\x10\x1C\x1F\x0C\x0B\x1E\x1E\x1B\x1F\x03\x0F\x0C\x1E\x1E\x1F\x1F\x1E\x1D\x1E\x1F\x13", 21);
std::string record(const std::string& scheme, char tail = '\0') { return scheme + std::string(107, tail); }

const char* const NAMES[20] = {
    "Background", "Quorvel Co", "Program Title", "Top Screen Box", "Top Box Decor",
    "Available Drives and Types", "Diskette Drives", "Percent Completed", "Percent Completed Number",
    "Percent Completed Background", "Percent Completed Foreground", "Bottom Screen Box",
    "Diskette Selections", "Drive Designation", "Drive Code", "Selections 0 and 1",
    "Selections 2 and 3", "Selections 4 and 5", "Status Line", "Options Line",
};

std::string repeat(const std::string& key, int times) {
    std::string keys;
    for (int i = 0; i < times; ++i) keys += key + " ";
    return keys;
}

// The rows on which the marker stands.
std::vector<int> marker_rows(testing_support::TestMachine& t) {
    std::vector<int> rows;
    for (int row = 0; row < 30; ++row)
        if (t.text_at(row, 34, 1) == "►") rows.push_back(row);
    return rows;
}

// INT 10h calls of the screen set-up and the editor: mode, page, scroll,
// video state, palette, border and DAC.
std::vector<std::string> screen_calls(const std::vector<std::string>& trace) {
    std::vector<std::string> calls;
    for (const std::string& line : trace)
        for (const char* prefix : {"10/00", "10/05", "10/06", "10/0F", "10/10"})
            if (line.rfind(prefix, 0) == 0) calls.push_back(line);
    return calls;
}

class ColourEditor : public ::testing::Test {
protected:
    ProgramRuns runs;
    fs::path ini() const { return runs.c("VELLIDOR.INI"); }
    testing_support::TestMachine& t() { return runs.last(); }
};

TEST_F(ColourEditor, ScreenIsDrawnExactlyWithTheValueOfTheCurrentElementOnly) {
    EXPECT_EQ(runs.run("Alt+C"), 3);
    // The expected screen text, cell by cell, and the colour of each glyph.
    std::vector<std::vector<std::string>> text(30, std::vector<std::string>(80, " "));
    std::vector<std::string> colour(30, std::string(80, '.'));
    auto put = [&](int row, int column, const std::string& s, char c) {
        for (size_t i = 0; i < s.size(); ++i) {
            text[size_t(row)][size_t(column) + i] = s.substr(i, 1);
            if (s[i] != ' ') colour[size_t(row)][size_t(column) + i] = c;
        }
    };
    put(0, 36, "Quorvel Co", 'C');
    put(1, 31, "Change Screen Colors", 'F');
    const char name_colours[] = "FCFCBEEBF3FCEEFFEDEF";
    for (int k = 0; k < 20; ++k) put(4 + k, 3, NAMES[k], name_colours[k]);
    put(4, 34, "#0", 'F');
    text[4][34] = "►";
    for (int i = 0, column = 5; i < 16; ++i) {
        const std::string number = std::to_string(i);
        put(26, column, number, 'F');
        column += int(number.size()) + 1;
        if (i != 0) {  // colour 0 shows as the background
            put(26, column, "#", "0123456789ABCDEF"[i]);
            text[26][size_t(column)] = "█";
        }
        for (int y = 416; y < 432; ++y)
            for (int x = 8 * column; x < 8 * column + 8; ++x) ASSERT_EQ(t().pixel(x, y), i) << x << "," << y;
        column += 2;
    }
    put(29, 19, "Alt+D To Set To Default Colors - ESC To End", 'F');

    std::istringstream screen(pc::screen_text(pc::take_snapshot(t().machine().vga())));
    std::vector<std::string> lines;
    for (std::string line; std::getline(screen, line);) lines.push_back(line);
    ASSERT_EQ(lines.size(), 61u);
    for (size_t row = 0; row < 30; ++row) {
        std::string expected;
        for (const std::string& cell : text[row]) expected += cell;
        EXPECT_EQ(lines[row], expected) << "row " << row;
        EXPECT_EQ(lines[31 + row], colour[row]) << "colours of row " << row;
    }
}

TEST_F(ColourEditor, ScreenMatchesTheReviewedPicture) {
    runs.run("Alt+C");
    EXPECT_TRUE(testing_support::matches_golden(pc::take_snapshot(t().machine().vga()), "colour-editor.png"));
}

TEST_F(ColourEditor, NamesTakeTheStoredBytesAndTheStripTakesOnlyTheBackgroundNibble) {
    // A background byte with a low nibble (only a foreign file holds one):
    // "Background" and the bottom line are drawn in 12h + 15 = 21h, the
    // percent-bar names with 12h added, the colour numbers in 10h + 15.
    std::string scheme = BACKGROUND_1;
    scheme[0] = '\x12';
    write_bytes(ini(), record(scheme));
    runs.run("Alt+C");
    EXPECT_EQ(t().colours_at(4, 3, 1), "1");
    EXPECT_EQ(t().colours_at(13, 3, 1), "5");  // Percent Completed Background: 12h + 3
    EXPECT_EQ(t().colours_at(14, 3, 1), "1");  // Percent Completed Foreground: 12h + 0Fh
    EXPECT_EQ(t().colours_at(7, 3, 1), "C");   // Top Screen Box: its own byte
    EXPECT_EQ(t().colours_at(5, 3, 1), "C");   // Quorvel Co: 1Ch
    EXPECT_EQ(t().colours_at(26, 5, 1), "F");
    EXPECT_EQ(t().colours_at(29, 19, 1), "1");
}

struct NavigationCase {
    const char* name;
    std::string keys;
    int row;  // where the marker stands when the keys are used up
};

class EditorKeys : public ColourEditor, public ::testing::WithParamInterface<NavigationCase> {};

TEST_P(EditorKeys, LeaveTheMarkerOnItsElement) {
    EXPECT_EQ(runs.run("Alt+C " + GetParam().keys), 3);
    EXPECT_EQ(marker_rows(t()), std::vector<int>{GetParam().row});
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EditorKeys,
    ::testing::Values(NavigationCase{"StartsOnBackground", "", 4},
                      NavigationCase{"UpOnBackgroundStays", "Up Up", 4},
                      NavigationCase{"DownTabEnterMoveOn", "Down Tab Enter", 7},
                      NavigationCase{"UpMovesBack", "Down Down Up", 5},
                      NavigationCase{"NineteenStepsReachOptionsLine", repeat("Enter", 19), 23},
                      NavigationCase{"OptionsLineLeadsToBackground", repeat("Enter", 20), 4},
                      NavigationCase{"OtherKeysDoNothing", "PgUp PgDn Left Right Home End F1 F12 Ins Del", 4},
                      NavigationCase{"BackgroundNineIsOutOfRange", "9 Enter", 4},
                      NavigationCase{"SixteenIsOutOfRange", "Down \"16\" Enter", 5},
                      NavigationCase{"NameColourCannotBeTheBackground", "Enter 0 Enter", 5},
                      NavigationCase{"BackgroundCannotBeTheNameColour", "Enter 5 Enter Up Up 5 Enter", 4},
                      NavigationCase{"NameColourFive", "Enter 5 Enter", 6}),
    [](const auto& test) { return std::string(test.param.name); });

TEST_F(ColourEditor, ValuesAppearOnlyOnElementsThatWereCurrent) {
    runs.run("Alt+C Down Tab Enter");
    for (int row = 4; row < 24; ++row)
        EXPECT_EQ(t().text_at(row, 35, 2) != "  ", row <= 7) << "row " << row;
    EXPECT_EQ(t().text_at(5, 35, 2), "12");
    EXPECT_EQ(t().colours_at(5, 35, 2), "CC");
}

TEST_F(ColourEditor, RefusedBackgroundLeavesItsRedrawnNameAndTheOldValue) {
    runs.run("Alt+C Enter 5 Enter Up Up 5 Enter");
    EXPECT_EQ(S.QC_ATTR, 5);
    EXPECT_EQ(S.BACK_ATTR, 0);
    EXPECT_EQ(t().colours_at(4, 3, 10), "5555555555") << "the refused colour's redraw stays";
    EXPECT_EQ(t().text_at(4, 35, 2), "0 ");
    EXPECT_EQ(t().colours_at(4, 35, 1), "F");
}

TEST_F(ColourEditor, RefusedPairsAreNotSaved) {
    runs.run("Alt+C Enter 0 Enter 5 Enter Up Up 5 Enter Esc Esc");
    std::string expected = DEFAULTS;
    expected[1] = '\x05';
    EXPECT_EQ(read_bytes(ini()), record(expected));
}

TEST_F(ColourEditor, EscAtOnceSavesNothingAndSwitchesNoMode) {
    write_bytes(ini(), record(BACKGROUND_1, '\x77'));
    EXPECT_EQ(runs.run("Alt+C Esc Esc", true), 0);
    EXPECT_EQ(read_bytes(ini()), record(BACKGROUND_1, '\x77'));
    EXPECT_EQ(S.BACK_ATTR, 0x10);
    EXPECT_EQ(S.RESERVED_ATTR, 0x13);
    const auto calls = screen_calls(runs.trace());
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "10/00 AL=12 -> -"), 1);
}

TEST_F(ColourEditor, EnterOnBackgroundThenEscSavesAndSetsTheScreenUpAgain) {
    EXPECT_EQ(runs.run("Alt+C Enter Esc Esc", true), 0);
    EXPECT_EQ(read_bytes(ini()), record(DEFAULTS));
    const auto calls = screen_calls(runs.trace());
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "10/00 AL=12 -> -"), 2);
}

// The three ways through the screen set-up, with background 6 from the
// settings file: DAC entry 0 takes DAC entry 6 (2Ah, 2Ah, 00h), not the
// brown of colour 6. At exit DAC entry 0 is written back as last captured,
// which after a redo is the program's own colour; the mode set after it
// loads the default DAC again.
TEST_F(ColourEditor, ScreenSetUpRunsItsThreeWaysAndExitRestoresTheVideoState) {
    std::string scheme = BACKGROUND_1;
    for (int i : {0, 1, 2, 5, 6, 7, 8, 12, 13, 14, 15, 16, 17, 18, 19, 20})
        scheme[size_t(i)] = char((scheme[size_t(i)] & 0x0F) | 0x60);
    write_bytes(ini(), record(scheme));
    EXPECT_EQ(runs.run("Alt+C Enter Esc Alt+C Esc Esc", true), 0);
    const std::string set_up_again[] = {
        "10/10 AL=15 BX=0006 -> DH=2A CH=2A CL=00", "10/00 AL=12 -> -",
        "10/10 AL=10 BX=0000 DH=2A CH=2A CL=00 -> -", "10/05 AL=00 -> -",
        "10/10 AL=01 BH=07 -> -", "10/10 AL=00 BL=00 BH=00 -> -",
        "10/06 AL=1E BH=60 CH=00 CL=00 DH=1D DL=4F -> -"};
    const std::string editor[] = {"10/10 AL=01 BH=07 -> -", "10/06 AL=1F BH=60 CH=00 CL=00 DH=1E DL=50 -> -"};
    std::vector<std::string> expected = {"10/0F - -> AL=03 AH=50 BH=00", "10/10 AL=15 BX=0000 -> DH=00 CH=00 CL=00"};
    expected.insert(expected.end(), std::begin(set_up_again), std::end(set_up_again));  // first call
    expected.insert(expected.end(), std::begin(editor), std::end(editor));
    expected.push_back("10/10 AL=15 BX=0000 -> DH=2A CH=2A CL=00");  // CHANGE = 1
    expected.insert(expected.end(), std::begin(set_up_again), std::end(set_up_again));
    expected.insert(expected.end(), std::begin(editor), std::end(editor));
    expected.push_back("10/06 AL=1E BH=60 CH=00 CL=00 DH=1D DL=4F -> -");  // CHANGE = 0
    for (const char* exit : {"10/10 AL=01 BH=00 -> -", "10/10 AL=10 BX=0000 DH=2A CH=2A CL=00 -> -",
                             "10/10 AL=00 BL=00 BH=00 -> -", "10/00 AL=03 -> -", "10/05 AL=00 -> -"})
        expected.push_back(exit);
    EXPECT_EQ(screen_calls(runs.trace()), expected);
    EXPECT_EQ(read_bytes(ini()), record(scheme));
}

TEST_F(ColourEditor, ExitLeavesTextModeBlackBorderAndDefaultDac) {
    EXPECT_EQ(runs.run("Alt+C 3 Enter Esc Esc"), 0);
    const pc::Vga& vga = t().machine().vga();
    EXPECT_EQ(vga.mode(), 0x03);
    EXPECT_EQ(vga.overscan(), 0);
    EXPECT_EQ(vga.palette_register(0), 0);
    EXPECT_EQ(vga.dac(0), (pc::Rgb6{0, 0, 0}));
}

TEST_F(ColourEditor, BackgroundEightIsDarkBlueAndTextIsDrawnOverItsCell) {
    runs.run("Alt+C 8 Enter Esc");
    EXPECT_EQ(t().machine().vga().dac(0), (pc::Rgb6{0x00, 0x00, 0x15}));
    // The scheme and its file keep bit 7 in every text attribute.
    EXPECT_EQ(S.QC_ATTR, 0x8C);
    EXPECT_EQ(S.PIXEL_ATTR, 0x0B) << "pixel colours carry no background";
    EXPECT_EQ(read_bytes(ini()).substr(0, 3), "\x80\x8C\x8F");
    // The drive line on row 6 lies over the dot pattern: the cells of its
    // glyphs are cleared around them, as with any other background.
    EXPECT_EQ(t().pixel(57, 96), 0);

    // Two prompts in turn on row 26, the selection prompt blanked and the
    // mount prompt written: only the second reads back.
    runs.run("0");
    EXPECT_EQ(t().text_at(26, 5, 71),
              std::string(9, ' ') + "Mount 3 1/2 HD Diskette In Drive A: - ESC To Reselect" + std::string(9, ' '));
    // A whole diskette, up to "Format Another": every notice, the percent
    // number and the drive code written and erased in turn.
    runs.run("0 Enter n Enter");
    EXPECT_TRUE(testing_support::matches_golden(pc::take_snapshot(t().machine().vga()), "background-8.png"));
}

TEST_F(ColourEditor, AltDWritesTheDefaultFileAtOnceWithoutRedrawing) {
    std::string tail;
    for (int i = 21; i < 128; ++i) tail += char(i);
    write_bytes(ini(), BACKGROUND_1 + tail);
    EXPECT_EQ(runs.run("Alt+C Down Down 3 Enter Alt+D", true), 3);
    EXPECT_EQ(read_bytes(ini()), DEFAULTS + tail);
    EXPECT_EQ(S.BACK_ATTR, 0);
    EXPECT_EQ(S.BOX_1_ATTR, 0x0C);
    const auto trace = runs.trace();
    auto key = std::find_if(trace.rbegin(), trace.rend(), [](const std::string& l) { return l.rfind("16/00", 0) == 0; });
    auto save = std::find(key.base(), trace.end(), "21/3D AL=91 DS:DX=\"C:\\VELLIDOR.INI\" -> AX=0005 CF=0");
    ASSERT_NE(save, trace.end());
    for (auto line = key.base(); line != save; ++line)
        EXPECT_TRUE(line->rfind("10/02", 0) == 0 || line->rfind("10/09 AL=20", 0) == 0)
            << "only the marker is erased: " << *line;
}

TEST_F(ColourEditor, NewBackgroundDoesNotChangeTheColoursTheEditorDrawsIn) {
    write_bytes(ini(), record(BACKGROUND_1));
    runs.run("Alt+C 2 Enter", true);
    const auto trace = runs.trace();
    auto marker = std::find_if(trace.rbegin(), trace.rend(),
                               [](const std::string& l) { return l.rfind("10/09 AL=10", 0) == 0; });
    ASSERT_NE(marker, trace.rend());
    EXPECT_EQ(*marker, "10/09 AL=10 BH=00 BL=1C CX=0001 -> -") << "entry background 1 with colour 12, not 2Ch";
}

// A user's round trip with the real program: background 4 and three
// colours changed, the main screen in them, and the same screen after a
// restart that loads them from VELLIDOR.INI.
TEST(ColourRoundTrip, ChangedColoursComeBackAfterARestart) {
    TempDir dir;
    const std::string change = "Alt+C 4 Enter \"10\" Enter \"11\" Enter Down Down 9 Enter Esc";
    ASSERT_EQ(testing_support::run_vellidor({"--keys", change + " {shot first.png} {text first.txt} Esc"}, dir.path()), 0);
    EXPECT_EQ(read_bytes(dir / "VELLIDOR.INI").substr(0, 21),
              std::string("\x40\x4A\x4B\x0C\x0B\x49\x4E\x4B\x4F\x03\x0F\x0C\x4E\x4E\x4F\x4F\x4E\x4D\x4E\x4F\x43", 21));
    ASSERT_EQ(testing_support::run_vellidor({"--keys", "{shot second.png} {text second.txt} Esc"}, dir.path()), 0);

    const auto first = testing_support::read_screen_text(dir / "first.txt");
    ASSERT_EQ(first.size(), 61u);
    EXPECT_EQ(first[0].substr(36, 10), "Quorvel Co");
    EXPECT_EQ(first[31].substr(36, 10), "AAAAAAA.AA");
    EXPECT_EQ(first[32].substr(33, 16), "BBBBBB.BBBBBBBBB");
    EXPECT_EQ(first[34].substr(28, 9), "999999999");
    EXPECT_EQ(first[31 + 26].substr(16, 5), "EEEEE") << "the prompt keeps its colour";
    const auto picture = testing_support::read_png(dir / "first.png");
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->rgb[0], 0xAA) << "background 4: DAC entry 4, red 2Ah";
    EXPECT_EQ(picture->rgb[1], 0x00);
    EXPECT_EQ(picture->rgb[2], 0x00);

    EXPECT_EQ(testing_support::read_screen_text(dir / "second.txt"), first);
    const auto again = testing_support::read_png(dir / "second.png");
    ASSERT_TRUE(again);
    EXPECT_EQ(again->rgb, picture->rgb);
}

}  // namespace
