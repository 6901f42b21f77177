// libFuzzer target for the write-through of diskette image files: the input
// picks a file format (raw, IMD or HFE) and a sequence of calls on a
// diskette over a file of that format, as the drive makes them: tracks
// formatted in any of the PC layouts (or with other sector counts, sizes,
// first sector numbers, fill bytes, double-stepped), sectors written, the
// whole diskette replaced (sector statuses changed, another layout), the
// diskette put in again, and calls the host refuses part of the way (a file
// size limit). After each call the file, read again, holds what the
// diskette holds (where the format keeps it all; an IMD file every track
// it can hold), and a call that failed left both as they were.
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/base/errors.hpp"
#include "platform/media/geometry.hpp"
#include "platform/media/images/image_diskette.hpp"
#include "platform/media/images/imd.hpp"
#include "platform/media/open_diskette.hpp"

namespace {

namespace fs = std::filesystem;
using namespace pc;

void check(bool holds) {
    if (!holds) __builtin_trap();
}

// The bytes of the input, one at a time; zeros once it is used up.
class Input {
public:
    Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    uint8_t next() { return at_ < size_ ? data_[at_++] : 0; }
    bool more() const { return at_ < size_; }

private:
    const uint8_t* data_;
    size_t size_, at_ = 0;
};

// A directory of this process's own, in memory where there is one, removed
// when the process ends (the removal is registered once the name is made,
// so that it runs while the name is still there).
const fs::path& work_directory() {
    static const fs::path dir = [] {
        std::string name = std::string(fs::is_directory("/dev/shm") ? "/dev/shm" : "/tmp") + "/vellidor-fuzz-store-XXXXXX";
        if (!::mkdtemp(name.data())) std::abort();
        return fs::path(name);
    }();
    static const bool removed_at_exit = std::atexit([] { fs::remove_all(work_directory()); }) == 0;
    (void)removed_at_exit;
    return dir;
}

const media::Track unformatted{};

const media::Track& track_of(const media::DisketteTracks& d, unsigned c, unsigned h) {
    return c < d.cylinders && h < d.heads ? d.at(c, h) : unformatted;
}

bool same_track(const media::Track& a, const media::Track& b) {
    if (a.formatted != b.formatted) return false;
    if (!a.formatted) return true;
    if (a.rate != b.rate || a.encoding != b.encoding || a.sectors.size() != b.sectors.size()) return false;
    for (size_t i = 0; i < a.sectors.size(); ++i)
        if (a.sectors[i].id != b.sectors[i].id || a.sectors[i].status != b.sectors[i].status ||
            a.sectors[i].data != b.sectors[i].data)
            return false;
    return true;
}

// The file at `path` read again holds `model`: every track where the
// format keeps the whole diskette; where it does not, an IMD file each
// track it can hold, and leaves out the others.
void check_file(const std::string& path, const ImageDiskette& diskette) {
    const media::DisketteTracks& model = diskette.tracks();
    if (!fs::exists(path)) {
        for (const media::Track& t : model.tracks) check(!t.formatted);  // still blank: no file made
        return;
    }
    std::unique_ptr<Diskette> again = open_diskette(path);
    const media::DisketteTracks& file = dynamic_cast<const ImageDiskette&>(*again).tracks();
    const bool whole = diskette.image_format().shortfall(model).empty();
    const bool imd = path.ends_with(".imd");
    if (!whole && !imd) return;
    for (unsigned c = 0; c < unsigned(Diskette::max_cylinders); ++c)
        for (unsigned h = 0; h < 2; ++h) {
            const media::Track &want = track_of(model, c, h), &got = track_of(file, c, h);
            if (whole || media::imd_cannot_hold(want).empty()) check(same_track(want, got));
            else check(!got.formatted);
        }
}

// Lets the next call write the file only up to `bytes`, as a full disk or
// a quota would (the writes past it fail with EFBIG); 0: no limit.
void limit_file_size(uint64_t bytes) {
    const rlimit limit{bytes ? rlim_t(bytes) : RLIM_INFINITY, RLIM_INFINITY};
    ::setrlimit(RLIMIT_FSIZE, &limit);
}

media::DataRate rate_of(uint8_t byte) {
    using enum media::DataRate;
    const media::DataRate rates[] = {k250, k300, k500, k1000};
    return rates[byte % 4];
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool quiet = [] { return std::signal(SIGXFSZ, SIG_IGN) != SIG_ERR; }();
    check(quiet);
    Input in(data, size);
    const char* endings[] = {".img", ".imd", ".hfe"};
    const std::string path = (work_directory() / (std::string("d") + endings[in.next() % 3])).string();
    fs::remove(path);

    std::unique_ptr<Diskette> diskette = open_diskette(path);
    auto image = [&]() -> ImageDiskette& { return dynamic_cast<ImageDiskette&>(*diskette); };
    std::vector<SectorId> ids;
    std::vector<uint8_t> bytes;
    for (int call = 0; call < 48 && in.more(); ++call) {
        const uint8_t op = in.next();
        const bool limited = op & 0x80;
        if (limited) limit_file_size(fs::exists(path) ? fs::file_size(path) + uint64_t(in.next()) * 64 + 1 : 1);
        // What the diskette held before the call the host may refuse.
        media::DisketteTracks before = limited ? image().tracks() : media::DisketteTracks{};
        DiskStatus status = DiskStatus::ok;
        switch (op & 0x07) {
        case 0:
        case 1: {  // a track formatted
            const Geometry& g = geometries[in.next() % geometries.size()];
            const uint8_t c = uint8_t(in.next() % Diskette::max_cylinders), h = in.next() & 1, how = in.next();
            const unsigned count = how & 0x80 ? how % 40 : g.sectors_per_track;
            const uint8_t first = how & 0x40 ? in.next() : 1, size_code = how & 0x20 ? in.next() % 4 : 2;
            ids.clear();
            for (unsigned r = 0; r < count; ++r) ids.push_back({c, h, uint8_t(first + r), size_code});
            TrackFormat format{g.rate, g.rpm, g.format_gap, in.next(), &g};
            if (how & 0x10) format.rate = rate_of(in.next());
            if ((how & 0x0F) == 0x0F && g.cylinders == 40) format.double_step_reach = 40;
            status = diskette->format_track({c, h}, format, ids);
            break;
        }
        case 2: {  // the whole diskette formatted in one layout
            const Geometry& g = geometries[in.next() % geometries.size()];
            const TrackFormat format{g.rate, g.rpm, g.format_gap, in.next(), &g};
            for (uint8_t c = 0; c < g.cylinders && status == DiskStatus::ok; ++c)
                for (uint8_t h = 0; h < g.heads && status == DiskStatus::ok; ++h) {
                    ids.clear();
                    for (uint8_t r = 1; r <= g.sectors_per_track; ++r) ids.push_back({c, h, r, 2});
                    if (limited) before = image().tracks();
                    status = diskette->format_track({c, h}, format, ids);
                }
            break;
        }
        case 3:
        case 4: {  // a sector written, one the track holds or not
            const uint8_t c = uint8_t(in.next() % Diskette::max_cylinders), h = in.next() & 1, pick = in.next();
            const media::Track& t = track_of(image().tracks(), c, h);
            SectorId id{c, h, uint8_t(pick % 40), 2};
            if (!t.sectors.empty() && !(pick & 0x80)) id = t.sectors[pick % t.sectors.size()].id;
            bytes.resize(id.size_bytes());
            const uint8_t seed = in.next(), step = in.next();
            for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(seed + i * step);
            status = diskette->write_sector({c, h}, t.formatted ? t.rate : rate_of(pick), id, bytes);
            break;
        }
        case 5: {  // the whole diskette replaced: statuses changed, or another layout
            media::DisketteTracks next = image().tracks();
            const uint8_t how = in.next();
            if (how & 0x80) {
                const Geometry& g = geometries[how % geometries.size()];
                bytes.assign(g.size_bytes(), in.next());
                next = standard_tracks(g, bytes);
            }
            for (int n = in.next() % 4; n > 0; --n) {
                if (next.tracks.empty()) break;
                media::Track& t = next.tracks[in.next() % next.tracks.size()];
                if (t.sectors.empty()) continue;
                media::Sector& s = t.sectors[in.next() % t.sectors.size()];
                s.status = media::SectorStatus(in.next() % 5);
                if (s.status == media::SectorStatus::no_data) s.data.clear();
                else s.data.assign(s.id.size_bytes(), in.next());
            }
            status = image().replace_tracks(std::move(next));
            break;
        }
        default:  // the diskette taken out and put in again
            if (limited) limit_file_size(0);
            diskette.reset();
            diskette = open_diskette(path);
            check_file(path, image());
            continue;
        }
        if (limited) limit_file_size(0);
        if (status == DiskStatus::controller_failure) {
            // The host refused the write: the diskette and the file are as
            // they were, and the diskette takes no more writes until it is
            // put in again.
            check(limited);
            const media::DisketteTracks& now = image().tracks();
            for (unsigned c = 0; c < unsigned(Diskette::max_cylinders); ++c)
                for (unsigned h = 0; h < 2; ++h) check(same_track(track_of(before, c, h), track_of(now, c, h)));
            check_file(path, image());
            diskette.reset();
            diskette = open_diskette(path);
        }
        check_file(path, image());
    }
    return 0;
}
