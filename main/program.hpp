// VELLIDOR, the diskette formatter: its one static state record and the
// routines of its modules. Routines take at most a plain value or two and
// otherwise work on the fields of the record; they reach the PC only through
// the DOS and BIOS services of platform/services.hpp.
#pragma once
#include <cstdint>

namespace vellidor {

struct State {
    // --- text output and keyboard (FORMVID, FORMKEY) ---
    uint8_t SCREEN_Y, SCREEN_X, ATTRIBUTE, ATTR_SAVE;
    uint8_t KEY_RETURN;
    uint8_t KEY_IN[80];    // line buffer: limit, count, characters
    uint8_t* STRING_TO;    // last position, inclusive, the string helpers may touch

    // --- colour scheme, in declared order (FORMCLR) ---
    uint8_t BACK_ATTR, QC_ATTR, PROG_ATTR, AVAIL_ATTR, DRIVE_ATTR, PERC_ATTR,
        PERC_BACK_ATTR, PERC_FORE_ATTR, PERC_NUM_ATTR, DISK_SEL_ATTR, DRV_DES_ATTR,
        SEL_01_ATTR, SEL_23_ATTR, SEL_45_ATTR, STATUS_ATTR, OPTION_ATTR, RESERVED_ATTR,
        BOX_1_ATTR, BOX_2_ATTR, BORDER_ATTR, DRV_CODE_ATTR, PIXEL_ATTR, BOX_ATTR;
    uint8_t BACK_SAVE;     // stored-form background kept by the colour editor
    uint8_t COLOR_REC[128];  // image of the settings file (FORMCLR)
    // numeric entry field of the colour editor (FORMCLR)
    uint8_t FIELD_COL, FIELD_VALUE, FIELD_MIN, FIELD_MAX, FIELD_RESULT;
    const char* FIELD_NAME;
    uint8_t DEC_IN[7];     // line buffer of READ_DECIMAL: limit 6, count, 5 characters

    // --- screen set-up (FORMSCRB) ---
    int16_t A, B, D, E;    // frame-drawing parameters
    uint8_t VIDEO_SAVED;   // 1 once the start video state has been captured
    uint8_t DEF_VIDEO_MODE, DEF_VIDEO_PAGE;
    uint8_t RED_VALUE, GREEN_VALUE, BLUE_VALUE;
    uint8_t BACK_RGB[3];
    uint8_t PRIM_DRIVE, SEC_DRIVE;

    // --- selection and formatting (FORMINC) ---
    uint8_t X, FMT_TYPE, END_TRACK, CUR_SECT, CUR_TRACK, GAP, CUR_DISK, FRM_ERR;
    uint8_t RETRY_CNT, RETRY_TOTAL, RECOVERABLE, BAD_SPOT_FLAG;
    uint8_t WAIT_NOTICE;       // status (03h, 80h) whose wait notice stands on row 26, else 0
    uint8_t FAT_BUFFER[512];   // FAT_ROOT's sector: zero but for its first four bytes

    char LABEL_PATH[64];       // VOLUME_LABEL's path: drive, ":\", the label as 8.3 name

    // --- system transfer and command processor location (FORMSYS) ---
    uint8_t SEARCH_DRIVE;        // the drive searched, 0 = A:
    char SEARCH_ROOT[10];        // its root, "C:\"
    char SYS_DIR[64];            // where COMMAND.COM was found: the root, or the root and a directory
    char DIR_TABLE[150][12];     // the plain directories of the root, as find-first names them
    uint8_t DIR_COUNT;           // slots of DIR_TABLE in use
    char SEARCH_PATH[64];        // the root and a system file name
    char SOURCE_NAME[64];        // COPY_FILE's source, relative to the current directory
    char TARGET_PATH[64];        // the target drive, ":\" and the source name
    uint16_t SAVED_ATTR;         // the source's attributes while it is copied
    uint16_t SOURCE_HANDLE, TARGET_HANDLE;
    uint8_t COPY_BUFFER[10240];  // data in transit; its first 512 bytes hold the boot sector
    uint8_t FOUND_FLAG;          // 1 when FIND_SYS_DIR found COMMAND.COM
    uint16_t DTA_SEGMENT, DTA_OFFSET;  // the disk transfer area of the searches
    uint16_t ENV_SEGMENT;        // the program's environment block
    char TOKEN_BUFFER[129];      // an environment token: its first 128 bytes and a zero
    char COM_DIR[64];            // COMSPEC up to its second backslash, or a default root

    // --- main control loop (VELLIDOR) ---
    uint8_t OLD_DRIVE_NUM, INIT_DONE, LAST_ROW, CHANGE;
    // DOS keeps a current directory of up to 63 characters, so the
    // drive-qualified start directory takes up to 3 + 63 + 1 bytes and the
    // settings path 3 + 63 + 1 + 12 + 1: both buffers hold the longest.
    char START_DIR[67];
    char INI_FILE[80];
    const char* ANOTHER_MSG;
};

extern State S;

// Puts the record, ADR_FIELD and BOOT_SECTOR in the state the program
// starts in (the loader's image).
void reset_state();

// --- VELLIDOR: entry, main control loop, shared helpers ---
void VELLIDOR();
void STR_COPY(const uint8_t* source, uint8_t* destination);
void STR_NULL(uint8_t* start);
void PAUSE();

// --- FORMVID: text output ---
void POS_CURSOR();
void GOTO_XY(uint8_t row, uint8_t column);
void UPDATE_REAL_CURSOR();
void UPDATE_VIRTUAL_CURSOR();
void WRITE_CHAR(uint8_t character);
// The BIOS character write (INT 10h 09h) at the cursor, with bit 7 of the
// attribute cleared: background 8 sets that bit in every text attribute,
// and the BIOS would then combine the glyph with the screen by
// exclusive-or instead of drawing it over its cell.
void DRAW_CHAR(uint8_t character, uint8_t attribute);
void CURSOR_RIGHT();
void SEND_CRLF();
void WRITE_STRING(const char* text);
// POS_CURSOR at (row, column), then WRITE_STRING; the second form sets
// ATTRIBUTE first.
void WRITE_AT(uint8_t row, uint8_t column, const char* text);
void WRITE_AT(uint8_t row, uint8_t column, uint8_t attribute, const char* text);
// Erases text: `count` spaces from (row, column) in ATTRIBUTE, written as
// WRITE_AT writes any text.
void WRITE_BLANKS(uint8_t row, uint8_t column, uint8_t count);
void WRITE_DECIMAL(uint16_t value);
void WRITE_HEX_DIGIT(uint8_t digit);

// --- FORMKEY: keyboard and line input ---
// The keys the modules test, by their ASCII code.
constexpr uint8_t ESC_KEY = 0x1B, ENTER_KEY = 0x0D;
struct Key {
    uint8_t code;
    bool extended;
};
Key READ_KEY();
// One key of a single-key prompt, through DOS direct console input (07h).
// An extended key comes from DOS as 00h and then its scan code; the scan
// code is read at once and dropped, so that it cannot answer the next
// prompt, and the key comes back as 00h, which is no answer but "a key".
uint8_t READ_ONE_KEY();
void READ_STRING(uint8_t* buffer);
void BACK_SPACE(int& index);
struct CursorRC {
    uint8_t row, column;
};
CursorRC READ_CURSOR_POSITION();

// --- FORMSCRB: screen set-up, frame, drive panel ---
void SET_SCREEN();
void FILL_SCREEN();
void FILL_A();
void FILL_B();
void FILL_A_B();
void DRIVE_TYPES();
void SHOW_TYPES();

// --- FORMINC: diskette formatting ---
const char* APPLY_SELECTION(uint8_t key);
void DETER_DRIVE();
uint8_t MESSAGE_INDEX();
extern const char* const MOUNT_MSG[8];
extern const char* const DOING_MSG[8];
extern const char* const ANOTHER_MSG_TABLE[8];
void INSERT_DISK();
void FMT_AT_TRK();
void FMT_TRACK();
void DO_ERROR(uint8_t status);
void UPDATE_BOOT();
void FAT_ROOT();
void VOLUME_LABEL();
// The address fields of the format call: C, H, R, N for sectors 1 to 18; R
// and N are fixed, FMT_TRACK writes C and H before each call. It starts as
// ADR_FIELD_IMAGE (C and H 0).
extern uint8_t ADR_FIELD[72];
extern const uint8_t ADR_FIELD_IMAGE[72];
// The boot sector written on every diskette; UPDATE_BOOT changes it in
// place. It starts as BOOT_SECTOR_IMAGE, assembled from boot_sector.asm.
// reset_state puts both back to their images.
extern uint8_t BOOT_SECTOR[512];
extern const uint8_t BOOT_SECTOR_IMAGE[512];

// --- FORMSYS: system transfer, command processor location ---
void SYSTEM_DISK();
void FIND_SYS_DIR();
// True when the file was copied whole; the source is only read.
bool COPY_FILE(const char* name);
void MSDOS_BOOT();
void PCDOS_BOOT();
// Puts the FreeDOS boot program (bytes 3Eh to 1FDh of FREEDOS_BOOT_IMAGE,
// assembled from freedos_boot.asm) into the target diskette's boot sector,
// whose jump and parameter block stay.
void FREEDOS_BOOT();
extern const uint8_t FREEDOS_BOOT_IMAGE[512];
uint16_t GET_ENV_SEGMENT();
void GET_COM_VAR();
void SET_COM_DEFAULT_DIR();

// --- FORMCLR: colour scheme ---
void DEFAULT_COLORS();
void SET_ATTRIBUTES();
void STORED_ATTRIBUTES();
void CHANGE_COLORS();
void GET_CUSTOM_COLORS();
void SAVE_CUSTOM_COLORS();
void READ_DEC_LIMIT(const char* name);
struct Decimal {
    uint16_t value;
    bool error;
};
Decimal READ_DECIMAL();

// The program's one string of blanks, the width of the row-26 messages;
// WRITE_BLANKS erases from it.
extern const char BLANK[54];  // 53 spaces

}  // namespace vellidor
