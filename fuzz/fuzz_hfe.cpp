// libFuzzer target for the HFE reader: any input is read as a diskette or
// refused with a MediaError, in bounded time and memory; a diskette read is
// whole, and the HFE we write of it (where our layout can hold it: not
// sectors packed tighter than a uPD765 formats them) decodes to the same
// tracks. Each track read, laid down over the cells of the one before it,
// is also that track laid down anew.
#include <vector>

#include "fuzz/media_checks.hpp"
#include "platform/media/images/hfe.hpp"
#include "platform/media/images/mfm.hpp"

namespace {

void check_laid_over(const pc::media::DisketteTracks& disk) {
    std::vector<uint8_t> over(pc::media::cell_bytes_per_revolution(500, 300)), anew(over.size());
    const pc::media::Track* before = nullptr;
    for (const pc::media::Track& t : disk.tracks) {
        if (!t.formatted || t.encoding != pc::media::Encoding::mfm) continue;
        if (before) {
            pc::media::encode_mfm_track(*before, 1, over);
            pc::media::reencode_mfm_track(t, *before, 1, over);
            pc::media::encode_mfm_track(t, 1, anew);
            fuzz_media::check(over == anew);
        }
        before = &t;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return fuzz_media::read_write_read(
        {data, size},
        [](std::span<const uint8_t> file) {
            pc::media::DisketteTracks disk = pc::media::read_hfe(file);
            check_laid_over(disk);
            return disk;
        },
        [](const pc::media::DisketteTracks& disk) { return pc::media::write_hfe(disk); });
}
