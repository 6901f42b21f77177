// FORMINC: diskette formatting. The six selections with their geometry,
// drive choice and messages; the insertion check, the track format, the boot
// sector, FATs and root directory, and the volume label.
#include <cstring>

#include "main/program.hpp"
#include "platform/services.hpp"

namespace vellidor {

using namespace pc;

namespace {
struct Selection {
    uint8_t sectors, end_track, fmt_type, gap;
};
// Selections 0 to 5. The 720 KB selections 2 and 4 use the 1.44 MB gap
// length 6Ch, and selection 5 uses DASD type 2 like selection 3: both are
// deliberate and kept.
constexpr Selection SELECTIONS[6] = {
    {18, 79, 4, 0x6C}, {15, 79, 3, 0x54}, {9, 79, 4, 0x6C},
    {9, 39, 2, 0x50},  {9, 79, 4, 0x6C},  {9, 39, 2, 0x50},
};
}  // namespace

const char* const MOUNT_MSG[8] = {
    "Mount 3 1/2 HD Diskette In Drive A: - ESC To Reselect",
    "Mount 5 1/4 HD Diskette In Drive B: - ESC To Reselect",
    "Mount 3 1/2 DD Diskette In Drive A: - ESC To Reselect",
    "Mount 5 1/4 DD Diskette In Drive B: - ESC To Reselect",
    "Mount 3 1/2 HD Diskette In Drive B: - ESC To Reselect",
    "Mount 5 1/4 HD Diskette In Drive A: - ESC To Reselect",
    "Mount 3 1/2 DD Diskette In Drive B: - ESC To Reselect",
    "Mount 5 1/4 DD Diskette In Drive A: - ESC To Reselect",
};
const char* const DOING_MSG[8] = {
    "Formatting 3 1/2 HD Diskette In Drive A:", "Formatting 5 1/4 HD Diskette In Drive B:",
    "Formatting 3 1/2 DD Diskette In Drive A:", "Formatting 5 1/4 DD Diskette In Drive B:",
    "Formatting 3 1/2 HD Diskette In Drive B:", "Formatting 5 1/4 HD Diskette In Drive A:",
    "Formatting 3 1/2 DD Diskette In Drive B:", "Formatting 5 1/4 DD Diskette In Drive A:",
};
const char* const ANOTHER_MSG_TABLE[8] = {
    "Format Another 3 1/2 HD Diskette In Drive A: ? - ESC To Reselect",
    "Format Another 5 1/4 HD Diskette In Drive B: ? - ESC To Reselect",
    "Format Another 3 1/2 DD Diskette In Drive A: ? - ESC To Reselect",
    "Format Another 5 1/4 DD Diskette In Drive B: ? - ESC To Reselect",
    "Format Another 3 1/2 HD Diskette In Drive B: ? - ESC To Reselect",
    "Format Another 5 1/4 HD Diskette In Drive A: ? - ESC To Reselect",
    "Format Another 3 1/2 DD Diskette In Drive B: ? - ESC To Reselect",
    "Format Another 5 1/4 DD Diskette In Drive A: ? - ESC To Reselect",
};

uint8_t MESSAGE_INDEX() {
    // Media kind: 0 3 1/2 HD, 1 5 1/4 HD, 2 3 1/2 DD, 3 5 1/4 DD. Its first
    // drive is A: for the 3 1/2 kinds, B: for the 5 1/4 kinds.
    const uint8_t kind = S.X <= 3 ? S.X : static_cast<uint8_t>(S.X - 2);
    const uint8_t first_drive = (kind == 0 || kind == 2) ? 0 : 1;
    return S.CUR_DISK == first_drive ? kind : static_cast<uint8_t>(kind + 4);
}

void DETER_DRIVE() {
    S.FRM_ERR = 0;
    if (S.X == 0 || S.X == 2 || S.X == 4) {
        if (S.PRIM_DRIVE >= 3) {
            S.CUR_DISK = 0;
        } else if (S.SEC_DRIVE >= 3) {
            S.CUR_DISK = 1;
        } else {
            S.FRM_ERR = 1;
        }
    } else {
        // A drive type of 0 (no answer) counts as a 5 1/4 inch drive.
        if (S.PRIM_DRIVE <= 2) {
            S.CUR_DISK = 0;
        } else if (S.SEC_DRIVE <= 2) {
            S.CUR_DISK = 1;
        } else {
            S.FRM_ERR = 1;
        }
    }
}

const char* APPLY_SELECTION(uint8_t key) {
    S.X = static_cast<uint8_t>(key - '0');
    const Selection& s = SELECTIONS[S.X];
    S.CUR_SECT = s.sectors;
    S.END_TRACK = s.end_track;
    S.FMT_TYPE = s.fmt_type;
    S.GAP = s.gap;
    S.CUR_TRACK = 0;
    DETER_DRIVE();
    return ANOTHER_MSG_TABLE[MESSAGE_INDEX()];
}

const uint8_t ADR_FIELD_IMAGE[72] = {
    0, 0, 1, 2,  0, 0, 2, 2,  0, 0, 3, 2,  0, 0, 4, 2,  0, 0, 5, 2,  0, 0, 6, 2,
    0, 0, 7, 2,  0, 0, 8, 2,  0, 0, 9, 2,  0, 0, 10, 2, 0, 0, 11, 2, 0, 0, 12, 2,
    0, 0, 13, 2, 0, 0, 14, 2, 0, 0, 15, 2, 0, 0, 16, 2, 0, 0, 17, 2, 0, 0, 18, 2,
};

uint8_t ADR_FIELD[72];
uint8_t BOOT_SECTOR[512];

namespace {

// The boot-sector parameter records: sectors per cluster, root entries (low
// byte), total sectors (two bytes), media descriptor, sectors per FAT (low),
// sectors per track (low) and the volume serial number, least significant
// byte first; byte i goes to offset BPB_OFFSETS[i] of the boot sector.
constexpr uint8_t BPB_OFFSETS[11] = {0x0D, 0x11, 0x13, 0x14, 0x15, 0x16, 0x18, 0x27, 0x28, 0x29, 0x2A};
constexpr uint8_t BPB_RECORDS[6][11] = {
    {0x02, 0x70, 0xD0, 0x02, 0xFD, 0x02, 0x09, 0xCC, 0x18, 0x67, 0x32},
    {0x02, 0x70, 0xD0, 0x02, 0xFD, 0x02, 0x09, 0xD8, 0x08, 0x63, 0x36},
    {0x02, 0x70, 0xA0, 0x05, 0xF9, 0x03, 0x09, 0xCB, 0x0F, 0x68, 0x26},
    {0x02, 0x70, 0xA0, 0x05, 0xF9, 0x03, 0x09, 0xDD, 0x0A, 0x1D, 0x26},
    {0x01, 0xE0, 0x60, 0x09, 0xF9, 0x07, 0x0F, 0xF4, 0x13, 0x5A, 0x02},
    {0x01, 0xE0, 0x40, 0x0B, 0xF0, 0x09, 0x12, 0xD9, 0x0F, 0x52, 0x39},
};
// The record each X takes; 4 and 5 become 2 and 3 after the first diskette.
constexpr uint8_t RECORD_OF_X[6] = {5, 4, 2, 0, 3, 1};

// The FAT and root-directory layouts of X = 0 to 3 on cylinder 0: one
// reserved sector, two FATs, then the root directory, in sector order from
// head 0, sector 2.
struct FatLayout {
    uint8_t media, fat_sectors, root_sectors, sectors_per_track;
};
constexpr FatLayout FAT_LAYOUTS[4] = {
    {0xF0, 9, 14, 18},  // 3 1/2 1.44 MB
    {0xF9, 7, 14, 15},  // 5 1/4 1.2 MB
    {0xF9, 3, 7, 9},    // 3 1/2 720 KB
    {0xFD, 2, 7, 9},    // 5 1/4 360 KB
};

// The BIOS diskette statuses the user must act on: write-protected, and
// not ready (timeout, no diskette).
constexpr uint8_t WRITE_PROTECTED = 0x03, NOT_READY = 0x80;

const char DATA_QUESTION[] = "Diskette Contains Data - Continue ? ( Y or N )";
// The notices of the uncounted wait, by drive; they stand where the
// formatting message stands (row 26, column 21) while the wait lasts.
const char* const NOT_READY_NOTICE[2] = {"Drive A: Not Ready - Insert The Diskette",
                                         "Drive B: Not Ready - Insert The Diskette"};
const char* const PROTECTED_NOTICE[2] = {"Diskette In Drive A: Is Write Protected",
                                         "Diskette In Drive B: Is Write Protected"};

// The type call both the insertion check and the format make: set media
// type (18h) for the 1.44 MB selection, set DASD type (17h) for the others.
uint8_t SET_TYPE() {
    if (S.X == 0) return bios::set_media_type(S.END_TRACK, S.CUR_SECT, S.CUR_DISK).status.ah;
    return bios::set_dasd_type(S.FMT_TYPE, S.CUR_DISK).ah;
}

// Cylinder 0, head 0, sectors 1 to 9 verify within three attempts.
bool VERIFY_FIRST_SECTORS() {
    for (int attempt = 0; attempt < 3; ++attempt)
        if (bios::verify_sectors(9, 0, 1, 0, S.CUR_DISK).ah == 0) return true;
    return false;
}

// Sets the drive for the other density than the selection's: double
// density for the high-density selections 0 and 1, high density for the
// others. False when the drive records one density only (the 360 KB and
// 720 KB drives) or refuses the type. The format sets the selection's type
// again before its first track.
bool SET_OTHER_TYPE() {
    const uint8_t drive_type = S.CUR_DISK == 0 ? S.PRIM_DRIVE : S.SEC_DRIVE;
    const bool high = S.X <= 1;
    if (drive_type == 2) return bios::set_dasd_type(high ? 2 : 3, S.CUR_DISK).ah == 0;
    if (drive_type < 4) return false;
    if (high) return bios::set_dasd_type(4, S.CUR_DISK).ah == 0;
    return bios::set_media_type(79, 18, S.CUR_DISK).status.ah == 0;
}

void SHOW_WAIT_NOTICE(uint8_t status) {
    if (S.WAIT_NOTICE == status) return;
    S.WAIT_NOTICE = status;
    WRITE_BLANKS(26, 21, 53);
    WRITE_AT(26, 21, (status == WRITE_PROTECTED ? PROTECTED_NOTICE : NOT_READY_NOTICE)[S.CUR_DISK & 1]);
}

// The wait is over: the formatting message stands again.
void CLEAR_WAIT_NOTICE() {
    if (S.WAIT_NOTICE == 0) return;
    S.WAIT_NOTICE = 0;
    WRITE_BLANKS(26, 21, 53);
    WRITE_AT(26, 21, DOING_MSG[MESSAGE_INDEX()]);
}

// "DOS " and the version: the major version, a dot and the minor version
// in two digits ("DOS 6.22", "DOS 5.00"). A version that does not fit the
// eight characters so loses its space ("DOS10.00") and then its last digits
// ("DOS100.0").
void WRITE_SYSTEM_NAME(uint8_t major, uint8_t minor) {
    char version[8];  // "255.255" at most
    int n = 0;
    auto digits = [&](uint8_t value, int width) {
        char reversed[3];
        int count = 0;
        do {
            reversed[count++] = static_cast<char>('0' + value % 10);
            value = static_cast<uint8_t>(value / 10);
        } while (value != 0 || count < width);
        while (count > 0) version[n++] = reversed[--count];
    };
    digits(major, 1);
    version[n++] = '.';
    digits(minor, 2);
    char* name = reinterpret_cast<char*>(BOOT_SECTOR + 3);
    std::memcpy(name, "DOS ", 4);
    const int at = n <= 4 ? 4 : 3;
    for (int i = 0; at + i < 8; ++i) name[at + i] = version[i];
}

}  // namespace

void INSERT_DISK() {
    const uint8_t index = MESSAGE_INDEX();
    uint8_t type_status = 0;
    for (;;) {
        WRITE_AT(26, 14, MOUNT_MSG[index]);
        S.KEY_RETURN = READ_ONE_KEY();
        WRITE_BLANKS(26, 14, 53);
        if (S.KEY_RETURN == ESC_KEY) return;
        type_status = SET_TYPE();
        if (type_status != NOT_READY) break;
    }
    // A diskette holds data when its first nine sectors verify, DOS knows
    // the drive and not every cluster is free. One that does not verify at
    // the selection's rate is looked at at the drive's other rate too: a
    // diskette of the other density holds files DOS reads all the same.
    // (Where the drive refused the selection's type, the verify found the
    // diskette's rate itself, and the format must not inherit another.)
    bool verified = VERIFY_FIRST_SECTORS();
    if (!verified && type_status == 0 && SET_OTHER_TYPE()) verified = VERIFY_FIRST_SECTORS();
    if (verified) {
        const dos::FreeSpace space = dos::get_free_space(static_cast<uint8_t>(S.CUR_DISK + 1));
        if (space.ax != 0xFFFF && space.bx != space.dx) {
            for (;;) {
                WRITE_AT(26, 18, DATA_QUESTION);
                S.KEY_RETURN = READ_ONE_KEY();
                WRITE_BLANKS(26, 18, 53);
                if (S.KEY_RETURN == ESC_KEY) return;
                if (S.KEY_RETURN == 'N' || S.KEY_RETURN == 'n') {
                    S.KEY_RETURN = ESC_KEY;
                    return;
                }
                if (S.KEY_RETURN == 'Y' || S.KEY_RETURN == 'y') {
                    WRITE_BLANKS(26, 19, 53);
                    break;
                }
            }
        }
    }
    WRITE_AT(26, 21, DOING_MSG[index]);
}

void FMT_AT_TRK() {
    const uint16_t total = static_cast<uint16_t>(S.CUR_SECT * (S.END_TRACK + 1) * 2);
    uint16_t done = 0;
    uint16_t bar = 0;
    while (SET_TYPE() == NOT_READY) {
        INSERT_DISK();
        if (S.KEY_RETURN == ESC_KEY) return;  // nothing formatted, the table untouched
    }

    FarPtr table = dos::get_interrupt_vector(0x1E);
    const uint8_t saved_gap = mem::read8({table.segment, static_cast<uint16_t>(table.offset + 7)});
    mem::write8({table.segment, static_cast<uint16_t>(table.offset + 7)}, S.GAP);
    const uint8_t saved_sectors = mem::read8({table.segment, static_cast<uint16_t>(table.offset + 4)});
    mem::write8({table.segment, static_cast<uint16_t>(table.offset + 4)}, S.CUR_SECT);

    for (;;) {
        FMT_TRACK();
        done = static_cast<uint16_t>(done + 2 * S.CUR_SECT);
        const uint16_t percent = static_cast<uint16_t>(uint32_t(done) * 100 / total);

        S.ATTR_SAVE = S.ATTRIBUTE;
        S.ATTRIBUTE = S.PERC_NUM_ATTR;
        S.SCREEN_Y = 14;
        S.SCREEN_X = 26;
        POS_CURSOR();
        WRITE_DECIMAL(percent);
        S.ATTRIBUTE = S.ATTR_SAVE;

        // Only the columns added since the last cylinder are painted.
        const uint16_t width = static_cast<uint16_t>(3 * percent);
        S.B = static_cast<int16_t>(251 + bar);
        bar = width;
        if (width > 0) {
            S.D = static_cast<int16_t>(250 + width);
            for (; S.B <= S.D; S.B = static_cast<int16_t>(S.B + 1))
                for (S.A = 225; S.A <= 239; S.A = static_cast<int16_t>(S.A + 1))
                    bios::write_pixel(S.PERC_FORE_ATTR, 0, static_cast<uint16_t>(S.B), static_cast<uint16_t>(S.A));
        }
        if (S.CUR_TRACK == S.END_TRACK) break;
        ++S.CUR_TRACK;
    }

    table = dos::get_interrupt_vector(0x1E);
    mem::write8({table.segment, static_cast<uint16_t>(table.offset + 7)}, saved_gap);
    mem::write8({table.segment, static_cast<uint16_t>(table.offset + 4)}, saved_sectors);
    UPDATE_BOOT();
    FAT_ROOT();
}

void FMT_TRACK() {
    for (uint8_t head = 0; head <= 1; ++head) {
        S.RETRY_CNT = 3;
        for (int i = 0; i < S.CUR_SECT; ++i) {
            ADR_FIELD[4 * i] = S.CUR_TRACK;
            ADR_FIELD[4 * i + 1] = head;
        }
        for (;;) {
            const BiosStatus r = bios::format_track(S.CUR_SECT, S.CUR_TRACK, head, S.CUR_DISK, ADR_FIELD);
            if (!r.carry) {
                CLEAR_WAIT_NOTICE();
                break;
            }
            DO_ERROR(r.ah);
            // Write-protected or not ready: the user must act; not counted.
            if (S.RECOVERABLE == 0xFF) {
                SHOW_WAIT_NOTICE(r.ah);
                continue;
            }
            CLEAR_WAIT_NOTICE();
            bios::reset_disk_system(S.CUR_DISK);
            // The count stops at FFh: wrapped to 0, it would tell a
            // diskette of 256 failures as one without errors.
            if (S.RETRY_TOTAL != 0xFF) ++S.RETRY_TOTAL;
            if (--S.RETRY_CNT != 0) continue;
            S.BAD_SPOT_FLAG = 0xFF;
            return;  // a failed head 0 leaves head 1 of the cylinder unformatted
        }
    }
}

void DO_ERROR(uint8_t status) {
    S.RECOVERABLE = 0;
    bios::reset_disk_system(S.CUR_DISK);
    if (status == WRITE_PROTECTED || status == NOT_READY) S.RECOVERABLE = 0xFF;
}

void UPDATE_BOOT() {
    const dos::Version version = dos::get_version();
    WRITE_SYSTEM_NAME(version.major, version.minor);
    const uint8_t* record = BPB_RECORDS[RECORD_OF_X[S.X]];
    for (int i = 0; i < 11; ++i) BOOT_SECTOR[BPB_OFFSETS[i]] = record[i];
    bios::write_sectors(1, 0, 1, 0, S.CUR_DISK, BOOT_SECTOR);
    if (S.X == 5) S.X = 3;
    if (S.X == 4) S.X = 2;
}

void FAT_ROOT() {
    const FatLayout& layout = FAT_LAYOUTS[S.X == 0 || S.X == 1 || S.X == 3 ? S.X : 2];
    // Sector n (from the boot sector, 0) of cylinder 0 is on head n / spt.
    auto write = [&](unsigned n) {
        bios::write_sectors(1, 0, static_cast<uint8_t>(n % layout.sectors_per_track + 1),
                            static_cast<uint8_t>(n / layout.sectors_per_track), S.CUR_DISK, S.FAT_BUFFER);
    };
    const unsigned first_fat = 1, second_fat = 1U + layout.fat_sectors;
    const unsigned root = second_fat + layout.fat_sectors;
    S.FAT_BUFFER[0] = layout.media;
    S.FAT_BUFFER[1] = 0xFF;
    S.FAT_BUFFER[2] = 0xFF;
    S.FAT_BUFFER[3] = 0x00;
    write(first_fat);
    write(second_fat);
    S.FAT_BUFFER[0] = S.FAT_BUFFER[1] = S.FAT_BUFFER[2] = S.FAT_BUFFER[3] = 0;
    for (unsigned n = first_fat + 1; n < second_fat; ++n) write(n);
    for (unsigned n = second_fat + 1; n < root; ++n) write(n);
    for (unsigned n = root; n < root + layout.root_sectors; ++n) write(n);
}

namespace {
const char LABEL_PROMPT[] = "Enter Volume Label ( 11 Characters )";
constexpr uint16_t LABEL_ATTRIBUTE = 0x08;
}  // namespace

void VOLUME_LABEL() {
    S.ATTR_SAVE = S.ATTRIBUTE;
    S.ATTRIBUTE = S.OPTION_ATTR;
    WRITE_AT(26, 17, LABEL_PROMPT);
    S.SCREEN_Y = 26;
    S.SCREEN_X = 54;
    POS_CURSOR();
    S.STRING_TO = &S.KEY_IN[sizeof S.KEY_IN - 2];
    STR_NULL(S.KEY_IN);  // all 80 bytes
    S.KEY_IN[0] = 12;    // at most 11 characters
    S.KEY_IN[1] = 0;
    READ_STRING(S.KEY_IN);
    WRITE_BLANKS(26, 17, 51);

    // No label for an empty line, nor for one ended by an extended key.
    const uint8_t count = S.KEY_IN[1] == 0xFF ? 0 : S.KEY_IN[1] > 11 ? 11 : S.KEY_IN[1];
    if (count != 0) {
        // Drive, ":\", the first 8 characters, then "." and the rest: DOS
        // makes the 11 characters of the label of that 8.3 name.
        S.STRING_TO = reinterpret_cast<uint8_t*>(&S.LABEL_PATH[sizeof S.LABEL_PATH - 2]);
        STR_NULL(reinterpret_cast<uint8_t*>(S.LABEL_PATH));
        int at = 0;
        S.LABEL_PATH[at++] = S.CUR_DISK == 0 ? 'A' : 'B';
        S.LABEL_PATH[at++] = ':';
        S.LABEL_PATH[at++] = '\\';
        for (int i = 0; i < count; ++i) {
            if (i == 8) S.LABEL_PATH[at++] = '.';
            S.LABEL_PATH[at++] = static_cast<char>(S.KEY_IN[2 + i]);
        }
        // DOS's refusal (a character it does not take in a name, a diskette
        // it cannot write) leaves no label, and no message.
        const DosReturn label = dos::create_file(S.LABEL_PATH, LABEL_ATTRIBUTE);
        if (!label.carry) dos::close_file(label.ax);
    }
    S.ATTRIBUTE = S.ATTR_SAVE;
}

}  // namespace vellidor
