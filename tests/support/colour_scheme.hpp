// The colour scheme as the settings file keeps it: its 21 bytes in the
// file's order, their defaults, and the scheme in the program's state read
// in that order. Worked out from the file's layout, not taken from the
// program, so that the settings tests and the fuzz target check it.
#pragma once
#include <cstdint>
#include <string>

#include "main/program.hpp"

namespace testing_support {

inline uint8_t* const SCHEME_FILE_ORDER[21] = {
    &vellidor::S.BACK_ATTR,      &vellidor::S.QC_ATTR,       &vellidor::S.PROG_ATTR,
    &vellidor::S.BOX_1_ATTR,     &vellidor::S.PIXEL_ATTR,    &vellidor::S.AVAIL_ATTR,
    &vellidor::S.DRIVE_ATTR,     &vellidor::S.PERC_ATTR,     &vellidor::S.PERC_NUM_ATTR,
    &vellidor::S.PERC_BACK_ATTR, &vellidor::S.PERC_FORE_ATTR, &vellidor::S.BOX_2_ATTR,
    &vellidor::S.DISK_SEL_ATTR,  &vellidor::S.DRV_DES_ATTR,  &vellidor::S.DRV_CODE_ATTR,
    &vellidor::S.SEL_01_ATTR,    &vellidor::S.SEL_23_ATTR,   &vellidor::S.SEL_45_ATTR,
    &vellidor::S.STATUS_ATTR,    &vellidor::S.OPTION_ATTR,   &vellidor::S.RESERVED_ATTR,
};

inline const std::string SCHEME_DEFAULTS(
    "\x00\x0C\x0F\x0C\x0B\x0E\x0E\x0B\x0F\x03\x0F\x0C\x0E\x0E\x0F\x0F\x0E\x0D\x0E\x0F\x03", 21);

// The scheme the program holds, in the file's order.
inline std::string scheme_in_memory() {
    std::string bytes;
    for (uint8_t* b : SCHEME_FILE_ORDER) bytes += char(*b);
    return bytes;
}

}  // namespace testing_support
