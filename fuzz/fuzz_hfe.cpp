// libFuzzer target for the HFE reader: any input is read as a diskette or
// refused with a MediaError, in bounded time and memory; a diskette read is
// whole, and the HFE we write of it (where our layout can hold it: not
// sectors packed tighter than a uPD765 formats them) decodes to the same
// tracks.
#include "fuzz/media_checks.hpp"
#include "platform/media/hfe.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return fuzz_media::read_write_read(
        {data, size}, [](std::span<const uint8_t> file) { return pc::media::read_hfe(file); },
        [](const pc::media::DisketteTracks& disk) { return pc::media::write_hfe(disk); });
}
