// The image codecs on a whole 1.44 MB diskette: an HFE file (every track's
// MFM cells), one cylinder of it, one track laid down over the one before
// it (what a track format writes through), and an IMD file, each written
// and read; then a whole 1.44 MB format as the drive makes it (160 tracks,
// then the 33 sectors of boot sector, FATs and root) into a new raw, IMD and
// HFE file, written through call by call.
//
//   build/bench_media_codecs   (a build without sanitizers)
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "platform/media/images/hfe.hpp"
#include "platform/media/images/imd.hpp"
#include "platform/media/images/mfm.hpp"
#include "platform/media/open_diskette.hpp"

namespace {

using namespace pc::media;

DisketteTracks diskette_1440k() {
    DisketteTracks disk;
    disk.cylinders = 80;
    disk.tracks.resize(160);
    for (unsigned c = 0; c < 80; ++c)
        for (unsigned h = 0; h < 2; ++h) {
            Track& t = disk.at(c, h);
            t.formatted = true;
            for (uint8_t r = 1; r <= 18; ++r) {
                Sector s;
                s.id = {uint8_t(c), uint8_t(h), r, 2};
                s.data.assign(512, uint8_t(c * 3 + h + r));
                t.sectors.push_back(std::move(s));
            }
        }
    return disk;
}

void BM_HfeWrite(benchmark::State& state) {
    const DisketteTracks disk = diskette_1440k();
    for (auto _ : state) benchmark::DoNotOptimize(write_hfe(disk));
}
BENCHMARK(BM_HfeWrite)->Unit(benchmark::kMillisecond);

void BM_HfeCylinder(benchmark::State& state) {
    const DisketteTracks disk = diskette_1440k();
    const HfeLayout layout = hfe_layout(disk);
    std::vector<uint8_t> out(layout.cylinder_bytes());
    for (auto _ : state) {
        encode_hfe_cylinder(disk, layout, 40, out);
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(BM_HfeCylinder)->Unit(benchmark::kMicrosecond);

// One side laid down over the track the codec laid down before it, as a
// format writes its next track through: only the IDs differ. Each round
// lays two tracks down, one over the other and back.
void BM_HfeTrackOverLast(benchmark::State& state) {
    const DisketteTracks disk = diskette_1440k();
    DisketteTracks same_data = disk;
    for (Sector& s : same_data.at(40, 1).sectors) s.data = same_data.at(40, 0).sectors[size_t(s.id.sector - 1)].data;
    const Track &a = same_data.at(40, 0), &b = same_data.at(40, 1);
    std::vector<uint8_t> side(cell_bytes_per_revolution(500, 300));
    encode_mfm_track(a, 1, side);
    for (auto _ : state) {
        reencode_mfm_track(b, a, 1, side);
        reencode_mfm_track(a, b, 1, side);
        benchmark::DoNotOptimize(side.data());
    }
}
BENCHMARK(BM_HfeTrackOverLast)->Unit(benchmark::kMicrosecond);

void BM_HfeRead(benchmark::State& state) {
    const std::vector<uint8_t> file = write_hfe(diskette_1440k());
    for (auto _ : state) benchmark::DoNotOptimize(read_hfe(file));
}
BENCHMARK(BM_HfeRead)->Unit(benchmark::kMillisecond);

void BM_ImdWrite(benchmark::State& state) {
    const DisketteTracks disk = diskette_1440k();
    for (auto _ : state) benchmark::DoNotOptimize(write_imd(disk));
}
BENCHMARK(BM_ImdWrite)->Unit(benchmark::kMillisecond);

void BM_ImdRead(benchmark::State& state) {
    const std::vector<uint8_t> file = write_imd(diskette_1440k());
    for (auto _ : state) benchmark::DoNotOptimize(read_imd(file));
}
BENCHMARK(BM_ImdRead)->Unit(benchmark::kMillisecond);

// The file in the system's temporary directory, removed before each format.
void BM_FormatInto(benchmark::State& state, const char* extension) {
    const std::filesystem::path file =
        std::filesystem::temp_directory_path() / ("bench-format-" + std::to_string(::getpid()) + extension);
    const pc::TrackFormat format{DataRate::k500, 300, 0x6C, 0xF6, &pc::geometry_1440k};
    const std::vector<uint8_t> sector(512, 0x5A);
    for (auto _ : state) {
        state.PauseTiming();
        std::filesystem::remove(file);
        state.ResumeTiming();
        auto d = pc::open_diskette(file.string());
        for (uint8_t c = 0; c < 80; ++c)
            for (uint8_t h = 0; h < 2; ++h) {
                std::vector<pc::SectorId> ids;
                for (uint8_t r = 1; r <= 18; ++r) ids.push_back({c, h, r, 2});
                if (d->format_track({c, h}, format, ids) != pc::DiskStatus::ok) state.SkipWithError("format failed");
            }
        for (unsigned lba = 0; lba < 33; ++lba) {
            const uint8_t c = uint8_t(lba / 36), h = uint8_t(lba / 18 % 2), r = uint8_t(lba % 18 + 1);
            if (d->write_sector({c, h}, DataRate::k500, {c, h, r, 2}, sector) != pc::DiskStatus::ok)
                state.SkipWithError("write failed");
        }
    }
    std::filesystem::remove(file);
}
BENCHMARK_CAPTURE(BM_FormatInto, raw, ".img")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_FormatInto, imd, ".imd")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_FormatInto, hfe, ".hfe")->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
