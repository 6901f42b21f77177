// FORMCLR: the colour scheme, its defaults and its two forms (stored form
// for drawing and the settings file, editing form for the colour editor).
#include "main/program.hpp"
#include "platform/services.hpp"

namespace vellidor {

void DEFAULT_COLORS() {
    S.BACK_ATTR = 0x00;
    S.QC_ATTR = 0x0C;
    S.PROG_ATTR = 0x0F;
    S.AVAIL_ATTR = 0x0E;
    S.DRIVE_ATTR = 0x0E;
    S.PERC_ATTR = 0x0B;
    S.PERC_BACK_ATTR = 0x03;
    S.PERC_FORE_ATTR = 0x0F;
    S.PERC_NUM_ATTR = 0x0F;
    S.DISK_SEL_ATTR = 0x0E;
    S.DRV_DES_ATTR = 0x0E;
    S.SEL_01_ATTR = 0x0F;
    S.SEL_23_ATTR = 0x0E;
    S.SEL_45_ATTR = 0x0D;
    S.STATUS_ATTR = 0x0E;
    S.OPTION_ATTR = 0x0F;
    S.RESERVED_ATTR = 0x03;
    S.BOX_1_ATTR = 0x0C;
    S.BOX_2_ATTR = 0x0C;
    S.BORDER_ATTR = 0x07;
    S.DRV_CODE_ATTR = 0x0F;
    S.PIXEL_ATTR = 0x0B;
    S.BOX_ATTR = 0x00;
}

namespace {
// The fifteen text attributes, in the order the conversions treat them.
uint8_t* const TEXT_ATTRIBUTES[] = {
    &S.QC_ATTR,      &S.PROG_ATTR,     &S.AVAIL_ATTR,    &S.DRIVE_ATTR,  &S.PERC_ATTR,
    &S.PERC_NUM_ATTR, &S.DISK_SEL_ATTR, &S.DRV_DES_ATTR, &S.DRV_CODE_ATTR, &S.SEL_01_ATTR,
    &S.SEL_23_ATTR,  &S.SEL_45_ATTR,   &S.STATUS_ATTR,   &S.OPTION_ATTR, &S.RESERVED_ATTR,
};
}  // namespace

void SET_ATTRIBUTES() {
    for (uint8_t* attribute : TEXT_ATTRIBUTES)
        *attribute = static_cast<uint8_t>(*attribute - S.BACK_SAVE);
}

void STORED_ATTRIBUTES() {
    S.BACK_ATTR = static_cast<uint8_t>(S.BACK_ATTR * 16);
    for (uint8_t* attribute : TEXT_ATTRIBUTES)
        *attribute = static_cast<uint8_t>(*attribute + S.BACK_ATTR);
}

// The colour editor. Not built yet: it returns as an editor left with Esc
// does, and the main screen is drawn again as it was.
void CHANGE_COLORS() { S.CHANGE = 0; }

// Loads the scheme from the settings file. Not built yet: the defaults stay.
void GET_CUSTOM_COLORS() {}

}  // namespace vellidor
