// libFuzzer target for the IMD reader: any input is read as a diskette or
// refused with a MediaError, in bounded time and memory; a diskette read is
// whole, and the IMD we write of it reads back to the same tracks.
#include <cstdint>

#include "fuzz/media_checks.hpp"
#include "platform/media/imd.hpp"
#include "platform/media/media_error.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace pc::media;
    DisketteTracks disk;
    try {
        disk = read_imd({data, size});
    } catch (const pc::MediaError&) {
        return 0;
    }
    fuzz_media::check_whole(disk);
    std::vector<uint8_t> again;
    try {
        again = write_imd(disk);  // refuses what IMD cannot hold: a track of mixed sizes from an FFh table
    } catch (const pc::MediaError&) {
        return 0;
    }
    fuzz_media::check_same_sectors(disk, read_imd(again));
    return 0;
}
