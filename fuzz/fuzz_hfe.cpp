// libFuzzer target for the HFE reader: any input is read as a diskette or
// refused with a MediaError, in bounded time and memory; a diskette read is
// whole, and the HFE we write of it decodes to the same tracks.
#include <cstdint>

#include "fuzz/media_checks.hpp"
#include "platform/media/hfe.hpp"
#include "platform/media/media_error.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace pc::media;
    DisketteTracks disk;
    try {
        disk = read_hfe({data, size});
    } catch (const pc::MediaError&) {
        return 0;
    }
    fuzz_media::check_whole(disk);
    std::vector<uint8_t> again;
    try {
        again = write_hfe(disk);  // refuses what our layout cannot hold, such as sectors packed tighter
    } catch (const pc::MediaError&) {
        return 0;
    }
    fuzz_media::check_same_sectors(disk, read_hfe(again));
    return 0;
}
