#include "platform/bios/video.hpp"

#include <sys/mman.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <new>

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

// The framebuffer's room, zeros, with its pages made at once: the program
// draws on nearly all of them, and one call makes them faster than a fault
// each.
Vga::Vga(Memory& memory) : memory_(memory) {
    void* room = ::mmap(nullptr, pixel_bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
    if (room == MAP_FAILED) throw std::bad_alloc();
    pixels_.reset(static_cast<uint8_t*>(room));
    // The text buffer's blanks, written without first reading the memory,
    // still all zeros: each page is then made once, not read and then copied.
    for (uint8_t page = 0; page < page_count; ++page) memory_.fill16(text_cell(page, 0, 0), 24 * 80 + 80, 0x0720);
    set_mode(0x03);
}

void Vga::Unmap::operator()(uint8_t* bytes) const { ::munmap(bytes, pixel_bytes); }

void Vga::copy_framebuffer(std::vector<uint8_t>& packed) const {
    if (pixels_stale_)
        packed.assign(pixel_bytes, 0);
    else
        packed.assign(pixels_.get(), pixels_.get() + pixel_bytes);
}

std::vector<uint8_t> Vga::framebuffer() const {
    std::vector<uint8_t> pixels(size_t(width_pixels) * height_pixels);
    if (pixels_stale_) return pixels;
    for (size_t i = 0; i < pixel_bytes; ++i) {
        pixels[2 * i] = pixels_[i] & 0x0F;
        pixels[2 * i + 1] = uint8_t(pixels_[i] >> 4);
    }
    return pixels;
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
        // A text mode cannot show the pixels: their clearing waits for the
        // next graphics mode or the next look at the framebuffer.
        if (!pixels_blank_) pixels_stale_ = true;
        // Each page's 25 rows of 80 cells, rows columns_ apart: one run of
        // blanks a page. A buffer blank already is left as it is.
        const size_t cells = size_t(24 * columns_ + 80);
        for (uint8_t page = 0; page < page_count; ++page)
            if (!memory_.holds16(text_cell(page, 0, 0), cells, 0x0720))
                memory_.fill16(text_cell(page, 0, 0), cells, 0x0720);
    }
    if (graphics_ && pixels_stale_) {
        std::memset(pixels_.get(), 0, pixel_bytes);
        pixels_blank_ = true;
        pixels_stale_ = false;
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
    // Cells start on even pixels: a window's rows are whole bytes.
    const size_t x0 = size_t(left) * cell_width / 2, x1 = size_t(right + 1) * cell_width / 2;
    constexpr size_t row_bytes = width_pixels / 2;
    for (int y = top * cell_height; y < (bottom + 1) * cell_height; ++y) {
        int from = y + lines * cell_height;
        uint8_t* dst = &pixels_[size_t(y) * row_bytes];
        if (from < (bottom + 1) * cell_height)
            std::copy(&pixels_[size_t(from) * row_bytes + x0], &pixels_[size_t(from) * row_bytes + x1], dst + x0);
        else
            std::fill(dst + x0, dst + x1, uint8_t(colour * 0x11));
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

namespace {
// For each row of a glyph, the 8 pixels it lights as nibbles of Fh (the
// leftmost pixel, bit 7, first in memory).
constexpr std::array<uint32_t, 256> glyph_row_masks = [] {
    std::array<uint32_t, 256> masks{};
    for (unsigned bits = 0; bits < 256; ++bits)
        for (unsigned x = 0; x < 8; ++x)
            if (bits & (0x80U >> x)) masks[bits] |= uint32_t(0xF) << (4 * x);
    return masks;
}();
}  // namespace

void Vga::draw_cell(int row, int column, uint8_t character, uint8_t attribute) {
    static_assert(cell_width == 8 && std::endian::native == std::endian::little);
    if (row < 0 || row >= rows_ || column < 0 || column >= columns_) return;
    const Glyph& glyph = bios_font()[character];
    const uint32_t colour = uint32_t(attribute & 0x0F) * 0x11111111U;
    const bool exclusive_or = attribute & 0x80;
    pixels_blank_ = false;
    for (int gy = 0; gy < cell_height; ++gy) {
        uint8_t* line = &pixels_[(size_t(row * cell_height + gy) * width_pixels + size_t(column) * cell_width) / 2];
        uint32_t cells = glyph_row_masks[glyph[gy]] & colour;
        if (exclusive_or) {
            uint32_t old;
            std::memcpy(&old, line, 4);
            cells ^= old;
        }
        std::memcpy(line, &cells, 4);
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

uint8_t Vga::read_pixel(int x, int y) const {
    if (!graphics_ || x < 0 || x >= width_pixels || y < 0 || y >= height_pixels) return 0;
    const size_t at = size_t(y) * width_pixels + size_t(x);
    return uint8_t((pixels_[at / 2] >> ((at & 1) * 4)) & 0x0F);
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
