#include "platform/media/track.hpp"

namespace pc::media {

static_assert(sizeof(UniformSectors::rows[0]) == SectorData::uniform_limit);

constexpr UniformSectors uniform_sectors = [] {
    UniformSectors table{};
    for (unsigned b = 0; b < 256; ++b)
        for (uint8_t& byte : table.rows[b]) byte = uint8_t(b);
    return table;
}();

}  // namespace pc::media
