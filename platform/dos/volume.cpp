#include "platform/dos/volume.hpp"

namespace pc {

DosTimestamp dos_timestamp(std::time_t t) {
    std::tm local{};
    if (!::localtime_r(&t, &local)) return {};
    const int year = local.tm_year + 1900;
    if (year < 1980) return {};
    if (year > 2107) return {uint16_t((23 << 11) | (59 << 5) | 29), uint16_t((127 << 9) | (12 << 5) | 31)};
    return {uint16_t((local.tm_hour << 11) | (local.tm_min << 5) | (local.tm_sec / 2)),
            uint16_t(((year - 1980) << 9) | ((local.tm_mon + 1) << 5) | local.tm_mday)};
}

}  // namespace pc
