#include "frontend/terminal_screen.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>

#include "platform/bios/font.hpp"

namespace frontend {

using pc::Snapshot;
using pc::Vga;

namespace {

constexpr int cell_w = Vga::cell_width, cell_h = Vga::cell_height;

int pixel(const Snapshot& s, int x, int y) {
    if (x < 0 || y < 0 || x >= Vga::width_pixels || y >= Vga::height_pixels) return 0;
    return s.pixel(x, y);
}

// Box-drawing characters by arms: left 1, right 2, up 4, down 8.
constexpr char32_t box_chars[16] = {
    U' ',      U'\u2574', U'\u2576', U'\u2500', U'\u2575', U'\u2518', U'\u2514', U'\u2534',
    U'\u2577', U'\u2510', U'\u250C', U'\u252C', U'\u2502', U'\u2524', U'\u251C', U'\u253C'};

// Left blocks of 1 to 7 eighths of a cell.
constexpr char32_t left_eighths[8] = {U' ',      U'\u258F', U'\u258E', U'\u258D',
                                      U'\u258C', U'\u258B', U'\u258A', U'\u2589'};

// The cell's pixel columns as two runs, colour a in columns [0, split) and
// colour b in the rest, each column at least 14 of its 16 pixels in its
// colour, not both colour 0. False if the columns are not like that.
bool column_split(const Snapshot& s, int x0, int y0, int& a, int& b, int& split) {
    std::array<int, cell_w> colour{};
    for (int gx = 0; gx < cell_w; ++gx) {
        std::array<int, 16> count{};
        for (int gy = 0; gy < cell_h; ++gy) ++count[size_t(pixel(s, x0 + gx, y0 + gy))];
        colour[size_t(gx)] = -1;
        for (int c = 0; c < 16; ++c)
            if (count[size_t(c)] >= 14) colour[size_t(gx)] = c;
        if (colour[size_t(gx)] < 0) return false;
    }
    a = colour[0];
    split = 1;
    while (split < cell_w && colour[size_t(split)] == a) ++split;
    b = split < cell_w ? colour[size_t(split)] : a;
    for (int gx = split; gx < cell_w; ++gx)
        if (colour[size_t(gx)] != b) return false;
    return a != 0 || b != 0;
}

// Thin at (x, y) across the direction (dx, dy): not two more pixels of
// colour c on either side.
bool thin(const Snapshot& s, int x, int y, int dx, int dy, int c) {
    const bool before = pixel(s, x - dx, y - dy) == c && pixel(s, x - 2 * dx, y - 2 * dy) == c;
    const bool after = pixel(s, x + dx, y + dy) == c && pixel(s, x + 2 * dx, y + 2 * dy) == c;
    return !before && !after;
}

}  // namespace

CellDrawing approximate_drawing(const Snapshot& s, int row, int column) {
    const int x0 = column * cell_w, y0 = row * cell_h;
    std::array<int, 16> count{};
    for (int gy = 0; gy < cell_h; ++gy)
        for (int gx = 0; gx < cell_w; ++gx) ++count[size_t(pixel(s, x0 + gx, y0 + gy))];
    const int set = cell_w * cell_h - count[0];
    int dominant = 1;
    for (int c = 1; c < 16; ++c)
        if (count[size_t(c)] > count[size_t(dominant)]) dominant = c;

    if (set <= 48) {
        // A line crosses an edge where three pixels in a row of one colour
        // reach over it, and it is thin there.
        unsigned arms = 0;
        int line = 0;
        auto arm = [&](unsigned bit, int x, int y, int dx, int dy) {
            const int c = pixel(s, x, y);
            if (c == 0 || pixel(s, x + dx, y + dy) != c || pixel(s, x + 2 * dx, y + 2 * dy) != c) return;
            if (!thin(s, x + dx, y + dy, dy, dx, c)) return;
            arms |= bit;
            line = c;
        };
        for (int gy = 0; gy < cell_h; ++gy) {
            arm(1, x0, y0 + gy, -1, 0);
            arm(2, x0 + cell_w - 1, y0 + gy, 1, 0);
        }
        for (int gx = 0; gx < cell_w; ++gx) {
            arm(4, x0 + gx, y0, 0, -1);
            arm(8, x0 + gx, y0 + cell_h - 1, 0, 1);
        }
        if (arms != 0) return {box_chars[arms], uint8_t(line), 0};
    }
    int a = 0, b = 0, split = 0;
    if (column_split(s, x0, y0, a, b, split)) {
        if (split == cell_w) return {U'\u2588', uint8_t(a), uint8_t(a)};
        return {left_eighths[split], uint8_t(a), uint8_t(b)};
    }
    if (set <= 24) return {U'\u00B7', uint8_t(dominant), 0};
    if (set <= 80) return {U'\u2591', uint8_t(dominant), 0};
    if (set <= 112) return {U'\u2592', uint8_t(dominant), 0};
    return {U'\u2593', uint8_t(dominant), 0};
}

std::vector<TermCell> terminal_cells(const Snapshot& s) {
    auto rgb = [&](uint8_t index) {
        const pc::Rgb6 c = pc::colour_of(s, index);
        return Rgb8{pc::dac_to_8bit(c.red), pc::dac_to_8bit(c.green), pc::dac_to_8bit(c.blue)};
    };
    const Rgb8 black{};
    std::vector<TermCell> cells(size_t(terminal_rows * terminal_columns), TermCell{U' ', black, black});
    for (int r = 0; r < s.rows && r < terminal_rows; ++r)
        for (int c = 0; c < s.columns && c < terminal_columns; ++c) {
            const pc::DecodedCell d = pc::decode_cell(s, r, c);
            TermCell& out = cells[size_t(r * terminal_columns + c)];
            out.background = rgb(d.background);
            switch (d.kind) {
            case pc::DecodedCell::Kind::blank:
                out.foreground = out.background;
                break;
            case pc::DecodedCell::Kind::glyph:
                out.character = pc::cp437_to_unicode(d.code);
                out.foreground = rgb(d.colour);
                break;
            case pc::DecodedCell::Kind::drawing: {
                const CellDrawing drawing = approximate_drawing(s, r, c);
                out.character = drawing.character;
                out.foreground = rgb(drawing.foreground);
                out.background = rgb(drawing.background);
                break;
            }
            }
        }
    return cells;
}

ColourMode colour_mode(const char* colorterm) {
    if (colorterm && (std::strcmp(colorterm, "truecolor") == 0 || std::strcmp(colorterm, "24bit") == 0))
        return ColourMode::truecolor;
    return ColourMode::palette256;
}

uint8_t xterm256(Rgb8 c) {
    // The cube's levels are 0, 95, 135, 175, 215, 255; the greys 8 to 238.
    auto level = [](int v) { return v < 48 ? 0 : v < 115 ? 1 : (v - 35) / 40; };
    auto value = [](int i) { return i == 0 ? 0 : 55 + 40 * i; };
    auto distance = [&](int r, int g, int b) {
        return (r - c.red) * (r - c.red) + (g - c.green) * (g - c.green) + (b - c.blue) * (b - c.blue);
    };
    const int r = level(c.red), g = level(c.green), b = level(c.blue);
    const int cube = 16 + 36 * r + 6 * g + b;
    const int cube_distance = distance(value(r), value(g), value(b));
    const int mean = (c.red + c.green + c.blue) / 3;
    const int grey = mean > 238 ? 23 : mean < 8 ? 0 : (mean - 3) / 10;
    const int grey_value = 8 + 10 * grey;
    return uint8_t(distance(grey_value, grey_value, grey_value) < cube_distance ? 232 + grey : cube);
}

std::string encode_frame(const std::vector<TermCell>& before, const std::vector<TermCell>& after,
                         int top, int left, ColourMode mode, const std::vector<int>& rows) {
    std::string out;
    const bool full = before.size() != after.size();
    std::optional<Rgb8> fg, bg;  // the terminal's colours now, where known
    auto colour = [&](const char* select, Rgb8 c) {
        out += select;
        if (mode == ColourMode::truecolor) {
            out += "2;" + std::to_string(c.red) + ';' + std::to_string(c.green) + ';' + std::to_string(c.blue);
        } else {
            out += "5;" + std::to_string(xterm256(c));
        }
    };
    const int shown = rows.empty() ? terminal_rows : int(rows.size());
    for (int line = 0; line < shown; ++line) {
        const int r = rows.empty() ? line : rows[size_t(line)];
        int cursor = -1;  // the column the terminal's cursor stands on, if in this row
        for (int c = 0; c < terminal_columns; ++c) {
            const size_t i = size_t(r * terminal_columns + c);
            const TermCell& cell = after[i];
            if (!full && before[i] == cell) continue;
            if (cursor != c) out += "\x1b[" + std::to_string(top + line) + ';' + std::to_string(left + c) + 'H';
            // A space shows no foreground, a full block no background.
            const bool new_fg = cell.character != U' ' && fg != cell.foreground;
            const bool new_bg = cell.character != U'\u2588' && bg != cell.background;
            if (new_fg || new_bg) {
                out += "\x1b[";
                if (new_fg) colour("38;", cell.foreground);
                if (new_fg && new_bg) out += ';';
                if (new_bg) colour("48;", cell.background);
                out += 'm';
                if (new_fg) fg = cell.foreground;
                if (new_bg) bg = cell.background;
            }
            pc::append_utf8(out, cell.character);
            cursor = c + 1;
        }
    }
    return out;
}

RowUse row_use(const std::vector<TermCell>& cells, int row) {
    RowUse use = RowUse::blank;
    for (int c = 0; c < terminal_columns; ++c) {
        const char32_t ch = cells[size_t(row * terminal_columns + c)].character;
        if (ch == U' ') continue;
        const bool vertical = ch == U'\u2502' || ch == U'\u2575' || ch == U'\u2577';
        const bool dots = ch == U'\u00B7' || ch == U'\u2591' || ch == U'\u2592' || ch == U'\u2593';
        const auto line = std::find(std::begin(box_chars), std::end(box_chars), ch);
        if (vertical || dots) {
            use = std::max(use, RowUse::filler);
        } else if (line != std::end(box_chars)) {
            use = std::max(use, RowUse::frame);
        } else {
            return RowUse::text;
        }
    }
    return use;
}

int text_rows(const std::vector<TermCell>& cells) {
    int count = 0;
    for (int r = 0; r < terminal_rows; ++r) count += row_use(cells, r) == RowUse::text;
    return count;
}

std::vector<int> rows_to_show(const std::vector<TermCell>& cells, int available, const std::vector<int>& previous) {
    std::vector<int> rows;
    if (available >= terminal_rows) {
        for (int r = 0; r < terminal_rows; ++r) rows.push_back(r);
        return rows;
    }
    std::array<RowUse, terminal_rows> use{};
    for (int r = 0; r < terminal_rows; ++r) use[size_t(r)] = row_use(cells, r);
    if (previous.size() == size_t(std::max(available, 0))) {
        std::array<bool, terminal_rows> kept{};
        for (int r : previous) kept[size_t(r)] = true;
        bool folds_text = false;
        for (int r = 0; r < terminal_rows; ++r) folds_text |= !kept[size_t(r)] && use[size_t(r)] == RowUse::text;
        if (!folds_text) return previous;
    }
    std::array<bool, terminal_rows> folded{};
    int folds = terminal_rows - std::max(available, 0);
    for (RowUse kind : {RowUse::blank, RowUse::filler, RowUse::frame}) {
        while (folds > 0) {
            // The longest run of unfolded rows of this kind; the lowest of equals.
            int best_start = -1, best_length = 0;
            for (int r = 0; r < terminal_rows;) {
                if (folded[size_t(r)] || use[size_t(r)] != kind) {
                    ++r;
                    continue;
                }
                int end = r;
                while (end < terminal_rows && !folded[size_t(end)] && use[size_t(end)] == kind) ++end;
                if (end - r >= best_length) best_start = r, best_length = end - r;
                r = end;
            }
            if (best_start < 0) break;
            folded[size_t(best_start + best_length - 1)] = true;
            --folds;
        }
    }
    for (int r = 0; r < terminal_rows; ++r)
        if (!folded[size_t(r)]) rows.push_back(r);
    // Not enough: the top rows go.
    rows.erase(rows.begin(), rows.begin() + std::min<ptrdiff_t>(folds, ptrdiff_t(rows.size())));
    return rows;
}

char32_t ascii_fallback(char32_t ch) {
    if (ch < 0x80) return ch;
    // Box-drawing lines, light and heavy and double (U+2500 to U+257F): by
    // the arms of the light ones, else a crossing.
    if (ch >= U'\u2500' && ch <= U'\u257F') {
        const auto line = std::find(std::begin(box_chars), std::end(box_chars), ch);
        if (line == std::end(box_chars)) return ch == U'\u2550' ? U'-' : ch == U'\u2551' ? U'|' : U'+';
        const unsigned arms = unsigned(line - std::begin(box_chars));
        if ((arms & 12U) == 0) return U'-';
        if ((arms & 3U) == 0) return U'|';
        return U'+';
    }
    switch (ch) {
    case U'\u00B7': case U'\u2219': case U'\u2022': return U'.';
    case U'\u2591': return U'.';
    case U'\u2592': return U':';
    case U'\u2593': case U'\u2588': return U'#';
    case U'\u25BA': case U'\u25B6': case U'\u2192': return U'>';
    case U'\u25C4': case U'\u25C0': case U'\u2190': return U'<';
    case U'\u25B2': case U'\u2191': return U'^';
    case U'\u25BC': case U'\u2193': return U'v';
    case U'\u00A0': return U' ';
    default: break;
    }
    // Left blocks of 1 to 7 eighths: filled from half a cell on.
    if (ch >= U'\u2589' && ch <= U'\u258F') return ch <= U'\u258C' ? U'#' : U' ';
    return U'?';
}

}  // namespace frontend
