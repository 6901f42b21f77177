/*
 * Copies the state of the emulated VGA adapter into a snapshot, then turns it into an RGB image or
 * into text. Rendering works from the snapshot alone, so the adapter may change once it is taken.
 * Text comes from decoding one character cell at a time; the same decoder also reads the live
 * adapter, through small accessors that hide where the cell's bytes lie. In graphics modes a cell
 * is recognised by looking its 8-pixel rows up in a table built from the BIOS font.
 */
#include "platform/bios/screen_capture.hpp"

#include <unordered_map>
#include <utility>

#include "platform/bios/font.hpp"

namespace pc {

Snapshot take_snapshot(const Vga& vga) {
    Snapshot s;
    take_snapshot(vga, s);
    return s;
}

// Refills a snapshot the caller may reuse. Both buffers are emptied first, so after a mode change
// no text is left beside pixels or the reverse, and the text bytes, which are appended, start at
// index 0.
void take_snapshot(const Vga& vga, Snapshot& s) {
    s.graphics = vga.graphics();
    s.columns = vga.columns();
    s.rows = vga.rows();
    s.pixels.clear();
    s.text.clear();
    if (s.graphics) {
        vga.copy_framebuffer(s.pixels);
    } else {
        s.text.reserve(size_t(s.columns * s.rows * 2));
        for (int r = 0; r < s.rows; ++r)
            for (int c = 0; c < s.columns; ++c) {
                s.text.push_back(vga.text_character(r, c));
                s.text.push_back(vga.text_attribute(r, c));
            }
    }
    for (uint8_t i = 0; i < 16; ++i) s.palette[i] = vga.palette_register(i);
    // The counter is 16 bits wide because a uint8_t would wrap from 255 to 0 and never end the
    // loop.
    for (uint16_t i = 0; i < 256; ++i) s.dac[i] = vga.dac(i);
    s.overscan = vga.overscan();
}

RgbImage render(const Snapshot& s) {
    RgbImage img;
    img.width = Vga::width_pixels;
    img.height = s.graphics ? Vga::height_pixels : s.rows * Vga::cell_height;
    img.rgb.resize(size_t(img.width) * size_t(img.height) * 3);
    auto put = [&](int x, int y, uint8_t index) {
        Rgb6 c = colour_of(s, index);
        uint8_t* p = &img.rgb[(size_t(y) * size_t(img.width) + size_t(x)) * 3];
        p[0] = dac_to_8bit(c.red);
        p[1] = dac_to_8bit(c.green);
        p[2] = dac_to_8bit(c.blue);
    };
    if (s.graphics) {
        for (int y = 0; y < img.height; ++y)
            for (int x = 0; x < img.width; ++x) put(x, y, s.pixel(x, y));
        return img;
    }
    // A text snapshot needs at least one column, or this divides by zero. Fewer columns give wider
    // cells across the same image width.
    const int cell_w = Vga::width_pixels / s.columns;
    for (int r = 0; r < s.rows; ++r)
        for (int c = 0; c < s.columns; ++c) {
            uint8_t ch = s.text[size_t(r * s.columns + c) * 2];
            uint8_t at = s.text[size_t(r * s.columns + c) * 2 + 1];
            const Glyph& g = bios_font()[ch];
            for (int gy = 0; gy < Vga::cell_height; ++gy)
                for (int x = 0; x < cell_w; ++x) {
                    // Stretches the glyph's 8 bits over the cell's width: in a cell 16 wide, x = 5
                    // gives 5 * 8 / 16 = 2, so mask 0x20, and each bit covers two pixels.
                    bool on = g[gy] & (0x80 >> (x * 8 / cell_w));
                    // The attribute's low nibble colours set bits and bits 4-6 the rest; bit 7 has
                    // no effect here. 0x9E gives colour 14 on 1.
                    put(c * cell_w + x, r * Vga::cell_height + gy, on ? (at & 0x0F) : ((at >> 4) & 0x07));
                }
        }
    return img;
}

// Encodes in one, two or three bytes, so `u` must not exceed U+FFFF. U+2592 becomes E2 96 92.
void append_utf8(std::string& out, char32_t u) {
    if (u < 0x80) {
        out += char(u);
    } else if (u < 0x800) {
        out += char(0xC0 | (u >> 6));
        out += char(0x80 | (u & 0x3F));
    } else {
        out += char(0xE0 | (u >> 12));
        out += char(0x80 | ((u >> 6) & 0x3F));
        out += char(0x80 | (u & 0x3F));
    }
}

namespace {
// Glyph bitmaps to codes; where two codes share a bitmap, printable ASCII
// wins, then the lowest code.
const std::unordered_map<std::string, uint8_t>& glyph_codes() {
    // Built on the first call and kept, so later lookups cost only the hash of a 16-byte bitmap.
    static const auto table = [] {
        std::unordered_map<std::string, uint8_t> t;
        // The lower rank wins. Adding 0x100 puts other codes behind printable ASCII: code 0x07
        // ranks 0x107 and loses to 0x41, though it is met first.
        auto rank = [](int code) { return (code >= 0x21 && code < 0x7F) ? code : code + 0x100; };
        for (int code = 0; code < 256; ++code) {
            const Glyph& g = bios_font()[size_t(code)];
            std::string key(g.begin(), g.end());
            auto it = t.find(key);
            if (it == t.end() || rank(code) < rank(it->second)) t[key] = uint8_t(code);
        }
        return t;
    }();
    return table;
}
}  // namespace

namespace {
// A cell of a screen, the snapshot's or the adapter's own: `text(r, c)`
// gives a text mode's character and attribute, `line(c, y)` the four bytes
// of a graphics mode's 8 pixels of column c on pixel row y (two a byte, the
// left one in the low nibble).
template <class Text, class Line>
DecodedCell decode(bool graphics, int r, int c, Text text, Line line) {
    DecodedCell cell;
    if (!graphics) {
        const auto [ch, at] = text(r, c);
        cell.background = (at >> 4) & 0x07;
        cell.colour = at & 0x0F;
        cell.code = ch;
        // These three codes leave the kind at its default, but the cell still carries its code and
        // colours.
        if (ch != 0 && ch != ' ' && ch != 0xFF) cell.kind = DecodedCell::Kind::glyph;
        return cell;
    }
    char bits[Vga::cell_height] = {};
    int colour = -1;
    bool mixed = false;
    for (int gy = 0; gy < Vga::cell_height; ++gy) {
        const uint8_t* pairs = line(c, r * Vga::cell_height + gy);
        // An empty pixel row needs no work, as its entry in `bits` is already zero.
        if ((pairs[0] | pairs[1] | pairs[2] | pairs[3]) == 0) continue;
        uint8_t row_bits = 0;
        for (int gx = 0; gx < Vga::cell_width; ++gx) {
            const uint8_t p = uint8_t((pairs[gx / 2] >> ((gx & 1) * 4)) & 0x0F);
            if (p == 0) continue;
            row_bits |= uint8_t(0x80 >> gx);
            // The first non-zero pixel sets the cell's colour; a different non-zero one later
            // marks it as mixed. Zero counts as background.
            if (colour < 0) colour = p;
            else if (colour != p) mixed = true;
        }
        bits[gy] = char(row_bits);
    }
    // With no pixel set the cell stays as constructed, and the font's empty glyphs are never
    // looked up.
    if (colour < 0) return cell;
    // A mixed cell skips the lookup, since its shape alone could match a glyph and lose the second
    // colour. The explicit length keeps zero bytes in the key.
    auto it = mixed ? glyph_codes().end() : glyph_codes().find(std::string(bits, sizeof bits));
    if (it == glyph_codes().end()) {
        cell.kind = DecodedCell::Kind::drawing;
        return cell;
    }
    cell.kind = DecodedCell::Kind::glyph;
    cell.code = it->second;
    cell.colour = uint8_t(colour);
    return cell;
}
}  // namespace

DecodedCell decode_cell(const Snapshot& s, int r, int c) {
    return decode(
        s.graphics, r, c,
        [&](int row, int column) {
            const size_t at = size_t(row * s.columns + column) * 2;
            // Character and attribute alternate: with 80 columns, row 1, column 2 is cell 82, at
            // bytes 164 and 165.
            return std::pair(s.text[at], s.text[at + 1]);
        },
        [&](int column, int y) { return &s.pixels[(size_t(y) * Vga::width_pixels + size_t(column) * Vga::cell_width) / 2]; });
}

DecodedCell decode_cell(const Vga& vga, int r, int c) {
    return decode(
        vga.graphics(), r, c,
        [&](int row, int column) { return std::pair(vga.text_character(row, column), vga.text_attribute(row, column)); },
        [&](int column, int y) { return vga.cell_pixels(column, y); });
}

// Gives the characters row by row, a line "--", then a grid of the same shape with each glyph's
// colour as a hex digit and a dot for blanks and drawings. Characters may take several bytes, so
// the two grids line up by character, not by byte.
std::string screen_text(const Snapshot& s) {
    std::string chars, colours;
    const char hex[] = "0123456789ABCDEF";
    for (int r = 0; r < s.rows; ++r) {
        for (int c = 0; c < s.columns; ++c) {
            const DecodedCell cell = decode_cell(s, r, c);
            switch (cell.kind) {
            case DecodedCell::Kind::blank:
                chars += ' ';
                colours += '.';
                break;
            case DecodedCell::Kind::glyph:
                append_utf8(chars, cp437_to_unicode(cell.code));
                // The index stays below 16 because the decoder masks text colours and pixels to
                // four bits.
                colours += hex[cell.colour];
                break;
            case DecodedCell::Kind::drawing:
                append_utf8(chars, U'\u2592');
                colours += '.';
                break;
            }
        }
        chars += '\n';
        colours += '\n';
    }
    return chars + "--\n" + colours;
}

}  // namespace pc
