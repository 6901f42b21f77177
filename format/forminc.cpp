// FORMINC: diskette formatting. The six selections with their geometry,
// drive choice and messages; the insertion check, the track format, the boot
// sector, FATs and root directory, and the volume label.
#include "main/program.hpp"
#include "platform/services.hpp"

namespace vellidor {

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

// The insertion check, the track format and the volume label are not built
// yet: the cycle runs through them without touching a diskette.
void INSERT_DISK() {}
void FMT_AT_TRK() {}
void VOLUME_LABEL() {}

}  // namespace vellidor
