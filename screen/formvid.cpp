// FORMVID: text output on the graphics screen through the BIOS, at the
// program's own text position (SCREEN_Y, SCREEN_X) and in ATTRIBUTE.
#include "main/program.hpp"
#include "platform/services.hpp"

namespace vellidor {

using namespace pc;

void POS_CURSOR() { bios::set_cursor_position(0, S.SCREEN_Y, S.SCREEN_X); }

void GOTO_XY(uint8_t row, uint8_t column) {
    bios::set_cursor_position(0, row, column);
    S.SCREEN_Y = row;
    S.SCREEN_X = column;
}

void UPDATE_REAL_CURSOR() { GOTO_XY(S.SCREEN_Y, S.SCREEN_X); }

void UPDATE_VIRTUAL_CURSOR() {
    bios::Cursor c = bios::read_cursor_position(0);
    GOTO_XY(c.row, c.column);
}

void SEND_CRLF() {
    dos::character_output(0x0D);
    dos::character_output(0x0A);
    UPDATE_VIRTUAL_CURSOR();
}

void CURSOR_RIGHT() {
    ++S.SCREEN_X;
    // The BIOS cursor still stands on column 79 here, so the console's CR LF
    // takes it to the next row (scrolling on the last one).
    if (S.SCREEN_X > 79) SEND_CRLF();
    POS_CURSOR();
}

void DRAW_CHAR(uint8_t character, uint8_t attribute) {
    bios::write_char_attribute(character, 0, static_cast<uint8_t>(attribute & 0x7F), 1);
}

void WRITE_CHAR(uint8_t character) {
    DRAW_CHAR(character, S.ATTRIBUTE);
    CURSOR_RIGHT();
}

void WRITE_STRING(const char* text) {
    for (const char* p = text; *p != 0; ++p) WRITE_CHAR(static_cast<uint8_t>(*p));
}

void WRITE_AT(uint8_t row, uint8_t column, const char* text) {
    S.SCREEN_Y = row;
    S.SCREEN_X = column;
    POS_CURSOR();
    WRITE_STRING(text);
}

void WRITE_AT(uint8_t row, uint8_t column, uint8_t attribute, const char* text) {
    S.ATTRIBUTE = attribute;
    WRITE_AT(row, column, text);
}

void WRITE_BLANKS(uint8_t row, uint8_t column, uint8_t count) {
    S.SCREEN_Y = row;
    S.SCREEN_X = column;
    POS_CURSOR();
    // Wider blanks are written in pieces of at most BLANK's width.
    constexpr uint8_t WIDTH = sizeof BLANK - 1;
    for (; count > WIDTH; count = static_cast<uint8_t>(count - WIDTH)) WRITE_STRING(BLANK);
    WRITE_STRING(BLANK + WIDTH - count);
}

void WRITE_HEX_DIGIT(uint8_t digit) {
    WRITE_CHAR(static_cast<uint8_t>(digit < 10 ? '0' + digit : 'A' + digit - 10));
}

void WRITE_DECIMAL(uint16_t value) {
    // Digits are pushed least significant first, with a separator (marked
    // 0xFF) after every full group of three that has more digits above it.
    uint8_t stack[8];
    int depth = 0, group = 0;
    unsigned v = value;
    for (;;) {
        stack[depth++] = static_cast<uint8_t>(v % 10);
        v /= 10;
        ++group;
        if (v == 0) break;
        if (group == 3) {
            stack[depth++] = 0xFF;
            group = 0;
        }
    }
    while (depth > 0) {
        uint8_t entry = stack[--depth];
        if (entry == 0xFF)
            WRITE_CHAR(',');
        else
            WRITE_HEX_DIGIT(entry);
    }
}

}  // namespace vellidor
