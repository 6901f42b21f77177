// Writes an IMD file with libdsk, formatting each track with the sector
// numbers in an interleaved order and writing the sectors of a raw image
// into it: an IMD made by another tool, with a sector map ImageDisk's own
// dskform cannot make.
//
// libdsk_imd RAW OUT CYLINDERS SECTORS INTERLEAVE
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <libdsk.h>  // needs size_t declared before it

int main(int argc, char** argv) {
    if (argc != 6) {
        std::fprintf(stderr, "usage: libdsk_imd RAW OUT CYLINDERS SECTORS INTERLEAVE\n");
        return 2;
    }
    const unsigned cylinders = unsigned(std::atoi(argv[3])), sectors = unsigned(std::atoi(argv[4]));
    const unsigned interleave = unsigned(std::atoi(argv[5]));
    std::FILE* in = std::fopen(argv[1], "rb");
    if (!in) return 1;
    std::vector<unsigned char> raw(size_t(cylinders) * 2 * sectors * 512);
    const size_t got = std::fread(raw.data(), 1, raw.size(), in);
    std::fclose(in);
    if (got != raw.size()) return 1;

    DSK_PDRIVER drive = nullptr;
    if (dsk_creat(&drive, argv[2], "imd", nullptr) != DSK_ERR_OK) return 1;
    DSK_GEOMETRY geometry{};
    geometry.dg_sidedness = SIDES_ALT;
    geometry.dg_cylinders = cylinders;
    geometry.dg_heads = 2;
    geometry.dg_sectors = sectors;
    geometry.dg_secbase = 1;
    geometry.dg_secsize = 512;
    geometry.dg_datarate = sectors > 10 ? RATE_HD : RATE_DD;
    geometry.dg_rwgap = 0x1B;
    geometry.dg_fmtgap = 0x50;
    geometry.dg_fm = RECMODE_MFM;
    // Physical slot -> sector number, stepping `interleave` slots each time.
    std::vector<unsigned> order(sectors, 0);
    unsigned slot = 0;
    for (unsigned r = 1; r <= sectors; ++r) {
        while (order[slot]) slot = (slot + 1) % sectors;
        order[slot] = r;
        slot = (slot + interleave) % sectors;
    }
    for (unsigned c = 0; c < cylinders; ++c)
        for (unsigned h = 0; h < 2; ++h) {
            std::vector<DSK_FORMAT> ids(sectors);
            for (unsigned i = 0; i < sectors; ++i) ids[i] = {c, h, order[i], 512};
            if (dsk_pformat(drive, &geometry, c, h, ids.data(), 0xF6) != DSK_ERR_OK) return 1;
            for (unsigned r = 1; r <= sectors; ++r)
                if (dsk_pwrite(drive, &geometry, &raw[((size_t(c) * 2 + h) * sectors + r - 1) * 512], c, h, r) !=
                    DSK_ERR_OK)
                    return 1;
        }
    return dsk_close(&drive) == DSK_ERR_OK ? 0 : 1;
}
