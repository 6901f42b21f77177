// The VGA adapter and its BIOS (INT 10h): a text mode over the text buffer at
// B800:0000 and graphics mode 12h as a 640x480 framebuffer of 4-bit colour
// indices, with the 16 attribute-controller palette registers and the
// 256-entry DAC.
#pragma once
#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/bios/memory.hpp"

namespace pc {

struct Rgb6 {  // one DAC entry: 6-bit red, green, blue
    uint8_t red = 0, green = 0, blue = 0;
    friend constexpr bool operator==(Rgb6, Rgb6) = default;
};

struct CursorPosition {
    uint8_t row = 0, column = 0;
    friend constexpr bool operator==(CursorPosition, CursorPosition) = default;
};

class Vga {
public:
    static constexpr int width_pixels = 640;
    static constexpr int height_pixels = 480;
    static constexpr int cell_width = 8;
    static constexpr int cell_height = 16;
    static constexpr int page_count = 8;

    explicit Vga(Memory& memory);

    // INT 10h AH=00h. Bit 7 of the mode keeps the display memory uncleared.
    void set_mode(uint8_t mode);
    uint8_t mode() const { return mode_; }
    bool graphics() const { return graphics_; }
    int columns() const { return columns_; }
    int rows() const { return rows_; }

    void set_cursor(uint8_t page, CursorPosition at);            // AH=02h
    CursorPosition cursor(uint8_t page) const;                   // AH=03h
    uint16_t cursor_shape() const { return cursor_shape_; }
    void select_page(uint8_t page);                              // AH=05h
    uint8_t active_page() const { return active_page_; }
    // AH=06h; the window is clipped to the screen whatever is asked.
    void scroll_up(uint8_t lines, uint8_t fill_attribute, CursorPosition top_left,
                   CursorPosition bottom_right);
    // AH=09h: `count` copies from the cursor on; the cursor does not move.
    void write_char_attribute(uint8_t page, uint8_t character, uint8_t attribute,
                              uint16_t count);
    // AH=0Ch: bit 7 of the colour combines it by exclusive-or.
    void write_pixel(uint8_t colour, int x, int y) {
        if (!graphics_ || x < 0 || x >= width_pixels || y < 0 || y >= height_pixels) return;
        const size_t at = size_t(y) * width_pixels + size_t(x);
        uint8_t& pair = pixels_[at / 2];
        const unsigned shift = (at & 1) * 4;
        const unsigned bits = unsigned(colour & 0x0F) << shift;
        // Exclusive-or flips the colour's bits; else the nibble becomes them.
        pair = uint8_t((colour & 0x80) ? pair ^ bits : (pair & ~(0x0FU << shift)) | bits);
        pixels_blank_ = false;
        changed();
    }
    uint8_t read_pixel(int x, int y) const;                      // AH=0Dh
    // Graphics: the four bytes of the 8 pixels of cell column `column` on
    // pixel row `y`, both inside the screen, two a byte as copy_framebuffer
    // gives them.
    const uint8_t* cell_pixels(int column, int y) const {
        return &pixels_[(size_t(y) * width_pixels + size_t(column) * cell_width) / 2];
    }
    // AH=0Eh: BEL, BS, CR and LF act; other codes are drawn, the cursor
    // advances, wraps and scrolls the screen at the last row.
    void teletype(uint8_t character, uint8_t colour);

    void set_palette_register(uint8_t index, uint8_t value);     // AX=1000h
    void set_overscan(uint8_t value);                            // AX=1001h
    void set_dac(uint16_t entry, Rgb6 colour);                   // AX=1010h
    Rgb6 dac(uint16_t entry) const { return dac_[entry & 0xFF]; }  // AX=1015h

    uint8_t palette_register(uint8_t index) const { return palette_[index & 0x0F]; }
    uint8_t overscan() const { return overscan_; }
    // The framebuffer, 640x480, rows top to bottom: two colour indices a
    // byte, the left one in the low nibble; or one a byte.
    void copy_framebuffer(std::vector<uint8_t>& packed) const;
    std::vector<uint8_t> framebuffer() const;
    uint8_t text_character(int row, int column) const;  // text modes, active page
    uint8_t text_attribute(int row, int column) const;
    // How often the bell (BEL through the teletype) has sounded.
    unsigned bell_count() const { return bells_; }
    // Grows with every change of what the display shows; front ends compare it.
    uint64_t version() const { return version_; }

private:
    uint32_t text_cell(uint8_t page, int row, int column) const;
    void draw_cell(int row, int column, uint8_t character, uint8_t attribute);
    void scroll_graphics(int lines, uint8_t colour, int top, int left, int bottom, int right);
    void scroll_text(uint8_t page, int lines, uint8_t attribute, int top, int left,
                     int bottom, int right);
    void changed() { ++version_; }

    Memory& memory_;
    uint8_t mode_ = 0x03;
    bool graphics_ = false;
    int columns_ = 80, rows_ = 25;
    uint8_t active_page_ = 0;
    std::array<CursorPosition, page_count> cursors_{};
    uint16_t cursor_shape_ = 0x0607;
    std::array<uint8_t, 16> palette_{};
    uint8_t overscan_ = 0;
    std::array<Rgb6, 256> dac_{};
    // Two pixels a byte, the left one in the low nibble, as mode 12h's four
    // planes hold them (half the host's memory of a byte a pixel).
    static constexpr size_t pixel_bytes = size_t(width_pixels) * height_pixels / 2;
    struct Unmap {
        void operator()(uint8_t* bytes) const;
    };
    std::unique_ptr<uint8_t[], Unmap> pixels_;
    bool pixels_blank_ = true;  // every pixel 0: a mode set need not clear them
    bool pixels_stale_ = false;  // cleared by a text mode set, the memory not yet
    unsigned bells_ = 0;
    uint64_t version_ = 0;
};

// The DAC contents that a mode set loads: the 64 colours of the EGA palette
// (rgbRGB bits) in entries 0-63, repeated through entry 255.
Rgb6 default_dac_entry(uint16_t entry);

}  // namespace pc
