// FORMSCRB: the graphics screen (mode 12h with the background through DAC
// entry 0), the title, the dot pattern, the line and rectangle primitives,
// and the panel of fitted drives and usable selections.
#include "main/program.hpp"
#include "platform/services.hpp"

namespace vellidor {

using namespace pc;

namespace {
const char QC_TEXT[] = "   Quorvel Co";
const char PROG_TEXT[] = "Format Diskettes";

}  // namespace

void SET_SCREEN() {
    // A call with CHANGE = 0 after the first only clears the screen and
    // writes the title; the first call also captures the start video state.
    if (S.CHANGE == 1 || !S.VIDEO_SAVED) {
        if (S.CHANGE != 1) {
            bios::VideoState v = bios::get_video_state();
            S.DEF_VIDEO_MODE = v.mode;
            S.DEF_VIDEO_PAGE = v.page;
            S.VIDEO_SAVED = 1;
        }
        bios::DacColour zero = bios::read_dac_register(0);
        S.RED_VALUE = zero.red;
        S.GREEN_VALUE = zero.green;
        S.BLUE_VALUE = zero.blue;
        if (S.BACK_ATTR != 0) {
            // DAC entry n itself, as the current mode has it loaded, not the
            // entry that colour n is routed to through the palette.
            bios::DacColour back = bios::read_dac_register(S.BACK_ATTR / 16);
            S.BACK_RGB[0] = back.red;
            S.BACK_RGB[1] = back.green;
            S.BACK_RGB[2] = back.blue;
        }
        bios::set_video_mode(0x12);
        if (S.BACK_ATTR != 0) bios::set_dac_register(0, S.BACK_RGB[0], S.BACK_RGB[1], S.BACK_RGB[2]);
        bios::select_display_page(0);
        bios::set_border_colour(S.BORDER_ATTR);
        bios::set_palette_register(0, 0);
    }
    bios::scroll_window_up(30, S.BACK_ATTR, 0, 0, 29, 79);
    WRITE_AT(0, 33, S.QC_ATTR, QC_TEXT);
    WRITE_AT(1, 33, S.PROG_ATTR, PROG_TEXT);
}

void FILL_SCREEN() {
    // Every third pixel row from 33 to 207; odd rows of the pattern start at
    // x = 34, even ones at x = 33, with a dot every third column.
    S.B = 34;
    for (S.A = 33; S.A <= 207; S.A = static_cast<int16_t>(S.A + 3)) {
        const int16_t last = static_cast<int16_t>(S.B == 34 ? 607 : 606);
        for (int16_t x = S.B; x <= last; x = static_cast<int16_t>(x + 3))
            bios::write_pixel(S.PIXEL_ATTR, 0, static_cast<uint16_t>(x), static_cast<uint16_t>(S.A));
        S.B = static_cast<int16_t>(S.B == 34 ? 33 : 34);
    }
}

void FILL_A() {
    do {
        bios::write_pixel(S.BOX_ATTR, 0, static_cast<uint16_t>(S.B), static_cast<uint16_t>(S.A));
        S.A = static_cast<int16_t>(S.A + 1);
    } while (S.A <= S.D);
}

void FILL_B() {
    do {
        bios::write_pixel(S.BOX_ATTR, 0, static_cast<uint16_t>(S.B), static_cast<uint16_t>(S.A));
        S.B = static_cast<int16_t>(S.B + 1);
    } while (S.B <= S.D);
}

void FILL_A_B() {
    const int16_t first_row = S.B;
    for (;;) {
        do {
            bios::write_pixel(S.PERC_BACK_ATTR, 0, static_cast<uint16_t>(S.A), static_cast<uint16_t>(S.B));
            S.B = static_cast<int16_t>(S.B + 1);
        } while (S.B <= S.D);
        S.A = static_cast<int16_t>(S.A + 1);
        if (S.A > S.E) return;
        S.B = first_row;
    }
}

namespace {
const char* const DRIVE_A_LINES[5] = {
    nullptr,
    "A:  5 1/4 - 360KB Drive - Use Selection 5",
    "A:  5 1/4 - 1.2MB Drive - Use Selections 1,3 or 5",
    "A:  3 1/2 - 720KB Drive - Use Selection 4",
    "A:  3 1/2 - 1.44MB Drive - Use Selections 0,2 or 4",
};
const char* const DRIVE_B_LINES[5] = {
    nullptr,
    "B:  5 1/4 - 360KB Drive - Use Selection 5",
    "B:  5 1/4 - 1.2MB Drive - Use Selections 1,3 or 5",
    "B:  3 1/2 - 720KB Drive - Use Selection 4",
    "B:  3 1/2 - 1.44MB Drive - Use Selections 0,2 or 4",
};
const char* const SELECTION_LINES[6] = {
    "0 = 3 1/2 1.44MB Diskette",      "1 = 5 1/4 1.2MB Diskette",
    "2 = 3 1/2 720KB Diskette",       "3 = 5 1/4 360KB Diskette",
    "4 = 3 1/2 720KB Diskette Drive", "5 = 5 1/4 360KB Diskette Drive",
};

void show_selection(int selection) {
    const uint8_t attributes[3] = {S.SEL_01_ATTR, S.SEL_23_ATTR, S.SEL_45_ATTR};
    WRITE_AT(static_cast<uint8_t>(19 + selection), 7, attributes[selection / 2],
             SELECTION_LINES[selection]);
}

// Asks the BIOS for the type of drive `drive` (0 for A:, 1 for B:) and puts
// it in `type` when the BIOS answers; a type of 1 to 4 shows the drive's
// line on row 6 (A:) or 8 (B:). True when a line went up.
bool show_drive_line(uint8_t drive, uint8_t& type) {
    static const char* const* const LINES[2] = {DRIVE_A_LINES, DRIVE_B_LINES};
    const bios::DriveParameters parameters = bios::get_drive_parameters(drive);
    if (parameters.status.ah != 0) return false;
    type = parameters.bl;
    if (type < 1 || type > 4) return false;
    S.SCREEN_Y = static_cast<uint8_t>(6 + 2 * drive);
    S.SCREEN_X = 7;
    POS_CURSOR();
    WRITE_STRING(LINES[drive][type]);
    return true;
}

// The selections a drive of type t can take (t compared as a signed byte).
void show_family(uint8_t type) {
    if (static_cast<int8_t>(type) <= 2) {
        if (type == 2) show_selection(1);
        show_selection(3);
        show_selection(5);
    } else {
        if (type == 4) show_selection(0);
        show_selection(2);
        show_selection(4);
    }
}
}  // namespace

void DRIVE_TYPES() {
    S.PRIM_DRIVE = 0;
    S.SEC_DRIVE = 0;
    S.ATTR_SAVE = S.ATTRIBUTE;
    S.ATTRIBUTE = S.DRIVE_ATTR;
    // B: is asked about only when A: is a drive of a known type.
    if (show_drive_line(0, S.PRIM_DRIVE)) show_drive_line(1, S.SEC_DRIVE);
    S.ATTRIBUTE = S.ATTR_SAVE;
}

void SHOW_TYPES() {
    WRITE_AT(17, 7, S.DISK_SEL_ATTR, "Diskette Selections");
    WRITE_AT(3, 28, S.AVAIL_ATTR, "Available Drives and Types");
    if (S.PRIM_DRIVE == 0) return;
    show_family(S.PRIM_DRIVE);
    if (S.SEC_DRIVE == 0) return;
    show_family(S.SEC_DRIVE);
}

}  // namespace vellidor
