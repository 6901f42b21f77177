#include "platform/bios/video.hpp"

#include <algorithm>

#include "platform/bios/font.hpp"

namespace pc {

namespace {
// Palette registers after a mode set of a 16-colour mode (IBM VGA BIOS):
// colour 6 is routed to EGA colour 14h (brown), 8-15 to 38h-3Fh.
constexpr std::array<uint8_t, 16> default_palette = {
    0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x14, 0x07,
    0x38, 0x39, 0x3A, 0x3B, 0x3C, 0x3D, 0x3E, 0x3F};
}  // namespace

Rgb6 default_dac_entry(uint16_t entry) {
    unsigned i = entry & 0x3F;
    auto level = [](unsigned high, unsigned low) { return uint8_t(high * 0x2A + low * 0x15); };
    return {level((i >> 2) & 1, (i >> 5) & 1), level((i >> 1) & 1, (i >> 4) & 1),
            level(i & 1, (i >> 3) & 1)};
}

Vga::Vga(Memory& memory) : memory_(memory), pixels_(width_pixels * height_pixels, 0) {
    set_mode(0x03);
}

void Vga::set_mode(uint8_t requested) {
    const bool keep_memory = requested & 0x80;
    mode_ = requested & 0x7F;
    switch (mode_) {
    case 0x00: case 0x01: graphics_ = false; columns_ = 40; rows_ = 25; break;
    case 0x02: case 0x03: case 0x07: graphics_ = false; columns_ = 80; rows_ = 25; break;
    default: graphics_ = true; columns_ = 80; rows_ = height_pixels / cell_height; break;
    }
    active_page_ = 0;
    cursors_.fill({});
    cursor_shape_ = 0x0607;
    palette_ = default_palette;
    overscan_ = 0;
    for (unsigned i = 0; i < dac_.size(); ++i) dac_[i] = default_dac_entry(uint16_t(i));
    if (!keep_memory) {
        if (!pixels_blank_) std::fill(pixels_.begin(), pixels_.end(), 0);
        pixels_blank_ = true;
        for (uint8_t page = 0; page < page_count; ++page)
            for (int r = 0; r < 25; ++r)
                for (int c = 0; c < 80; ++c) memory_.write16(text_cell(page, r, c), 0x0720);
    }
    changed();
}

uint32_t Vga::text_cell(uint8_t page, int row, int column) const {
    const uint32_t page_bytes = columns_ == 40 ? 0x800 : 0x1000;
    return (uint32_t(layout::text_buffer_segment) << 4) + (page & 7) * page_bytes +
           uint32_t(row * columns_ + column) * 2;
}

void Vga::set_cursor(uint8_t page, CursorPosition at) {
    cursors_[page & 7] = at;
    changed();
}

CursorPosition Vga::cursor(uint8_t page) const { return cursors_[page & 7]; }

void Vga::select_page(uint8_t page) {
    active_page_ = graphics_ ? 0 : (page & 7);
    changed();
}

void Vga::scroll_up(uint8_t lines, uint8_t fill_attribute, CursorPosition top_left,
                    CursorPosition bottom_right) {
    int top = top_left.row, left = top_left.column;
    int bottom = std::min<int>(bottom_right.row, rows_ - 1);
    int right = std::min<int>(bottom_right.column, columns_ - 1);
    if (top > bottom || left > right) return;
    int height = bottom - top + 1;
    int n = (lines == 0 || lines > height) ? height : lines;
    if (graphics_)
        scroll_graphics(n, fill_attribute & 0x0F, top, left, bottom, right);
    else
        scroll_text(active_page_, n, fill_attribute, top, left, bottom, right);
    changed();
}

void Vga::scroll_graphics(int lines, uint8_t colour, int top, int left, int bottom, int right) {
    pixels_blank_ = false;
    const int x0 = left * cell_width, x1 = (right + 1) * cell_width;
    for (int y = top * cell_height; y < (bottom + 1) * cell_height; ++y) {
        int from = y + lines * cell_height;
        uint8_t* dst = &pixels_[size_t(y) * width_pixels];
        if (from < (bottom + 1) * cell_height)
            std::copy(&pixels_[size_t(from) * width_pixels + x0],
                      &pixels_[size_t(from) * width_pixels + x1], dst + x0);
        else
            std::fill(dst + x0, dst + x1, colour);
    }
}

void Vga::scroll_text(uint8_t page, int lines, uint8_t attribute, int top, int left,
                      int bottom, int right) {
    for (int r = top; r <= bottom; ++r)
        for (int c = left; c <= right; ++c) {
            int from = r + lines;
            uint8_t ch = ' ', at = attribute;
            if (from <= bottom) {
                ch = memory_.read8(text_cell(page, from, c));
                at = memory_.read8(text_cell(page, from, c) + 1);
            }
            memory_.write8(text_cell(page, r, c), ch);
            memory_.write8(text_cell(page, r, c) + 1, at);
        }
}

void Vga::draw_cell(int row, int column, uint8_t character, uint8_t attribute) {
    if (row < 0 || row >= rows_ || column < 0 || column >= columns_) return;
    const Glyph& glyph = bios_font()[character];
    const uint8_t colour = attribute & 0x0F;
    const bool exclusive_or = attribute & 0x80;
    pixels_blank_ = false;
    for (int gy = 0; gy < cell_height; ++gy) {
        uint8_t* line = &pixels_[size_t(row * cell_height + gy) * width_pixels + column * cell_width];
        for (int gx = 0; gx < cell_width; ++gx) {
            bool on = glyph[gy] & (0x80 >> gx);
            if (exclusive_or)
                line[gx] ^= on ? colour : 0;
            else
                line[gx] = on ? colour : 0;
        }
    }
}

void Vga::write_char_attribute(uint8_t page, uint8_t character, uint8_t attribute,
                               uint16_t count) {
    CursorPosition at = cursors_[page & 7];
    int row = at.row, column = at.column;
    for (uint16_t i = 0; i < count && row < rows_; ++i) {
        if (graphics_) {
            draw_cell(row, column, character, attribute);
        } else if (column < columns_) {
            memory_.write8(text_cell(page, row, column), character);
            memory_.write8(text_cell(page, row, column) + 1, attribute);
        }
        if (++column >= columns_) { column = 0; ++row; }
    }
    changed();
}

void Vga::write_pixel(uint8_t colour, int x, int y) {
    if (!graphics_ || x < 0 || x >= width_pixels || y < 0 || y >= height_pixels) return;
    uint8_t& p = pixels_[size_t(y) * width_pixels + x];
    pixels_blank_ = false;
    p = (colour & 0x80) ? uint8_t(p ^ (colour & 0x0F)) : uint8_t(colour & 0x0F);
    changed();
}

uint8_t Vga::read_pixel(int x, int y) const {
    if (!graphics_ || x < 0 || x >= width_pixels || y < 0 || y >= height_pixels) return 0;
    return pixels_[size_t(y) * width_pixels + x];
}

void Vga::teletype(uint8_t character, uint8_t colour) {
    CursorPosition& at = cursors_[active_page_];
    int row = at.row, column = at.column;
    switch (character) {
    case 0x07: ++bells_; return;
    case 0x08: if (column > 0) --column; break;
    case 0x0D: column = 0; break;
    case 0x0A: ++row; break;
    default:
        if (graphics_) {
            draw_cell(row, column, character, colour);
        } else {
            memory_.write8(text_cell(active_page_, row, column), character);
        }
        if (++column >= columns_) { column = 0; ++row; }
    }
    if (row >= rows_) {
        row = rows_ - 1;
        uint8_t fill = graphics_ ? 0 : memory_.read8(text_cell(active_page_, row, column) + 1);
        if (graphics_)
            scroll_graphics(1, 0, 0, 0, rows_ - 1, columns_ - 1);
        else
            scroll_text(active_page_, 1, fill, 0, 0, rows_ - 1, columns_ - 1);
    }
    at = {uint8_t(row), uint8_t(column)};
    changed();
}

void Vga::set_palette_register(uint8_t index, uint8_t value) {
    palette_[index & 0x0F] = value & 0x3F;
    changed();
}

void Vga::set_overscan(uint8_t value) {
    overscan_ = value;
    changed();
}

void Vga::set_dac(uint16_t entry, Rgb6 c) {
    dac_[entry & 0xFF] = {uint8_t(c.red & 0x3F), uint8_t(c.green & 0x3F), uint8_t(c.blue & 0x3F)};
    changed();
}

uint8_t Vga::text_character(int row, int column) const {
    return memory_.read8(text_cell(active_page_, row, column));
}

uint8_t Vga::text_attribute(int row, int column) const {
    return memory_.read8(text_cell(active_page_, row, column) + 1);
}

}  // namespace pc
