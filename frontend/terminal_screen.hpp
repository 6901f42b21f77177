// The PC screen as a character terminal shows it: one terminal cell a PC
// character cell, text as Unicode from code page 437 in the DAC's colours,
// and the pixel drawings of the graphics screen approximated with
// characters (lines as box-drawing lines, sparse dots as dots, a cell split
// into two colours as an eighth block). Pure functions; the terminal front
// end sends what they produce.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "platform/bios/screen_capture.hpp"

namespace frontend {

struct Rgb8 {
    uint8_t red = 0, green = 0, blue = 0;
    friend constexpr bool operator==(Rgb8, Rgb8) = default;
};

struct TermCell {
    char32_t character = U' ';
    Rgb8 foreground, background;
    friend constexpr bool operator==(const TermCell&, const TermCell&) = default;
};

// How a drawing cell is shown: a character in colour indices.
struct CellDrawing {
    char32_t character = U' ';
    uint8_t foreground = 0, background = 0;
};

// The terminal shows this many cells of the PC screen (mode 12h's 80x30;
// the rows and columns that a text mode lacks stay blank).
inline constexpr int terminal_columns = 80;
inline constexpr int terminal_rows = 30;

// A graphics cell that is neither blank nor a glyph, approximated: box lines
// where 1 or 2 pixel thin lines cross the cell's edges (looking one pixel
// beyond them), an eighth block where the cell's pixel columns are of two
// colours, left and right (the percent bar), dots for a few scattered pixels,
// and a shade for anything else.
CellDrawing approximate_drawing(const pc::Snapshot& screen, int row, int column);

// The whole screen, terminal_rows x terminal_columns cells, row by row.
std::vector<TermCell> terminal_cells(const pc::Snapshot& screen);

enum class ColourMode { truecolor, palette256 };
// 24-bit colour where COLORTERM says "truecolor" or "24bit", else 256 colours.
ColourMode colour_mode(const char* colorterm);
// The nearest colour of the xterm 256-colour cube and grey ramp (16-255).
uint8_t xterm256(Rgb8 colour);

// The bytes that change the terminal from showing `before` to `after` (both
// terminal_rows x terminal_columns; an empty `before` means unknown: every
// cell is sent). Only changed cells are sent, each run of them after one
// cursor move; colours only where they change. The screen's top left is at
// 1-based terminal row `top`, column `left`; terminal row top + i shows the
// screen's row rows[i] (all rows in order where `rows` is empty).
std::string encode_frame(const std::vector<TermCell>& before, const std::vector<TermCell>& after,
                         int top, int left, ColourMode mode, const std::vector<int>& rows = {});

// What a row of `cells` holds, for a terminal of fewer rows than the screen:
// nothing, only the dot pattern and the sides of boxes (filler), a box's
// top or bottom line as well (frame), or something to read (text: any
// other character, the percent bar included).
enum class RowUse { blank, filler, frame, text };
RowUse row_use(const std::vector<TermCell>& cells, int row);
// How many rows of `cells` hold text.
int text_rows(const std::vector<TermCell>& cells);

// The screen's rows to show, in order, in a terminal of `available` rows
// (all of them from terminal_rows on): rows without text are folded away,
// blank ones first, then filler, then frame lines, each time one from the
// longest run of such rows (the lowest of equals), so that text rows keep
// their order and every box something of its frame; where folding is not
// enough, the top rows go (the titles), and the rows in use below them, the
// prompt and the panel, stay in view. `previous` is kept while it folds no
// text, so that the rows do not move as a prompt is erased and written.
std::vector<int> rows_to_show(const std::vector<TermCell>& cells, int available, const std::vector<int>& previous = {});

// A character of the terminal's rendering in ASCII, for a terminal that
// takes no UTF-8: lines as - | +, dots and shades as . : #, blocks as #
// (a cell at least half filled) or a space, other glyphs as the nearest
// ASCII character or ?.
char32_t ascii_fallback(char32_t character);

}  // namespace frontend
