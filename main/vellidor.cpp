// VELLIDOR: the entry and the main control loop. Start-up (start drive and
// directory, settings path, colour scheme, screen), the selection prompt, the
// diskette cycle, "Format Another" and the exit that restores the video state.
#include <cstring>

#include "main/program.hpp"
#include "platform/services.hpp"

namespace vellidor {

using namespace pc;

State S;

const char BLANK[] = "                                                     ";  // 53
static_assert(sizeof BLANK == 54);

namespace {
const char INI_NAME[] = "VELLIDOR.INI";

void frame(void (*primitive)(), int16_t a, int16_t b, int16_t d, int16_t e = 0) {
    S.A = a;
    S.B = b;
    S.D = d;
    S.E = e;
    primitive();
}

void draw_percent_bar_background() { frame(FILL_A_B, 251, 225, 239, 550); }

void start_up();
void selection_prompt();
[[noreturn]] void exit_sequence();
}  // namespace

void reset_state() {
    std::memset(&S, 0, sizeof S);
    std::memcpy(ADR_FIELD, ADR_FIELD_IMAGE, sizeof ADR_FIELD);
    std::memcpy(BOOT_SECTOR, BOOT_SECTOR_IMAGE, sizeof BOOT_SECTOR);
    DEFAULT_COLORS();
    S.CUR_DISK = 1;
    S.LAST_ROW = 29;
}

void STR_COPY(const uint8_t* source, uint8_t* destination) {
    for (;;) {
        const uint8_t byte = *source++;
        *destination = byte;
        if (byte == 0 || destination == S.STRING_TO) return;
        ++destination;
    }
}

void STR_NULL(uint8_t* start) {
    for (uint8_t* p = start; p <= S.STRING_TO; ++p) *p = 0;
    S.STRING_TO[1] = 0;
}

void PAUSE() {
    // A pause of about a second after a result message; the machine beneath
    // decides how long a second takes (none at all when run headless).
    bios::wait_microseconds(1'000'000);
}

void VELLIDOR() {
    // AT_TRACK: initialisation, once.
    S.LAST_ROW = 29;
    S.CHANGE = 0;
    S.INIT_DONE = 0;
    start_up();
}

namespace {

uint8_t* bytes(char* text) { return reinterpret_cast<uint8_t*>(text); }

void build_settings_path() {
    const uint8_t drive = S.OLD_DRIVE_NUM;
    S.INI_FILE[0] = static_cast<char>('A' + drive);
    S.INI_FILE[1] = ':';
    S.INI_FILE[2] = '\\';
    S.INI_FILE[3] = 0;
    dos::get_current_directory(static_cast<uint8_t>(drive + 1), S.START_DIR);

    S.STRING_TO = bytes(&S.INI_FILE[sizeof S.INI_FILE - 1]);
    STR_COPY(bytes(S.START_DIR), bytes(&S.INI_FILE[3]));
    S.STRING_TO = bytes(&S.START_DIR[sizeof S.START_DIR - 1]);
    STR_COPY(bytes(S.INI_FILE), bytes(S.START_DIR));

    size_t end = std::strlen(S.INI_FILE);
    if (S.INI_FILE[end - 1] != '\\') S.INI_FILE[end++] = '\\';
    S.STRING_TO = bytes(&S.INI_FILE[sizeof S.INI_FILE - 1]);
    STR_COPY(reinterpret_cast<const uint8_t*>(INI_NAME), bytes(&S.INI_FILE[end]));
}

void screen_build() {
    SET_SCREEN();
    S.CHANGE = 1;
    FILL_SCREEN();
    DRIVE_TYPES();
    SHOW_TYPES();

    S.BOX_ATTR = S.BOX_1_ATTR;
    frame(FILL_B, 32, 32, 608);
    frame(FILL_A, 32, 609, 209);
    frame(FILL_B, 209, 33, 608);
    frame(FILL_A, 32, 32, 209);

    WRITE_AT(14, 7, S.PERC_ATTR, "Percent Completed");
    WRITE_AT(19, 41, S.DRV_DES_ATTR, "Drive Designation");

    S.BOX_ATTR = S.BOX_2_ATTR;
    draw_percent_bar_background();
    frame(FILL_B, 253, 32, 608);
    frame(FILL_A, 253, 609, 447);
    frame(FILL_B, 447, 33, 608);
    frame(FILL_A, 253, 32, 447);
}

void start_up() {
    for (;;) {
        S.OLD_DRIVE_NUM = dos::get_current_drive();
        const int8_t drive = static_cast<int8_t>(S.OLD_DRIVE_NUM);
        if (drive >= 0 && drive <= 25) build_settings_path();
        S.LAST_ROW = 29;
        if (S.INIT_DONE != 1) {
            S.INIT_DONE = 1;
            GET_CUSTOM_COLORS();
        }
        screen_build();
        selection_prompt();  // returns only after the colour editor
    }
}

// Shows the result of a format and waits as the message asks.
void show_result() {
    if (S.BAD_SPOT_FLAG == 0xFF) {
        WRITE_AT(26, 27, "Bad Sectors On Diskette - Format Again");
        READ_ONE_KEY();
        WRITE_BLANKS(26, 24, 53);
    } else if (S.RETRY_TOTAL == 0) {
        WRITE_AT(26, 18, "There Were No Errors Reported On This Diskette");
        PAUSE();
        WRITE_BLANKS(26, 18, 53);
    } else {
        WRITE_AT(26, 20, "There Were Some Retries On This Diskette ?");
        PAUSE();
        WRITE_BLANKS(26, 20, 53);
    }
}

// One diskette after another of the selection in force, until Esc at the
// mount prompt or at "Format Another" (then false: back to the prompt).
void diskette_cycle() {
    for (;;) {
        S.RETRY_CNT = 0;
        S.RECOVERABLE = 0;
        S.BAD_SPOT_FLAG = 0;
        WRITE_AT(19, 60, S.DRV_CODE_ATTR, S.CUR_DISK == 0 ? "A:" : "B:");
        S.ATTRIBUTE = S.STATUS_ATTR;
        INSERT_DISK();
        if (S.KEY_RETURN == ESC_KEY) {
            WRITE_BLANKS(19, 60, 3);
            return;
        }
        S.RETRY_TOTAL = 0;
        FMT_AT_TRK();
        // Esc at the formatting step's own mount prompt backs out as Esc at
        // the first one does: nothing was formatted, so no result message,
        // no system transfer and no label, but the selection prompt.
        if (S.KEY_RETURN == ESC_KEY) {
            WRITE_BLANKS(19, 60, 3);
            return;
        }
        WRITE_BLANKS(26, 21, 53);
        show_result();
        SYSTEM_DISK();
        VOLUME_LABEL();
        dos::set_current_directory(S.START_DIR);

        // End of the diskette and "Format Another".
        draw_percent_bar_background();
        WRITE_BLANKS(14, 26, 3);
        WRITE_BLANKS(19, 60, 3);
        WRITE_AT(26, 9, S.ANOTHER_MSG);
        const uint8_t key = READ_ONE_KEY();
        WRITE_BLANKS(26, 9, 64);
        if (key == ESC_KEY) return;
        S.CUR_TRACK = 0;
    }
}

void selection_prompt() {
    for (;;) {
        WRITE_AT(26, 16, S.STATUS_ATTR, "Enter Diskette Type  ( 0-5 ) - ESC or ENTER To End");
        const uint8_t key = dos::direct_console_input();
        if (key == 0) {
            if (dos::direct_console_input() == 0x2E) {  // Alt+C
                CHANGE_COLORS();
                return;
            }
            continue;
        }
        WRITE_BLANKS(26, 16, 53);
        if (key < '0' || key > '5') exit_sequence();
        S.ANOTHER_MSG = APPLY_SELECTION(key);
        diskette_cycle();
    }
}

void exit_sequence() {
    bios::set_border_colour(0);
    bios::set_dac_register(0, S.RED_VALUE, S.GREEN_VALUE, S.BLUE_VALUE);
    bios::set_palette_register(0, 0);
    bios::set_video_mode(S.DEF_VIDEO_MODE);
    bios::select_display_page(S.DEF_VIDEO_PAGE);
    dos::terminate(0);
}

}  // namespace
}  // namespace vellidor
