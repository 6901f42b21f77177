// The VGA BIOS (INT 10h) of the emulated PC, called as the program calls it.
#include <gtest/gtest.h>

#include <algorithm>

#include "platform/bios/font.hpp"
#include "platform/services.hpp"
#include "tests/support/test_machine.hpp"

using namespace pc;
using testing_support::TestMachine;

namespace {

class Video : public ::testing::Test {
protected:
    void SetUp() override { bios::set_video_mode(0x12); }

    Vga& vga() { return t.machine().vga(); }

    // Every pixel gets a colour 1-15 that depends on its text cell, so a cell
    // moved by a scroll can be told from any other.
    static uint8_t cell_colour(int row, int column) { return uint8_t(1 + (row * 7 + column) % 15); }
    void paint_cells() {
        for (int y = 0; y < Vga::height_pixels; ++y)
            for (int x = 0; x < Vga::width_pixels; ++x) vga().write_pixel(cell_colour(y / 16, x / 8), x, y);
    }
    void fill_cell(int row, int column, uint8_t colour) {
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 8; ++x) vga().write_pixel(colour, column * 8 + x, row * 16 + y);
    }
    // The colour of each pixel of a cell: glyph pixels `on`, the others `off`.
    void expect_cell(int row, int column, uint8_t character, uint8_t on, uint8_t off) {
        const Glyph& g = bios_font()[character];
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 8; ++x)
                ASSERT_EQ(t.pixel(column * 8 + x, row * 16 + y), (g[size_t(y)] & (0x80 >> x)) ? on : off)
                    << "pixel " << x << "," << y << " of cell " << row << "," << column;
    }

    TestMachine t;
};

TEST(VideoStart, MachineStartsInTextMode03Page0) {
    TestMachine t;
    bios::VideoState s = bios::get_video_state();
    EXPECT_EQ(s.mode, 0x03);
    EXPECT_EQ(s.columns, 80);
    EXPECT_EQ(s.page, 0);
}

TEST_F(Video, VideoStateReportsModeColumnsAndPage) {
    EXPECT_EQ(bios::get_video_state().mode, 0x12);
    EXPECT_EQ(bios::get_video_state().columns, 80);
    bios::set_video_mode(0x03);
    bios::select_display_page(2);
    EXPECT_EQ(bios::get_video_state().page, 2);
    bios::set_video_mode(0x00);
    EXPECT_EQ(bios::get_video_state().mode, 0x00);
    EXPECT_EQ(bios::get_video_state().columns, 40);
    EXPECT_EQ(bios::get_video_state().page, 0) << "a mode set shows page 0";
}

TEST_F(Video, ModeSetLoadsTheDefaultPaletteDacAndClearsTheScreen) {
    for (uint16_t i = 0; i < 256; ++i) bios::set_dac_register(i, 1, 2, 3);
    for (uint8_t i = 0; i < 16; ++i) bios::set_palette_register(i, 0x3F);
    bios::set_border_colour(5);
    bios::write_pixel(9, 0, 100, 100);
    bios::set_cursor_position(0, 7, 7);

    bios::set_video_mode(0x12);

    // The IBM VGA palette of a 16-colour mode: colour 6 is routed to EGA
    // colour 14h (brown), colours 8-15 to 38h-3Fh.
    const uint8_t palette[16] = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x14, 0x07,
                                 0x38, 0x39, 0x3A, 0x3B, 0x3C, 0x3D, 0x3E, 0x3F};
    for (uint8_t i = 0; i < 16; ++i) EXPECT_EQ(vga().palette_register(i), palette[i]) << int(i);
    // The 64 EGA colours (bits rgbRGB), repeated through entry 255.
    struct { uint16_t entry; uint8_t r, g, b; } known[] = {
        {0x00, 0x00, 0x00, 0x00}, {0x01, 0x00, 0x00, 0x2A}, {0x06, 0x2A, 0x2A, 0x00},
        {0x07, 0x2A, 0x2A, 0x2A}, {0x08, 0x00, 0x00, 0x15}, {0x14, 0x2A, 0x15, 0x00},
        {0x38, 0x15, 0x15, 0x15}, {0x3F, 0x3F, 0x3F, 0x3F}, {0x7F, 0x3F, 0x3F, 0x3F},
        {0xC6, 0x2A, 0x2A, 0x00}};
    for (auto k : known) {
        bios::DacColour c = bios::read_dac_register(k.entry);
        EXPECT_EQ(c.red, k.r) << k.entry;
        EXPECT_EQ(c.green, k.g) << k.entry;
        EXPECT_EQ(c.blue, k.b) << k.entry;
    }
    for (uint16_t i = 64; i < 256; ++i) EXPECT_EQ(vga().dac(i), vga().dac(i % 64)) << i;
    EXPECT_EQ(vga().overscan(), 0);
    EXPECT_EQ(t.pixel(100, 100), 0);
    EXPECT_EQ(bios::read_cursor_position(0).row, 0);
    EXPECT_EQ(bios::read_cursor_position(0).column, 0);
}

TEST_F(Video, ModeSetWithBit7KeepsTheScreen) {
    bios::write_pixel(9, 0, 100, 100);
    bios::set_video_mode(0x92);
    EXPECT_EQ(t.pixel(100, 100), 9);
}

// A text mode set clears the display memory as any mode set does: a graphics
// mode set after it that keeps the memory shows no pixels, nor does the
// framebuffer in between; a text mode set that keeps the memory keeps them.
TEST_F(Video, TextModeSetClearsThePixelsUnlessBit7KeepsThem) {
    bios::write_pixel(9, 0, 100, 100);
    bios::set_video_mode(0x03);
    std::vector<uint8_t> packed;
    vga().copy_framebuffer(packed);
    EXPECT_EQ(std::count(packed.begin(), packed.end(), 0), std::ptrdiff_t(packed.size()));
    EXPECT_EQ(vga().framebuffer()[100 * Vga::width_pixels + 100], 0);
    bios::set_video_mode(0x92);
    EXPECT_EQ(t.pixel(100, 100), 0);

    bios::write_pixel(9, 0, 100, 100);
    bios::set_video_mode(0x83);
    bios::set_video_mode(0x92);
    EXPECT_EQ(t.pixel(100, 100), 9);
}

TEST_F(Video, DacAndPaletteRegistersReadBackSixBitValues) {
    bios::set_dac_register(0, 0xFF, 0x40, 0x21);
    bios::DacColour c = bios::read_dac_register(0);
    EXPECT_EQ(c.red, 0x3F);
    EXPECT_EQ(c.green, 0x00);
    EXPECT_EQ(c.blue, 0x21);
    bios::set_palette_register(3, 0x7A);
    EXPECT_EQ(vga().palette_register(3), 0x3A);
    bios::set_border_colour(7);
    EXPECT_EQ(vga().overscan(), 7);
}

struct ScrollCase {
    const char* name;
    uint8_t lines, fill, top, left, bottom, right;
};
void PrintTo(const ScrollCase& c, std::ostream* out) { *out << c.name; }

class Scroll : public Video, public ::testing::WithParamInterface<ScrollCase> {};

// Function 06h moves the window's rows up and clears the rows it frees, in
// the low four bits of BH; the window is cut to the screen, and nothing
// outside it changes.
TEST_P(Scroll, MovesAndClearsOnlyTheWindowClippedToTheScreen) {
    const ScrollCase& c = GetParam();
    paint_cells();
    bios::scroll_window_up(c.lines, c.fill, c.top, c.left, c.bottom, c.right);

    const int bottom = std::min<int>(c.bottom, 29), right = std::min<int>(c.right, 79);
    const int height = bottom - c.top + 1;
    const int n = (c.lines == 0 || c.lines > height) ? height : c.lines;
    for (int row = 0; row < 30; ++row)
        for (int column = 0; column < 80; ++column) {
            const bool inside = row >= c.top && row <= bottom && column >= c.left && column <= right;
            uint8_t expected = cell_colour(row, column);
            if (inside) expected = row + n <= bottom ? cell_colour(row + n, column) : uint8_t(c.fill & 0x0F);
            ASSERT_EQ(t.pixel(column * 8 + 3, row * 16 + 5), expected) << "cell " << row << "," << column;
            ASSERT_EQ(t.pixel(column * 8 + 7, row * 16 + 15), expected) << "cell " << row << "," << column;
        }
}

INSTANTIATE_TEST_SUITE_P(
    Windows, Scroll,
    ::testing::Values(ScrollCase{"WholeScreen", 30, 0x00, 0, 0, 29, 79},
                      ScrollCase{"ZeroLinesClearsTheWindow", 0, 0x00, 0, 0, 29, 79},
                      ScrollCase{"FillTakesLowNibble", 30, 0x83, 0, 0, 29, 79},
                      ScrollCase{"PartWindowBy3", 3, 0x00, 20, 10, 25, 20},
                      ScrollCase{"MoreLinesThanTheWindow", 50, 0x00, 4, 4, 6, 6},
                      ScrollCase{"BottomRightFarOutside", 2, 0x00, 25, 70, 200, 255},
                      ScrollCase{"WindowBelowTheScreen", 1, 0x00, 30, 0, 40, 79},
                      ScrollCase{"WindowRightOfTheScreen", 1, 0x00, 0, 80, 29, 90},
                      ScrollCase{"WindowUpsideDown", 1, 0x00, 10, 0, 5, 79}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(Video, CharacterWriteRedrawsTheWholeCellAndLeavesTheCursor) {
    fill_cell(3, 5, 9);
    bios::set_cursor_position(0, 3, 5);
    bios::write_char_attribute('A', 0, 0x4E, 1);  // the background nibble has no effect
    expect_cell(3, 5, 'A', 0x0E, 0);
    EXPECT_EQ(bios::read_cursor_position(0).row, 3);
    EXPECT_EQ(bios::read_cursor_position(0).column, 5);
    EXPECT_EQ(t.text_at(3, 5, 1), "A");
}

TEST_F(Video, CharacterWriteWithBit7CombinesByExclusiveOr) {
    fill_cell(3, 5, 9);
    bios::set_cursor_position(0, 3, 5);
    bios::write_char_attribute('A', 0, 0x8E, 1);
    expect_cell(3, 5, 'A', 9 ^ 0x0E, 9);
    bios::write_char_attribute('A', 0, 0x8E, 1);
    expect_cell(3, 5, 0x00, 9, 9);
}

TEST_F(Video, CharacterWriteInTextModeStoresCharacterAndAttribute) {
    bios::set_video_mode(0x03);
    bios::set_cursor_position(0, 2, 79);
    bios::write_char_attribute('Q', 0, 0x1E, 2);
    EXPECT_EQ(vga().text_character(2, 79), 'Q');
    EXPECT_EQ(vga().text_attribute(2, 79), 0x1E);
    EXPECT_EQ(vga().text_character(3, 0), 'Q') << "a count past the row goes on at the next";
    EXPECT_EQ(bios::read_cursor_position(0).column, 79);
}

TEST_F(Video, PixelWriteSetsOrCombinesAndIgnoresPlacesOffTheScreen) {
    bios::write_pixel(0x05, 0, 10, 20);
    EXPECT_EQ(t.pixel(10, 20), 0x05);
    bios::write_pixel(0x83, 0, 10, 20);
    EXPECT_EQ(t.pixel(10, 20), 0x05 ^ 0x03);
    bios::write_pixel(0x83, 0, 10, 20);
    EXPECT_EQ(t.pixel(10, 20), 0x05);
    bios::write_pixel(0x0C, 0, 639, 479);
    EXPECT_EQ(t.pixel(639, 479), 0x0C);
    const std::vector<uint8_t> before = vga().framebuffer();
    bios::write_pixel(0x0F, 0, 640, 0);
    bios::write_pixel(0x0F, 0, 0, 480);
    bios::write_pixel(0x0F, 0, 0xFFFF, 0xFFFF);
    EXPECT_EQ(vga().framebuffer(), before);
}

TEST_F(Video, TeletypeActsOnCrLfBackspaceAndBell) {
    auto cursor = [] {
        bios::Cursor c = bios::read_cursor_position(0);
        return std::pair<int, int>(c.row, c.column);
    };
    bios::set_cursor_position(0, 10, 5);
    bios::teletype_output('X', 0, 0x0A);
    EXPECT_EQ(t.text_at(10, 5, 1), "X");
    EXPECT_EQ(t.colours_at(10, 5, 1), "A");
    EXPECT_EQ(cursor(), std::pair(10, 6));
    bios::teletype_output(0x08, 0, 0x0A);
    EXPECT_EQ(cursor(), std::pair(10, 5));
    EXPECT_EQ(t.text_at(10, 5, 1), "X") << "backspace moves without erasing";
    const unsigned bells = vga().bell_count();
    bios::teletype_output(0x07, 0, 0x0A);
    EXPECT_EQ(vga().bell_count(), bells + 1);
    EXPECT_EQ(cursor(), std::pair(10, 5));
    bios::teletype_output(0x0D, 0, 0x0A);
    EXPECT_EQ(cursor(), std::pair(10, 0));
    bios::teletype_output(0x08, 0, 0x0A);
    EXPECT_EQ(cursor(), std::pair(10, 0)) << "backspace stops at column 0";
    bios::teletype_output(0x0A, 0, 0x0A);
    EXPECT_EQ(cursor(), std::pair(11, 0));
    EXPECT_EQ(t.text_at(10, 5, 1), "X");
}

TEST_F(Video, TeletypeWrapsAtColumn79AndScrollsAtRow29) {
    bios::set_cursor_position(0, 1, 0);
    for (char c : std::string("MARK")) bios::teletype_output(uint8_t(c), 0, 0x0F);
    bios::set_cursor_position(0, 29, 79);
    bios::teletype_output('Z', 0, 0x0F);
    EXPECT_EQ(t.text_at(0, 0, 4), "MARK") << "the screen moved up one row";
    EXPECT_EQ(t.text_at(28, 79, 1), "Z");
    EXPECT_EQ(t.row_text(29), std::string(80, ' '));
    EXPECT_EQ(bios::read_cursor_position(0).row, 29);
    EXPECT_EQ(bios::read_cursor_position(0).column, 0);
    bios::teletype_output(0x0A, 0, 0x0F);
    EXPECT_EQ(t.text_at(27, 79, 1), "Z");
    EXPECT_EQ(bios::read_cursor_position(0).row, 29);
}

}  // namespace
