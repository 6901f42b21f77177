// FORMKEY: keys through the BIOS keyboard service and line input with echo,
// and the one key of a single-key prompt through DOS.
#include "main/program.hpp"
#include "platform/services.hpp"

namespace vellidor {

using namespace pc;

Key READ_KEY() {
    bios::Keystroke k = bios::read_keystroke();
    if (k.ascii != 0) {
        S.KEY_RETURN = k.ascii;
        return {k.ascii, false};
    }
    S.KEY_RETURN = k.scan;
    return {k.scan, true};
}

uint8_t READ_ONE_KEY() {
    const uint8_t key = dos::direct_console_input();
    if (key == 0) dos::direct_console_input();
    return key;
}

CursorRC READ_CURSOR_POSITION() {
    bios::Cursor c = bios::read_cursor_position(0);
    return {c.row, c.column};
}

void BACK_SPACE(int& index) {
    if (index == 2) return;
    --index;
    CursorRC at = READ_CURSOR_POSITION();
    const uint8_t column = static_cast<uint8_t>(at.column - 1);
    GOTO_XY(at.row, column);
    WRITE_CHAR(' ');
    GOTO_XY(at.row, column);
}

void READ_STRING(uint8_t* buffer) {
    const int limit = buffer[0];
    int i = 2;
    S.KEY_RETURN = 0;
    bool empty_line = true;  // read the next key as on an empty line
    for (;;) {
        UPDATE_REAL_CURSOR();
        Key key = READ_KEY();
        if (key.extended) {
            if (empty_line) {
                buffer[1] = 0xFF;  // KEY_RETURN holds the scan code
                return;
            }
            dos::character_output(0x07);
            continue;
        }
        const uint8_t c = key.code;
        if (c == ENTER_KEY || c == 0x09 || c == 0x0F || c == ESC_KEY) {
            buffer[1] = static_cast<uint8_t>(i - 2);
            if (buffer[1] != 0) S.KEY_RETURN = 0;
            return;
        }
        if (c == 0x08) {
            BACK_SPACE(i);
            empty_line = (i == 2);
            continue;
        }
        if (i > limit) {
            dos::character_output(0x07);
        } else {
            buffer[i++] = c;
            WRITE_CHAR(c);
        }
        empty_line = false;
    }
}

}  // namespace vellidor
