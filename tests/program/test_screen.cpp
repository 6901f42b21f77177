// FORMSCRB's screen set-up and frame drawing, the colours of the main
// screen, and the two forms of the colour scheme.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "frontend/png.hpp"
#include "platform/services.hpp"
#include "tests/support/golden.hpp"
#include "tests/support/test_machine.hpp"

using namespace vellidor;
using testing_support::TestMachine;

namespace {

bool starts_with(const std::string& line, const std::string& prefix) { return line.rfind(prefix, 0) == 0; }

std::vector<std::string> calls(const std::vector<std::string>& trace, const std::string& prefix) {
    std::vector<std::string> out;
    for (const std::string& line : trace)
        if (starts_with(line, prefix)) out.push_back(line);
    return out;
}

TEST(SetScreen, FirstCallCapturesTheStartStateAndSetsUpMode12h) {
    TestMachine t;
    pc::bios::select_display_page(2);
    pc::bios::set_dac_register(0, 1, 2, 3);
    SET_SCREEN();

    EXPECT_EQ(S.DEF_VIDEO_MODE, 0x03);
    EXPECT_EQ(S.DEF_VIDEO_PAGE, 2);
    EXPECT_EQ(S.RED_VALUE, 1);
    EXPECT_EQ(S.GREEN_VALUE, 2);
    EXPECT_EQ(S.BLUE_VALUE, 3);
    const pc::Vga& vga = t.machine().vga();
    EXPECT_EQ(vga.mode(), 0x12);
    EXPECT_EQ(vga.active_page(), 0);
    EXPECT_EQ(vga.overscan(), 7);
    EXPECT_EQ(vga.palette_register(0), 0);
    EXPECT_EQ(vga.dac(0), (pc::Rgb6{0, 0, 0})) << "background 0 keeps the black of the mode set";
    EXPECT_EQ(t.row_text(0), std::string(36, ' ') + "Quorvel Co" + std::string(34, ' '));
    EXPECT_EQ(t.colours_at(0, 36, 10), "CCCCCCC.CC");
    EXPECT_EQ(t.row_text(1), std::string(33, ' ') + "Format Diskettes" + std::string(31, ' '));
    EXPECT_EQ(t.colours_at(1, 33, 6), "FFFFFF");
    for (int row = 2; row < 30; ++row) EXPECT_EQ(t.row_text(row), std::string(80, ' ')) << row;
}

TEST(SetScreen, SecondCallWithoutChangeOnlyClearsAndWritesTheTitle) {
    TestMachine t;
    SET_SCREEN();
    pc::bios::write_pixel(9, 0, 300, 300);
    pc::bios::set_dac_register(5, 9, 9, 9);
    pc::bios::set_dac_register(0, 4, 5, 6);
    pc::bios::set_border_colour(2);
    pc::bios::set_palette_register(1, 0x3F);
    S.CHANGE = 0;

    SET_SCREEN();

    const pc::Vga& vga = t.machine().vga();
    EXPECT_EQ(t.pixel(300, 300), 0);
    EXPECT_EQ(t.text_at(1, 33, 16), "Format Diskettes");
    EXPECT_EQ(vga.dac(5), (pc::Rgb6{9, 9, 9})) << "no mode set";
    EXPECT_EQ(vga.dac(0), (pc::Rgb6{4, 5, 6}));
    EXPECT_EQ(vga.overscan(), 2);
    EXPECT_EQ(vga.palette_register(1), 0x3F);
    EXPECT_EQ(S.RED_VALUE, 0) << "DAC entry 0 is not captured again";
}

TEST(SetScreen, SecondCallWithChangeSetsUpAgainButKeepsTheStartMode) {
    TestMachine t;
    SET_SCREEN();
    pc::bios::set_dac_register(5, 9, 9, 9);
    pc::bios::set_dac_register(0, 7, 8, 9);
    S.CHANGE = 1;

    SET_SCREEN();

    EXPECT_EQ(t.machine().vga().dac(5), pc::default_dac_entry(5)) << "the mode was set again";
    EXPECT_EQ(S.DEF_VIDEO_MODE, 0x03);
    EXPECT_EQ(S.DEF_VIDEO_PAGE, 0);
    EXPECT_EQ(S.RED_VALUE, 7);
    EXPECT_EQ(S.GREEN_VALUE, 8);
    EXPECT_EQ(S.BLUE_VALUE, 9);
}

TEST(SetScreen, FirstCallMakesItsBiosCallsInOrder) {
    TestMachine t("", TestMachine::default_config(), TestMachine::Tracing::on);
    S.BACK_ATTR = 0x30;
    SET_SCREEN();
    std::vector<std::string> trace = t.trace_lines();
    trace.resize(9);
    const std::vector<std::string> expected = {
        "10/0F - -> AL=03 AH=50 BH=00",
        "10/10 AL=15 BX=0000 -> DH=00 CH=00 CL=00",
        "10/10 AL=15 BX=0003 -> DH=00 CH=2A CL=2A",
        "10/00 AL=12 -> -",
        "10/10 AL=10 BX=0000 DH=00 CH=2A CL=2A -> -",
        "10/05 AL=00 -> -",
        "10/10 AL=01 BH=07 -> -",
        "10/10 AL=00 BL=00 BH=00 -> -",
        "10/06 AL=1E BH=30 CH=00 CL=00 DH=1D DL=4F -> -",
    };
    EXPECT_EQ(trace, expected);
}

struct BackgroundCase {
    uint8_t number;
    pc::Rgb6 colour;  // what colour 0 shows afterwards
};
void PrintTo(const BackgroundCase& c, std::ostream* out) { *out << "background " << int(c.number); }

class Background : public ::testing::TestWithParam<BackgroundCase> {};

// DAC entry 0 takes the colour DAC entry n held before the switch to mode
// 12h; for n = 0 it is not written at all.
TEST_P(Background, DacEntry0TakesTheColourOfDacEntryN) {
    const BackgroundCase& c = GetParam();
    TestMachine t("", TestMachine::default_config(), TestMachine::Tracing::on);
    S.BACK_ATTR = uint8_t(c.number * 16);
    SET_SCREEN();

    EXPECT_EQ(t.machine().vga().dac(0), c.colour);
    EXPECT_EQ(calls(t.trace_lines(), "10/10 AL=10").size(), c.number == 0 ? 0u : 1u);
    const pc::RgbImage shown = pc::render(pc::take_snapshot(t.machine().vga()));
    EXPECT_EQ(shown.rgb[(479 * 640 + 639) * 3 + 2], pc::dac_to_8bit(c.colour.blue)) << "the cleared screen";
}

INSTANTIATE_TEST_SUITE_P(
    Numbers, Background,
    ::testing::Values(BackgroundCase{0, {0x00, 0x00, 0x00}}, BackgroundCase{1, {0x00, 0x00, 0x2A}},
                      BackgroundCase{2, {0x00, 0x2A, 0x00}}, BackgroundCase{3, {0x00, 0x2A, 0x2A}},
                      BackgroundCase{4, {0x2A, 0x00, 0x00}}, BackgroundCase{5, {0x2A, 0x00, 0x2A}},
                      // Entries 6 and 8 are not the brown and dark grey of colours 6 and 8.
                      BackgroundCase{6, {0x2A, 0x2A, 0x00}}, BackgroundCase{7, {0x2A, 0x2A, 0x2A}},
                      BackgroundCase{8, {0x00, 0x00, 0x15}}));

TEST(SetScreen, BackgroundReadsDacEntryNItselfNotWhereThePaletteRoutesColourN) {
    TestMachine t;
    pc::bios::set_dac_register(6, 1, 2, 3);  // colour 6 is routed to entry 14h
    S.BACK_ATTR = 0x60;
    SET_SCREEN();
    EXPECT_EQ(t.machine().vga().dac(0), (pc::Rgb6{1, 2, 3}));
}

struct FillCase {
    const char* name;
    void (*primitive)();
    int16_t a, b, d, e;
    int pixels, min_x, min_y, max_x, max_y;
    uint8_t colour;
    int16_t a_after, b_after;
};
void PrintTo(const FillCase& c, std::ostream* out) { *out << c.name; }

class Fill : public ::testing::TestWithParam<FillCase> {};

// Each primitive tests after drawing, so it draws at least its first pixel.
TEST_P(Fill, DrawsItsPixelsAndLeavesItsCounters) {
    const FillCase& c = GetParam();
    TestMachine t;
    pc::bios::set_video_mode(0x12);
    S.BOX_ATTR = 0x0C;
    S.PERC_BACK_ATTR = 0x03;
    S.A = c.a;
    S.B = c.b;
    S.D = c.d;
    S.E = c.e;

    c.primitive();

    int count = 0, min_x = 640, min_y = 480, max_x = -1, max_y = -1;
    for (int y = 0; y < 480; ++y)
        for (int x = 0; x < 640; ++x) {
            const uint8_t p = t.pixel(x, y);
            if (p == 0) continue;
            ASSERT_EQ(p, c.colour) << x << "," << y;
            ++count;
            min_x = std::min(min_x, x), max_x = std::max(max_x, x);
            min_y = std::min(min_y, y), max_y = std::max(max_y, y);
        }
    EXPECT_EQ(count, c.pixels);
    EXPECT_EQ(std::vector<int>({min_x, min_y, max_x, max_y}), std::vector<int>({c.min_x, c.min_y, c.max_x, c.max_y}));
    EXPECT_EQ(S.A, c.a_after);
    EXPECT_EQ(S.B, c.b_after);
}

INSTANTIATE_TEST_SUITE_P(
    Primitives, Fill,
    ::testing::Values(
        FillCase{"FillBTopLine", FILL_B, 32, 32, 608, 0, 577, 32, 32, 608, 32, 0x0C, 32, 609},
        FillCase{"FillARightLine", FILL_A, 32, 609, 209, 0, 178, 609, 32, 609, 209, 0x0C, 210, 609},
        FillCase{"FillAEndBeforeStartDrawsOnePixel", FILL_A, 100, 50, 10, 0, 1, 50, 100, 50, 100, 0x0C, 101, 50},
        FillCase{"FillBEndBeforeStartDrawsOnePixel", FILL_B, 100, 50, 10, 0, 1, 50, 100, 50, 100, 0x0C, 100, 51},
        FillCase{"FillABPercentBarInPercBackAttr", FILL_A_B, 251, 225, 239, 550, 4500, 251, 225, 550, 239, 0x03,
                 551, 240},
        FillCase{"FillABLastColumnBeforeFirstDrawsOneColumn", FILL_A_B, 300, 10, 12, 200, 3, 300, 10, 300, 12,
                 0x03, 301, 13},
        FillCase{"FillABLastRowBeforeFirstDrawsOnePixelAColumn", FILL_A_B, 10, 50, 40, 12, 3, 10, 50, 12, 50,
                 0x03, 13, 51}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(DotPattern, EveryThirdRowAndColumnInsideTheTopBox) {
    TestMachine t;
    pc::bios::set_video_mode(0x12);
    S.PIXEL_ATTR = 0x0B;
    FILL_SCREEN();

    int total = 0;
    for (int y = 0; y < 480; ++y) {
        int in_row = 0, first = -1;
        for (int x = 0; x < 640; ++x) {
            const uint8_t p = t.pixel(x, y);
            if (p == 0) continue;
            ASSERT_EQ(p, 0x0B);
            if (first < 0) first = x;
            ++in_row;
        }
        total += in_row;
        const bool dotted = y >= 33 && y <= 207 && (y - 33) % 3 == 0;
        if (!dotted) {
            ASSERT_EQ(in_row, 0) << "row " << y;
            continue;
        }
        const bool odd = ((y - 33) / 3) % 2 == 0;  // the 1st, 3rd, ... dotted row
        ASSERT_EQ(first, odd ? 34 : 33) << "row " << y;
        ASSERT_EQ(in_row, 192) << "row " << y;
        for (int x = first; x < first + 192 * 3; x += 3) ASSERT_EQ(t.pixel(x, y), 0x0B) << x << "," << y;
    }
    EXPECT_EQ(total, 11328);
    for (int y = 32; y <= 209; ++y) EXPECT_EQ(t.pixel(32, y) + t.pixel(609, y), 0) << "no dot on a box line";
}

// The main screen of the default machine (A: 1.44 MB, no B:) at the prompt.
class MainScreen : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(t.run_program(), 3); }
    TestMachine t;
};

TEST_F(MainScreen, EveryElementStandsAtItsPlaceInItsDefaultColour) {
    struct Element {
        int row, column;
        std::string text;
        char colour;
    };
    const Element elements[] = {
        {0, 33, "   Quorvel Co", 'C'},
        {1, 33, "Format Diskettes", 'F'},
        {3, 28, "Available Drives and Types", 'E'},
        {6, 7, "A:  3 1/2 - 1.44MB Drive - Use Selections 0,2 or 4", 'E'},
        {14, 7, "Percent Completed", 'B'},
        {17, 7, "Diskette Selections", 'E'},
        {19, 7, "0 = 3 1/2 1.44MB Diskette", 'F'},
        {19, 41, "Drive Designation", 'E'},
        {21, 7, "2 = 3 1/2 720KB Diskette", 'E'},
        {23, 7, "4 = 3 1/2 720KB Diskette Drive", 'D'},
        {26, 16, "Enter Diskette Type  ( 0-5 ) - ESC or ENTER To End", 'E'},
    };
    for (const Element& e : elements) {
        const int n = int(e.text.size());
        EXPECT_EQ(t.text_at(e.row, e.column, n), e.text) << "row " << e.row;
        std::string colours = e.text;
        for (char& ch : colours) ch = ch == ' ' ? '.' : e.colour;
        EXPECT_EQ(t.colours_at(e.row, e.column, n), colours) << "row " << e.row;
    }
    std::string dots;
    for (int i = 0; i < 30; ++i) dots += "▒";
    EXPECT_EQ(t.text_at(8, 7, 30), dots) << "no line for B:";
    for (int row : {20, 22, 24}) EXPECT_EQ(t.text_at(row, 7, 30), std::string(30, ' ')) << row;
}

TEST_F(MainScreen, BoxesAndPercentBarLieOnTheirPixels) {
    for (auto [x, y] : {std::pair(32, 32), {608, 32}, {609, 32}, {609, 209}, {33, 209}, {32, 209}, {32, 253},
                        {609, 253}, {609, 447}, {32, 447}, {320, 253}, {320, 447}})
        EXPECT_EQ(t.pixel(x, y), 0x0C) << x << "," << y;
    for (auto [x, y] : {std::pair(251, 225), {550, 225}, {251, 239}, {550, 239}})
        EXPECT_EQ(t.pixel(x, y), 0x03) << x << "," << y;
    for (auto [x, y] : {std::pair(250, 225), {551, 239}, {251, 224}, {251, 240}, {31, 32}, {610, 447}})
        EXPECT_EQ(t.pixel(x, y), 0x00) << x << "," << y;
}

// The whole picture against the reviewed reference. A missing reference is
// written from this run and the test fails, so that someone looks at it.
TEST_F(MainScreen, MatchesTheGoldenImagePixelForPixel) {
    EXPECT_TRUE(testing_support::matches_golden(pc::take_snapshot(t.machine().vga()), "main-screen.png"));
}

// Read from the adapter itself, every cell of the main screen (glyphs,
// blanks, drawings) decodes as it does from a snapshot of it.
TEST_F(MainScreen, CellsReadFromTheAdapterAreTheSnapshotsCells) {
    const pc::Vga& vga = t.machine().vga();
    const pc::Snapshot shot = pc::take_snapshot(vga);
    int glyphs = 0, drawings = 0;
    for (int row = 0; row < vga.rows(); ++row)
        for (int column = 0; column < vga.columns(); ++column) {
            const pc::DecodedCell live = pc::decode_cell(vga, row, column), taken = pc::decode_cell(shot, row, column);
            ASSERT_EQ(int(live.kind), int(taken.kind)) << row << "," << column;
            ASSERT_EQ(live.code, taken.code) << row << "," << column;
            ASSERT_EQ(live.colour, taken.colour) << row << "," << column;
            glyphs += live.kind == pc::DecodedCell::Kind::glyph;
            drawings += live.kind == pc::DecodedCell::Kind::drawing;
        }
    EXPECT_GT(glyphs, 200);
    EXPECT_GT(drawings, 100);
}

TEST(ColourScheme, EditingFormSubtractsTheSavedBackgroundModulo256) {
    TestMachine t;
    S.QC_ATTR = 0x2C;
    S.RESERVED_ATTR = 0x05;
    S.PIXEL_ATTR = 0x0B;
    S.BACK_ATTR = 0x10;
    S.BACK_SAVE = 0x10;
    SET_ATTRIBUTES();
    EXPECT_EQ(S.QC_ATTR, 0x1C) << "a high nibble other than the background's stays";
    EXPECT_EQ(S.RESERVED_ATTR, 0xF5);
    EXPECT_EQ(S.PIXEL_ATTR, 0x0B) << "pixel colours are the same in both forms";
    EXPECT_EQ(S.BACK_ATTR, 0x10) << "the editor divides the background itself";
}

std::vector<uint8_t> scheme() {
    return {S.BACK_ATTR, S.QC_ATTR, S.PROG_ATTR, S.AVAIL_ATTR, S.DRIVE_ATTR, S.PERC_ATTR,
            S.PERC_BACK_ATTR, S.PERC_FORE_ATTR, S.PERC_NUM_ATTR, S.DISK_SEL_ATTR, S.DRV_DES_ATTR,
            S.SEL_01_ATTR, S.SEL_23_ATTR, S.SEL_45_ATTR, S.STATUS_ATTR, S.OPTION_ATTR, S.RESERVED_ATTR,
            S.BOX_1_ATTR, S.BOX_2_ATTR, S.BORDER_ATTR, S.DRV_CODE_ATTR, S.PIXEL_ATTR, S.BOX_ATTR};
}

TEST(ColourScheme, EditingFormAndBackWithTheSameBackgroundGivesTheStoredBytes) {
    TestMachine t;
    S.BACK_ATTR = 0x30;
    for (uint8_t* text : {&S.QC_ATTR, &S.PROG_ATTR, &S.AVAIL_ATTR, &S.DRIVE_ATTR, &S.PERC_ATTR,
                          &S.PERC_NUM_ATTR, &S.DISK_SEL_ATTR, &S.DRV_DES_ATTR, &S.DRV_CODE_ATTR, &S.SEL_01_ATTR,
                          &S.SEL_23_ATTR, &S.SEL_45_ATTR, &S.STATUS_ATTR, &S.OPTION_ATTR, &S.RESERVED_ATTR})
        *text = uint8_t(*text + 0x30);
    const std::vector<uint8_t> stored = scheme();

    S.BACK_SAVE = S.BACK_ATTR;
    S.BACK_ATTR = uint8_t(S.BACK_ATTR / 16);
    SET_ATTRIBUTES();
    EXPECT_EQ(S.STATUS_ATTR, 0x0E);
    EXPECT_EQ(S.PERC_BACK_ATTR, 0x03);
    STORED_ATTRIBUTES();

    EXPECT_EQ(scheme(), stored);
}

}  // namespace
