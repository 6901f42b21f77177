// FORMCLR: the colour scheme, its defaults and its two forms (stored form
// for drawing and the settings file, editing form for the colour editor),
// the settings file VELLIDOR.INI, the numeric entry fields and the colour
// editor itself.
#include <algorithm>

#include "main/program.hpp"
#include "platform/services.hpp"

namespace vellidor {

using namespace pc;

namespace {

// How the editor first draws an element's name (the scheme still in stored
// form): in the background's own colour 15, in the element's byte, or in its
// pixel colour put on the background.
enum class NameColour : uint8_t { background, own, on_background };

struct SchemeByte {
    uint8_t* byte;
    uint8_t default_value;
    const char* name;  // as the editor lists it; none for the reserved byte
    NameColour name_colour;
};

// The scheme bytes in the order of the settings file, which is also the
// order of the editor's elements (rows 4 to 23); RESERVED_ATTR comes last
// and is not edited.
constexpr int SCHEME_BYTES = 21;
constexpr int ELEMENTS = 20;
const SchemeByte SCHEME[SCHEME_BYTES] = {
    {&S.BACK_ATTR, 0x00, "Background", NameColour::background},
    {&S.QC_ATTR, 0x0C, "Quorvel Co", NameColour::own},
    {&S.PROG_ATTR, 0x0F, "Program Title", NameColour::own},
    {&S.BOX_1_ATTR, 0x0C, "Top Screen Box", NameColour::own},
    {&S.PIXEL_ATTR, 0x0B, "Top Box Decor", NameColour::own},
    {&S.AVAIL_ATTR, 0x0E, "Available Drives and Types", NameColour::own},
    {&S.DRIVE_ATTR, 0x0E, "Diskette Drives", NameColour::own},
    {&S.PERC_ATTR, 0x0B, "Percent Completed", NameColour::own},
    {&S.PERC_NUM_ATTR, 0x0F, "Percent Completed Number", NameColour::own},
    {&S.PERC_BACK_ATTR, 0x03, "Percent Completed Background", NameColour::on_background},
    {&S.PERC_FORE_ATTR, 0x0F, "Percent Completed Foreground", NameColour::on_background},
    {&S.BOX_2_ATTR, 0x0C, "Bottom Screen Box", NameColour::own},
    {&S.DISK_SEL_ATTR, 0x0E, "Diskette Selections", NameColour::own},
    {&S.DRV_DES_ATTR, 0x0E, "Drive Designation", NameColour::own},
    {&S.DRV_CODE_ATTR, 0x0F, "Drive Code", NameColour::own},
    {&S.SEL_01_ATTR, 0x0F, "Selections 0 and 1", NameColour::own},
    {&S.SEL_23_ATTR, 0x0E, "Selections 2 and 3", NameColour::own},
    {&S.SEL_45_ATTR, 0x0D, "Selections 4 and 5", NameColour::own},
    {&S.STATUS_ATTR, 0x0E, "Status Line", NameColour::own},
    {&S.OPTION_ATTR, 0x0F, "Options Line", NameColour::own},
    {&S.RESERVED_ATTR, 0x03, nullptr, NameColour::own},
};

// The fifteen text attributes, in the order the conversions treat them.
uint8_t* const TEXT_ATTRIBUTES[] = {
    &S.QC_ATTR,      &S.PROG_ATTR,     &S.AVAIL_ATTR,    &S.DRIVE_ATTR,  &S.PERC_ATTR,
    &S.PERC_NUM_ATTR, &S.DISK_SEL_ATTR, &S.DRV_DES_ATTR, &S.DRV_CODE_ATTR, &S.SEL_01_ATTR,
    &S.SEL_23_ATTR,  &S.SEL_45_ATTR,   &S.STATUS_ATTR,   &S.OPTION_ATTR, &S.RESERVED_ATTR,
};

// Back to stored form with BACK_ATTR as it stands (8-bit sums).
void add_background() {
    for (uint8_t* attribute : TEXT_ATTRIBUTES)
        *attribute = static_cast<uint8_t>(*attribute + S.BACK_ATTR);
}

uint8_t plus(uint8_t a, uint8_t b) { return static_cast<uint8_t>(a + b); }

// Open modes: read access, sharing "deny read and write", not inherited by
// child processes; then the same with write access.
constexpr uint8_t SETTINGS_READ = 0x90;
constexpr uint8_t SETTINGS_WRITE = 0x91;

}  // namespace

void DEFAULT_COLORS() {
    for (const SchemeByte& b : SCHEME) *b.byte = b.default_value;
    S.BORDER_ATTR = 0x07;
    S.BOX_ATTR = 0x00;
}

void SET_ATTRIBUTES() {
    for (uint8_t* attribute : TEXT_ATTRIBUTES)
        *attribute = static_cast<uint8_t>(*attribute - S.BACK_SAVE);
}

void STORED_ATTRIBUTES() {
    S.BACK_ATTR = static_cast<uint8_t>(S.BACK_ATTR * 16);
    add_background();
}

// --- the settings file ---

void GET_CUSTOM_COLORS() {
    const DosReturn opened = dos::open_file(S.INI_FILE, SETTINGS_READ);
    if (opened.carry) return;
    // Whatever the file holds becomes the scheme. A scheme byte past the end
    // of a shorter file (empty, or cut short) takes its default, not the
    // record's zero (black on black); the record holds zeros past the end.
    const DosReturn read = dos::read_file(opened.ax, sizeof S.COLOR_REC, S.COLOR_REC);
    if (!read.carry) {
        const size_t got = std::min<size_t>(read.ax, sizeof S.COLOR_REC);
        std::fill(S.COLOR_REC + got, S.COLOR_REC + sizeof S.COLOR_REC, uint8_t(0));
        for (size_t offset = 0; offset < size_t(SCHEME_BYTES); ++offset)
            *SCHEME[offset].byte = offset < got ? S.COLOR_REC[offset] : SCHEME[offset].default_value;
    }
    dos::close_file(opened.ax);
}

void SAVE_CUSTOM_COLORS() {
    for (int offset = 0; offset < SCHEME_BYTES; ++offset) S.COLOR_REC[offset] = *SCHEME[offset].byte;
    // Opened, not created, when it exists: bytes past the record stay.
    DosReturn opened = dos::open_file(S.INI_FILE, SETTINGS_WRITE);
    const bool created = opened.carry;
    if (created) opened = dos::create_file(S.INI_FILE, 0);
    if (opened.carry) return;  // read-only or no place for it: the save is silent
    const DosReturn written = dos::write_file(opened.ax, sizeof S.COLOR_REC, S.COLOR_REC);
    dos::close_file(opened.ax);
    // A file made for this save that did not get the whole record (a full
    // disk) goes again: no file is better than a short one.
    if (created && (written.carry || written.ax != sizeof S.COLOR_REC)) dos::delete_file(S.INI_FILE);
}

// --- numeric entry fields ---

Decimal READ_DECIMAL() {
    S.DEC_IN[0] = 6;
    READ_STRING(S.DEC_IN);
    const uint8_t count = S.DEC_IN[1];
    if (count == 0 || count == 0xFF) return {0, true};
    uint32_t value = 0;
    for (uint8_t i = 0; i < count; ++i) {
        value *= 10;
        if (value > 0xFFFF) return {0, true};
        const uint8_t digit = static_cast<uint8_t>(S.DEC_IN[2 + i] - '0');
        if (digit > 9) return {0, true};
        value += digit;
        if (value > 0xFFFF) return {0, true};
    }
    return {static_cast<uint16_t>(value), false};
}

void READ_DEC_LIMIT(const char* name) {
    S.FIELD_NAME = name;
    S.FIELD_COL = S.SCREEN_X;
    const uint8_t background = S.BACK_SAVE / 16;
    const uint8_t marker_column = static_cast<uint8_t>(S.FIELD_COL - 1);
    for (;;) {
        S.FIELD_RESULT = S.FIELD_VALUE;
        GOTO_XY(S.SCREEN_Y, marker_column);
        DRAW_CHAR(0x10, plus(S.BACK_SAVE, S.FIELD_VALUE == background ? 15 : S.FIELD_VALUE));
        GOTO_XY(S.SCREEN_Y, S.FIELD_COL);
        const Decimal typed = READ_DECIMAL();
        GOTO_XY(S.SCREEN_Y, marker_column);
        DRAW_CHAR(' ', S.ATTRIBUTE);

        if (S.KEY_RETURN == 0) {
            if (typed.error || typed.value < S.FIELD_MIN || typed.value > S.FIELD_MAX) continue;
            S.FIELD_RESULT = static_cast<uint8_t>(typed.value);
        } else if (S.KEY_RETURN == ENTER_KEY || S.KEY_RETURN == 0x09 || S.KEY_RETURN == 0x50) {
            // Enter or Tab on an empty line, Down arrow: the value stays.
            S.FIELD_RESULT = S.FIELD_VALUE;
            S.KEY_RETURN = 0;
        } else if (S.KEY_RETURN == ESC_KEY || S.KEY_RETURN == 0x20 || S.KEY_RETURN == 0x48) {
            return;  // Esc, Alt+D, Up arrow: for the editor to act on
        } else {
            continue;  // keys that mean nothing here
        }

        // The row again in the accepted colour; 0 and the background's own
        // number would not show, so they are drawn in 15.
        const bool unseen = S.FIELD_RESULT == background || S.FIELD_RESULT == 0;
        S.ATTRIBUTE = plus(S.BACK_SAVE, unseen ? 15 : S.FIELD_RESULT);
        S.SCREEN_X = 3;
        POS_CURSOR();
        WRITE_STRING(S.FIELD_NAME);
        WRITE_BLANKS(S.SCREEN_Y, S.FIELD_COL, 3);
        S.SCREEN_X = S.FIELD_COL;
        POS_CURSOR();
        WRITE_DECIMAL(S.FIELD_RESULT);
        return;
    }
}

// --- the colour editor ---

namespace {

void draw_editor() {
    bios::set_border_colour(S.BORDER_ATTR);
    // The window reaches one row and one column past the screen.
    bios::scroll_window_up(0x1F, S.BACK_ATTR, 0, 0, 30, 80);
    WRITE_AT(0, 36, S.QC_ATTR, "Quorvel Co");
    WRITE_AT(1, 31, S.PROG_ATTR, "Change Screen Colors");
    for (int k = 0; k < ELEMENTS; ++k) {
        const SchemeByte& e = SCHEME[k];
        uint8_t colour = *e.byte;
        if (e.name_colour == NameColour::background) colour = plus(S.BACK_ATTR, 15);
        if (e.name_colour == NameColour::on_background) colour = plus(S.BACK_ATTR, *e.byte);
        WRITE_AT(static_cast<uint8_t>(4 + k), 3, colour, e.name);
    }

    // The sixteen colours: each number, a blank column, then a cell of 8 x 16
    // pixels in that colour.
    S.SCREEN_Y = 26;
    S.SCREEN_X = 5;
    for (uint8_t colour = 0; colour < 16; ++colour) {
        S.ATTRIBUTE = plus(static_cast<uint8_t>(S.BACK_ATTR & 0xF0), 15);
        POS_CURSOR();
        WRITE_DECIMAL(colour);
        S.SCREEN_X = static_cast<uint8_t>(S.SCREEN_X + 1);
        const uint16_t left = static_cast<uint16_t>(S.SCREEN_X * 8);
        for (uint16_t y = 416; y <= 431; ++y)
            for (uint16_t x = left; x < left + 8; ++x) bios::write_pixel(colour, 0, x, y);
        S.SCREEN_X = static_cast<uint8_t>(S.SCREEN_X + 2);
    }
    WRITE_AT(S.LAST_ROW, 19, plus(S.BACK_ATTR, 15), "Alt+D To Set To Default Colors - ESC To End");
}

}  // namespace

void CHANGE_COLORS() {
    draw_editor();

    // Editing form from here on; every colour the editor draws in takes its
    // background from BACK_SAVE, whatever background is chosen meanwhile.
    S.CHANGE = 0;
    S.BACK_SAVE = S.BACK_ATTR;
    S.BACK_ATTR = S.BACK_ATTR / 16;
    SET_ATTRIBUTES();

    int k = 0;  // the current element, "Background" first
    for (;;) {
        const SchemeByte& e = SCHEME[k];
        const uint8_t row = static_cast<uint8_t>(4 + k);
        S.FIELD_MIN = 0;
        S.FIELD_MAX = k == 0 ? 8 : 15;
        S.FIELD_VALUE = *e.byte;
        // The value, in the colour that typed digits echo in.
        S.SCREEN_Y = row;
        S.SCREEN_X = 35;
        S.ATTRIBUTE = plus(S.BACK_SAVE, k == 0 ? 15 : S.FIELD_VALUE);
        POS_CURSOR();
        WRITE_DECIMAL(S.FIELD_VALUE);
        S.SCREEN_X = 35;
        POS_CURSOR();
        READ_DEC_LIMIT(e.name);

        if (S.KEY_RETURN == 0) {
            const uint8_t v = S.FIELD_RESULT;
            // The maker's name and the background never get one colour here.
            if (k == 0) {
                if (v == S.QC_ATTR) continue;
                S.BACK_ATTR = v;
                S.CHANGE = 1;
            } else if (k == 1) {
                if (v == S.BACK_ATTR) continue;
                S.QC_ATTR = v;
            } else {
                *e.byte = v;
            }
            k = (k + 1) % ELEMENTS;
        } else if (S.KEY_RETURN == 0x48) {
            if (k > 0) --k;
        } else if (S.KEY_RETURN == 0x20) {
            // Alt+D: the defaults, in editing form (background 0, so the
            // same numbers); nothing on the editor screen is redrawn.
            for (const SchemeByte& b : SCHEME) *b.byte = b.default_value;
            S.CHANGE = 1;
            break;
        } else {
            break;  // Esc
        }
    }

    if (S.CHANGE == 1) {
        STORED_ATTRIBUTES();
        SAVE_CUSTOM_COLORS();
        return;
    }
    // Nothing accepted for the background: the scheme as it was on entry.
    S.BACK_ATTR = S.BACK_SAVE;
    add_background();
}

}  // namespace vellidor
