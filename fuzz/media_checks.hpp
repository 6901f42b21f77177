// What the fuzz targets of the image readers check of a diskette read from
// an image: the model is whole, and writing it and reading it back gives the
// same tracks. Any breach traps, for libFuzzer to keep the input.
#pragma once
#include <cstdint>
#include <span>
#include <vector>

#include "platform/base/errors.hpp"
#include "platform/media/images/mfm.hpp"

namespace fuzz_media {

inline void check(bool holds) {
    if (!holds) __builtin_trap();
}

inline void check_whole(const pc::media::DisketteTracks& disk) {
    check(disk.tracks.size() == size_t(disk.cylinders) * disk.heads);
    for (const auto& t : disk.tracks)
        for (const auto& s : t.sectors)
            check(s.data.size() == pc::media::data_bytes(s));
}

inline void check_same_sectors(const pc::media::DisketteTracks& a, const pc::media::DisketteTracks& b) {
    check(a.cylinders == b.cylinders && a.heads == b.heads && a.rpm == b.rpm);
    for (size_t i = 0; i < a.tracks.size(); ++i) {
        const auto &x = a.tracks[i], &y = b.tracks[i];
        check(x.formatted == y.formatted);
        if (!x.formatted) continue;
        check(x.rate == y.rate && x.encoding == y.encoding && x.sectors.size() == y.sectors.size());
        for (size_t j = 0; j < x.sectors.size(); ++j)
            check(x.sectors[j].id == y.sectors[j].id && x.sectors[j].status == y.sectors[j].status &&
                  x.sectors[j].data == y.sectors[j].data);
    }
}

// Reads `input` as a diskette; when that succeeds, checks it, writes it
// (where the format can hold it) and checks that it reads back the same.
template <class Read, class Write>
int read_write_read(std::span<const uint8_t> input, Read read, Write write) {
    pc::media::DisketteTracks disk;
    try {
        disk = read(input);
    } catch (const pc::MediaError&) {
        return 0;
    }
    check_whole(disk);
    std::vector<uint8_t> again;
    try {
        again = write(disk);
    } catch (const pc::MediaError&) {
        return 0;
    }
    check_same_sectors(disk, read(again));
    return 0;
}

}  // namespace fuzz_media
