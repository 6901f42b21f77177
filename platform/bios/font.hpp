// The BIOS font: 8x16 glyphs for the 256 codes of code page 437, generated at
// build time from a Debian font package (see tools/mkfont.cpp).
#pragma once
#include <array>
#include <cstdint>

namespace pc {

using Glyph = std::array<uint8_t, 16>;  // one byte a pixel row, bit 7 = leftmost

const std::array<Glyph, 256>& bios_font();

// Unicode code point of each code page 437 code, as the screen text shows it.
char32_t cp437_to_unicode(uint8_t code);

}  // namespace pc
