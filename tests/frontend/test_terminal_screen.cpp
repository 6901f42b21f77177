// The screen as the terminal front end shows it: glyphs as code page 437
// text in the DAC's colours, the frame, dot pattern and percent bar
// approximated, and only changed cells sent.
#include <gtest/gtest.h>

#include <algorithm>

#include "frontend/terminal_screen.hpp"
#include "tests/support/test_machine.hpp"

using namespace frontend;
using testing_support::TestMachine;

namespace {

// The main screen as it stands at the selection prompt.
class MainScreen : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(t.run_program(), 3); }
    std::vector<TermCell> cells() { return terminal_cells(pc::take_snapshot(t.machine().vga())); }
    static const TermCell& at(const std::vector<TermCell>& cells, int row, int column) {
        return cells[size_t(row * terminal_columns + column)];
    }
    static std::string row_text(const std::vector<TermCell>& cells, int row, int column, int count) {
        std::string out;
        for (int c = column; c < column + count; ++c) pc::append_utf8(out, at(cells, row, c).character);
        return out;
    }
    TestMachine t;
};

constexpr Rgb8 black{0, 0, 0}, cyan{0, 170, 170}, light_cyan{85, 255, 255}, light_red{255, 85, 85},
    white{255, 255, 255};

}  // namespace

TEST_F(MainScreen, FramesAreBoxLinesDotsAreDotsTextIsText) {
    const auto c = cells();
    EXPECT_EQ(row_text(c, 1, 33, 16), "Format Diskettes");
    EXPECT_EQ(at(c, 1, 33).foreground, white);
    EXPECT_EQ(at(c, 1, 33).background, black);
    EXPECT_EQ(row_text(c, 2, 3, 4), " ┌──");
    EXPECT_EQ(row_text(c, 2, 75, 3), "─┐ ");
    EXPECT_EQ(row_text(c, 5, 3, 3), " │·");
    EXPECT_EQ(row_text(c, 5, 75, 3), "·│ ");
    EXPECT_EQ(row_text(c, 13, 3, 3), " └─");
    EXPECT_EQ(row_text(c, 13, 75, 3), "─┘ ");
    EXPECT_EQ(row_text(c, 15, 4, 2), "┌─");
    EXPECT_EQ(row_text(c, 19, 4, 4), "│  0");
    EXPECT_EQ(row_text(c, 27, 75, 2), "─┘");
    EXPECT_EQ(at(c, 2, 4).foreground, light_red);
    EXPECT_EQ(at(c, 5, 10).foreground, light_cyan);
    EXPECT_EQ(row_text(c, 3, 27, 28), "·Available Drives and Types·");
}

TEST_F(MainScreen, PercentBarInEighthsOfACell) {
    // The empty bar: x 251-550 in cyan, rows 225-239 of text row 14.
    auto c = cells();
    EXPECT_EQ(row_text(c, 14, 30, 3), " ▍█");
    EXPECT_EQ(at(c, 14, 31).foreground, black);  // 3 columns black, then cyan
    EXPECT_EQ(at(c, 14, 31).background, cyan);
    EXPECT_EQ(row_text(c, 14, 67, 3), "█▉ ");
    EXPECT_EQ(at(c, 14, 68).foreground, cyan);

    // 15 columns of progress in white: x 251-265.
    for (int x = 251; x <= 265; ++x)
        for (int y = 225; y <= 239; ++y) t.machine().vga().write_pixel(15, x, y);
    c = cells();
    EXPECT_EQ(row_text(c, 14, 31, 4), "▍█▎█");
    EXPECT_EQ(at(c, 14, 31).background, white);
    EXPECT_EQ(at(c, 14, 33).foreground, white);  // 2 columns white, then cyan
    EXPECT_EQ(at(c, 14, 33).background, cyan);
    EXPECT_EQ(at(c, 14, 34).foreground, cyan);
}

TEST_F(MainScreen, ColoursComeThroughPaletteAndDac) {
    // Colour 15 (the title) is routed to DAC entry 3Fh; colour 0 to entry 0.
    t.machine().vga().set_dac(0x3F, {0x3F, 0x00, 0x00});
    t.machine().vga().set_dac(0x00, {0x00, 0x00, 0x2A});
    const auto c = cells();
    EXPECT_EQ(at(c, 1, 33).foreground, (Rgb8{255, 0, 0}));
    EXPECT_EQ(at(c, 1, 33).background, (Rgb8{0, 0, 170}));
    EXPECT_EQ(at(c, 29, 0).background, (Rgb8{0, 0, 170}));
}

TEST(TerminalScreen, TextModeCellsCarryTheirAttribute) {
    TestMachine t;
    pc::Vga& vga = t.machine().vga();  // text mode 03h, 80x25
    vga.set_cursor(0, {0, 0});
    vga.write_char_attribute(0, 0xC9, 0x1E, 1);  // yellow on blue
    const auto cells = terminal_cells(pc::take_snapshot(vga));
    EXPECT_EQ(cells[0].character, U'╔');
    EXPECT_EQ(cells[0].foreground, (Rgb8{255, 255, 85}));
    EXPECT_EQ(cells[0].background, (Rgb8{0, 0, 170}));
    EXPECT_EQ(cells[1].character, U' ');
    EXPECT_EQ(cells[1].background, (Rgb8{0, 0, 0}));
    EXPECT_EQ(cells[size_t(27 * terminal_columns)].character, U' ');  // below the 25 rows
}

TEST_F(MainScreen, OnlyChangedCellsAreSent) {
    const auto before = cells();
    const std::string full = encode_frame({}, before, 1, 1, ColourMode::truecolor);
    EXPECT_NE(full.find("Format Diskettes"), std::string::npos);
    EXPECT_EQ(encode_frame(before, before, 1, 1, ColourMode::truecolor), "");

    // The drive code "A:" at row 19, column 60, as the diskette cycle writes it.
    t.machine().vga().set_cursor(0, {19, 60});
    t.machine().vga().write_char_attribute(0, 'A', 0x0F, 1);
    t.machine().vga().set_cursor(0, {19, 61});
    t.machine().vga().write_char_attribute(0, ':', 0x0F, 1);
    const std::string change = encode_frame(before, cells(), 3, 5, ColourMode::truecolor);
    EXPECT_EQ(change, "\x1b[22;65H\x1b[38;2;255;255;255;48;2;0;0;0mA:");
    EXPECT_EQ(encode_frame(before, cells(), 1, 1, ColourMode::palette256), "\x1b[20;61H\x1b[38;5;231;48;5;16mA:");
    EXPECT_LT(full.size(), 40000u);
}

TEST(TerminalScreen, ColourModesAndThe256ColourCube) {
    EXPECT_EQ(colour_mode("truecolor"), ColourMode::truecolor);
    EXPECT_EQ(colour_mode("24bit"), ColourMode::truecolor);
    EXPECT_EQ(colour_mode(""), ColourMode::palette256);
    EXPECT_EQ(colour_mode(nullptr), ColourMode::palette256);
    const std::pair<Rgb8, int> cases[] = {
        {{0, 0, 0}, 16},        {{255, 255, 255}, 231}, {{170, 0, 0}, 124},     {{0, 170, 170}, 37},
        {{85, 255, 255}, 87},   {{128, 128, 128}, 244}, {{85, 85, 85}, 240},    {{170, 85, 0}, 130},
    };
    for (const auto& [rgb, index] : cases)
        EXPECT_EQ(int(xterm256(rgb)), index) << int(rgb.red) << "," << int(rgb.green) << "," << int(rgb.blue);
}

// A terminal of 24 rows: the main screen in 23 and the status line. Every
// row with text stays, in order; the rows folded away hold nothing but the
// dot pattern, box sides and blanks; each box keeps its top and bottom.
TEST_F(MainScreen, FewerRowsFoldTheRowsWithoutText) {
    const auto c = cells();
    const std::vector<int> rows = rows_to_show(c, 23);
    ASSERT_EQ(rows.size(), 23u);
    EXPECT_TRUE(std::is_sorted(rows.begin(), rows.end()));
    for (int r = 0; r < terminal_rows; ++r) {
        const bool kept = std::find(rows.begin(), rows.end(), r) != rows.end();
        const RowUse use = row_use(c, r);
        if (use == RowUse::text || use == RowUse::frame) {
            EXPECT_TRUE(kept) << "row " << r;
        }
    }
    for (int r : {0, 1, 3, 6, 14, 17, 19, 26}) EXPECT_EQ(row_use(c, r), RowUse::text) << r;
    for (int r : {2, 13, 15, 27}) EXPECT_EQ(row_use(c, r), RowUse::frame) << r;
    EXPECT_EQ(row_use(c, 5), RowUse::filler);
    EXPECT_EQ(row_use(c, 25), RowUse::filler);
    EXPECT_EQ(row_use(c, 29), RowUse::blank);
    // The whole screen from 30 rows on.
    EXPECT_EQ(rows_to_show(c, 30).size(), 30u);

    // The rows stay where they are while a row they folded away is blank
    // (a prompt erased): only text in a folded row moves them.
    std::vector<TermCell> erased = c;
    for (int col = 5; col < 75; ++col) erased[size_t(26 * terminal_columns + col)].character = U' ';
    EXPECT_EQ(rows_to_show(erased, 23, rows), rows);
    std::vector<int> without_prompt = rows;  // a folded row instead of the prompt's
    int folded = 0;
    while (std::find(rows.begin(), rows.end(), folded) != rows.end()) ++folded;
    *std::find(without_prompt.begin(), without_prompt.end(), 26) = folded;
    std::sort(without_prompt.begin(), without_prompt.end());
    EXPECT_EQ(rows_to_show(c, 23, without_prompt), rows) << "text in a folded row";

    // Too few rows even for the text: the top rows go (the titles), the
    // drives, the percent line, the panel and the prompt stay.
    EXPECT_EQ(text_rows(c), 10);
    EXPECT_EQ(rows_to_show(c, 8), (std::vector<int>{3, 6, 14, 17, 19, 21, 23, 26}));
}

TEST(TerminalScreen, AsciiFallbackForTerminalsWithoutUtf8) {
    const std::pair<char32_t, char32_t> cases[] = {
        {U'A', U'A'},       {U'\u2500', U'-'}, {U'\u2502', U'|'}, {U'\u250C', U'+'}, {U'\u2534', U'+'},
        {U'\u2550', U'-'},  {U'\u2551', U'|'}, {U'\u2554', U'+'}, {U'\u00B7', U'.'}, {U'\u2592', U':'},
        {U'\u2588', U'#'},  {U'\u258C', U'#'}, {U'\u258D', U' '}, {U'\u25BA', U'>'}, {U'\u00E4', U'?'},
    };
    for (const auto& [unicode, ascii] : cases) EXPECT_EQ(ascii_fallback(unicode), ascii) << uint32_t(unicode);
}
