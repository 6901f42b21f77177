// What the display shows, taken from the VGA state itself: an RGB picture
// (through palette registers and DAC), and the screen as text decoded from
// the framebuffer's pixels.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "platform/bios/video.hpp"

namespace pc {

struct RgbImage {
    int width = 0, height = 0;
    std::vector<uint8_t> rgb;  // width * height * 3 bytes, rows top to bottom
};

// A copy of everything the display shows at one moment.
struct Snapshot {
    bool graphics = false;
    std::vector<uint8_t> pixels;          // graphics: 640x480 colour indices, two a byte as the VGA holds them
    std::vector<uint8_t> text;            // text modes: character, attribute pairs
    int columns = 80, rows = 25;
    std::array<uint8_t, 16> palette{};
    std::array<Rgb6, 256> dac{};
    uint8_t overscan = 0;

    // Graphics: the colour index at (x, y), inside the screen.
    uint8_t pixel(int x, int y) const {
        const size_t at = size_t(y) * Vga::width_pixels + size_t(x);
        return uint8_t((pixels[at / 2] >> ((at & 1) * 4)) & 0x0F);
    }
};

Snapshot take_snapshot(const Vga& vga);
// The same into `into`, whose buffers are used again (no allocation when
// they are large enough already).
void take_snapshot(const Vga& vga, Snapshot& into);

// 8-bit component of a 6-bit DAC value.
constexpr uint8_t dac_to_8bit(uint8_t v) { return uint8_t((v << 2) | (v >> 4)); }

RgbImage render(const Snapshot& snapshot);

// One character cell as the screen text reads it. A text mode cell is its
// character (0, 20h and FFh read as blank); a graphics cell is blank when
// all its pixels are colour 0, a glyph when its set pixels are all one colour
// and form a glyph of the BIOS font, and a drawing otherwise.
struct DecodedCell {
    enum class Kind : uint8_t { blank, glyph, drawing };
    Kind kind = Kind::blank;
    uint8_t code = ' ';       // glyph: its code page 437 code
    uint8_t colour = 0;       // glyph: its colour index
    uint8_t background = 0;   // colour index around the glyph (0 in graphics)
};
DecodedCell decode_cell(const Snapshot& snapshot, int row, int column);
// The same of what the adapter shows now, without a snapshot taken.
DecodedCell decode_cell(const Vga& vga, int row, int column);

// Colour index through the palette registers to its DAC entry.
inline Rgb6 colour_of(const Snapshot& s, uint8_t index) { return s.dac[s.palette[index & 0x0F]]; }

// The screen as text: 30 (or 25) lines of UTF-8 characters, a line "--", then
// one line a row of colour digits. A cell all in colour 0 is a space; a cell
// whose set pixels are all one colour and form a glyph of the BIOS font is
// that glyph; any other cell is "▒". The colour line gives a glyph cell's
// colour as a hex digit and "." for every other cell.
std::string screen_text(const Snapshot& snapshot);

// Appends a character of the Basic Multilingual Plane as UTF-8.
void append_utf8(std::string& out, char32_t u);

}  // namespace pc
