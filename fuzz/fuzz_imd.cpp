// libFuzzer target for the IMD reader: any input is read as a diskette or
// refused with a MediaError, in bounded time and memory; a diskette read is
// whole, and the IMD we write of it (where IMD can hold it: not a track of
// mixed sizes from a size table) reads back to the same tracks.
#include "fuzz/media_checks.hpp"
#include "platform/media/images/imd.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return fuzz_media::read_write_read(
        {data, size}, [](std::span<const uint8_t> file) { return pc::media::read_imd(file); },
        [](const pc::media::DisketteTracks& disk) { return pc::media::write_imd(disk); });
}
