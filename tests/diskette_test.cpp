// The media seam: one conformance suite over every implementation (memory,
// raw image files blank and formatted, write-protected), then what raw image
// files alone promise about their file.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <functional>
#include <random>

#include "platform/media/diskette.hpp"
#include "platform/media/media_error.hpp"
#include "platform/media/raw_image.hpp"
#include "tests/support/test_machine.hpp"

using namespace pc;
using testing_support::read_byte_vector;
using testing_support::TempDir;
using testing_support::write_byte_vector;

namespace {

// Byte `i` of the sector at LBA `lba` in the pattern images below.
uint8_t pattern(uint32_t lba, size_t i) { return uint8_t(lba * 7 + i * 13 + 1); }

std::vector<uint8_t> pattern_image(const Geometry& g) {
    std::vector<uint8_t> bytes(g.size_bytes());
    for (size_t at = 0; at < bytes.size(); ++at) bytes[at] = pattern(uint32_t(at / 512), at % 512);
    return bytes;
}

std::vector<SectorId> standard_ids(uint8_t cylinder, uint8_t head, uint8_t sectors) {
    std::vector<SectorId> ids;
    for (uint8_t r = 1; r <= sectors; ++r) ids.push_back({cylinder, head, r, 2});
    return ids;
}

std::vector<uint8_t> random_sector(std::mt19937& rng) {
    std::vector<uint8_t> data(512);
    for (auto& b : data) b = uint8_t(rng());
    return data;
}

// Every implementation gives a blank diskette and one formatted as 1.44 MB
// holding pattern_image, and says whether it takes writes.
struct MemoryMedia {
    static constexpr bool writable = true;
    static std::unique_ptr<Diskette> blank(const TempDir&) { return std::make_unique<MemoryDiskette>(); }
    static std::unique_ptr<Diskette> formatted(const TempDir&) {
        return std::make_unique<MemoryDiskette>(geometry_1440k, pattern_image(geometry_1440k));
    }
};
struct RawImageMedia {
    static constexpr bool writable = true;
    static std::unique_ptr<Diskette> blank(const TempDir& dir) { return RawImage::open((dir / "blank.img").string()); }
    static std::unique_ptr<Diskette> formatted(const TempDir& dir) {
        write_byte_vector(dir / "full.img", pattern_image(geometry_1440k));
        return RawImage::open((dir / "full.img").string());
    }
};
struct ProtectedMedia {
    static constexpr bool writable = false;
    static std::unique_ptr<Diskette> blank(const TempDir& dir) {
        return std::make_unique<WriteProtected>(MemoryMedia::blank(dir));
    }
    static std::unique_ptr<Diskette> formatted(const TempDir& dir) {
        return std::make_unique<WriteProtected>(MemoryMedia::formatted(dir));
    }
};

template <class Media>
class DisketteConformance : public ::testing::Test {
protected:
    TempDir dir;
    std::mt19937 rng{42};
};
using Implementations = ::testing::Types<MemoryMedia, RawImageMedia, ProtectedMedia>;
TYPED_TEST_SUITE(DisketteConformance, Implementations);

TYPED_TEST(DisketteConformance, BlankDisketteHasNoAddressMarks) {
    auto d = TypeParam::blank(this->dir);
    std::vector<uint8_t> data(512);
    EXPECT_EQ(d->read_sector({0, 0}, {0, 0, 1, 2}, data), DiskStatus::address_mark_not_found);
    EXPECT_EQ(d->verify_sector({79, 1}, {79, 1, 18, 2}), DiskStatus::address_mark_not_found);
    EXPECT_EQ(d->write_protected(), !TypeParam::writable);
}

TYPED_TEST(DisketteConformance, FormattedDiskettePresentsEverySectorInLbaOrder) {
    auto d = TypeParam::formatted(this->dir);
    std::vector<uint8_t> data(512);
    for (uint32_t lba : {0u, 1u, 17u, 18u, 35u, 36u, 1439u, 2879u}) {
        const uint8_t c = uint8_t(lba / 36), h = uint8_t(lba / 18 % 2), r = uint8_t(lba % 18 + 1);
        ASSERT_EQ(d->read_sector({c, h}, {c, h, r, 2}, data), DiskStatus::ok) << lba;
        EXPECT_EQ(data[0], pattern(lba, 0));
        EXPECT_EQ(data[511], pattern(lba, 511));
        EXPECT_EQ(d->verify_sector({c, h}, {c, h, r, 2}), DiskStatus::ok);
    }
    // Found by ID: no sector 19, none with a wrong cylinder, head or size in its ID.
    EXPECT_EQ(d->read_sector({0, 0}, {0, 0, 19, 2}, data), DiskStatus::sector_not_found);
    EXPECT_EQ(d->read_sector({3, 0}, {4, 0, 1, 2}, data), DiskStatus::sector_not_found);
    EXPECT_EQ(d->read_sector({3, 0}, {3, 1, 1, 2}, data), DiskStatus::sector_not_found);
    std::vector<uint8_t> big(1024);
    EXPECT_EQ(d->read_sector({3, 0}, {3, 0, 1, 3}, big), DiskStatus::sector_not_found);
}

TYPED_TEST(DisketteConformance, FormatLaysDownTheGivenIdsFilledWithTheFillByte) {
    auto d = TypeParam::formatted(this->dir);
    // Interleaved IDs, and a cylinder number in the IDs that is not the track's.
    std::vector<SectorId> ids;
    for (int r : {1, 6, 2, 7, 3, 8, 4, 9, 5}) ids.push_back({2, 1, uint8_t(r), 2});
    ids.push_back({0x41, 0, 0xF0, 2});
    const DiskStatus s = d->format_track({2, 1}, ids, 0xF6, nullptr);
    std::vector<uint8_t> data(512);
    if (!TypeParam::writable) {
        EXPECT_EQ(s, DiskStatus::write_protected);
        ASSERT_EQ(d->read_sector({2, 1}, {2, 1, 18, 2}, data), DiskStatus::ok);  // unchanged
        EXPECT_EQ(data[0], pattern(2 * 36 + 18 + 17, 0));
        return;
    }
    ASSERT_EQ(s, DiskStatus::ok);
    for (const SectorId& id : ids) {
        ASSERT_EQ(d->read_sector({2, 1}, id, data), DiskStatus::ok);
        EXPECT_EQ(data, std::vector<uint8_t>(512, 0xF6));
    }
    // The sectors 10 to 18 of the old format are gone with it; other tracks keep theirs.
    EXPECT_EQ(d->read_sector({2, 1}, {2, 1, 10, 2}, data), DiskStatus::sector_not_found);
    ASSERT_EQ(d->read_sector({2, 0}, {2, 0, 18, 2}, data), DiskStatus::ok);
    EXPECT_EQ(data[7], pattern(2 * 36 + 17, 7));
    // No IDs at all leave the track unformatted.
    ASSERT_EQ(d->format_track({2, 1}, {}, 0xF6, nullptr), DiskStatus::ok);
    EXPECT_EQ(d->read_sector({2, 1}, {2, 1, 1, 2}, data), DiskStatus::address_mark_not_found);
}

TYPED_TEST(DisketteConformance, WrittenSectorsReadBack) {
    auto d = TypeParam::formatted(this->dir);
    std::vector<std::vector<uint8_t>> written;
    const SectorId places[] = {{0, 0, 1, 2}, {0, 0, 18, 2}, {0, 1, 1, 2}, {40, 1, 9, 2}, {79, 1, 18, 2}};
    for (const SectorId& id : places) {
        written.push_back(random_sector(this->rng));
        const DiskStatus s = d->write_sector({id.cylinder, id.head}, id, written.back());
        EXPECT_EQ(s, TypeParam::writable ? DiskStatus::ok : DiskStatus::write_protected);
    }
    std::vector<uint8_t> data(512);
    for (size_t i = 0; i < std::size(places); ++i) {
        const SectorId& id = places[i];
        ASSERT_EQ(d->read_sector({id.cylinder, id.head}, id, data), DiskStatus::ok);
        const uint32_t lba = uint32_t(id.cylinder) * 36 + id.head * 18u + id.sector - 1u;
        if (TypeParam::writable) EXPECT_EQ(data, written[i]);
        else EXPECT_EQ(data[3], pattern(lba, 3));
    }
    // A write finds its sector by ID as a read does, and changes nothing when it does not.
    EXPECT_NE(d->write_sector({5, 0}, {5, 0, 19, 2}, written[0]), DiskStatus::ok);
    std::vector<uint8_t> odd(513);
    EXPECT_NE(d->write_sector({5, 0}, {5, 0, 1, 2}, odd), DiskStatus::ok);
    ASSERT_EQ(d->read_sector({5, 0}, {5, 0, 1, 2}, data), DiskStatus::ok);
    EXPECT_EQ(data[0], pattern(5 * 36, 0));
}

TYPED_TEST(DisketteConformance, BlankDisketteFormatsTrackByTrack) {
    auto d = TypeParam::blank(this->dir);
    const auto ids = standard_ids(0, 0, 9);
    const DiskStatus s = d->format_track({0, 0}, ids, 0xE5, &geometry_720k);
    std::vector<uint8_t> data(512);
    if (!TypeParam::writable) {
        EXPECT_EQ(s, DiskStatus::write_protected);
        EXPECT_EQ(d->read_sector({0, 0}, ids[0], data), DiskStatus::address_mark_not_found);
        return;
    }
    ASSERT_EQ(s, DiskStatus::ok);
    ASSERT_EQ(d->read_sector({0, 0}, ids[8], data), DiskStatus::ok);
    EXPECT_EQ(data[100], 0xE5);
    EXPECT_EQ(d->read_sector({0, 1}, {0, 1, 1, 2}, data), DiskStatus::address_mark_not_found);
}

// --- raw image files ---

class RawImageFile : public ::testing::Test {
protected:
    TempDir dir;
    std::string path(const std::string& name) const { return (dir / name).string(); }

    // Formats the whole diskette as `g` (the BIOS told `media`), `fill` in every sector.
    static void format_all(Diskette& d, const Geometry& g, const Geometry* media, uint8_t fill,
                           unsigned cylinders = 0) {
        for (uint8_t c = 0; c < (cylinders ? cylinders : g.cylinders); ++c)
            for (uint8_t h = 0; h < g.heads; ++h)
                ASSERT_EQ(d.format_track({c, h}, standard_ids(c, h, g.sectors_per_track), fill, media), DiskStatus::ok);
    }
};

TEST_F(RawImageFile, MissingOrEmptyFileIsBlankAndTheFileComesWithTheFirstFormat) {
    auto missing = RawImage::open(path("new.img"));
    EXPECT_EQ(missing->layout(), nullptr);
    EXPECT_FALSE(std::filesystem::exists(dir / "new.img"));
    write_byte_vector(dir / "empty.img", {});
    auto empty = RawImage::open(path("empty.img"));
    EXPECT_FALSE(empty->write_protected());
    std::vector<uint8_t> data(512);
    EXPECT_EQ(empty->read_sector({0, 0}, {0, 0, 1, 2}, data), DiskStatus::address_mark_not_found);

    // The first track of a 1.44 MB format makes the file its full size at once.
    ASSERT_EQ(missing->format_track({0, 0}, standard_ids(0, 0, 18), 0xF6, &geometry_1440k), DiskStatus::ok);
    auto bytes = read_byte_vector(dir / "new.img");
    ASSERT_EQ(bytes.size(), 1'474'560u);
    EXPECT_EQ(bytes[0], 0xF6);
    EXPECT_EQ(bytes[18 * 512 - 1], 0xF6);
    EXPECT_EQ(bytes[18 * 512], 0x00);  // not formatted yet
}

TEST_F(RawImageFile, EveryCompletedCallIsInTheFileAtOnce) {
    write_byte_vector(dir / "d.img", pattern_image(geometry_720k));
    auto d = RawImage::open(path("d.img"));
    ASSERT_EQ(d->layout(), &geometry_720k);
    std::vector<uint8_t> data(512, 0x5A);
    ASSERT_EQ(d->write_sector({3, 1}, {3, 1, 4, 2}, data), DiskStatus::ok);
    const size_t lba = 3 * 18 + 9 + 3;
    EXPECT_EQ(read_byte_vector(dir / "d.img")[lba * 512 + 77], 0x5A);
    ASSERT_EQ(d->format_track({10, 0}, standard_ids(10, 0, 9), 0xF6, &geometry_720k), DiskStatus::ok);
    auto bytes = read_byte_vector(dir / "d.img");
    EXPECT_EQ(bytes[(10 * 18) * 512], 0xF6);
    EXPECT_EQ(bytes[(10 * 18 + 9) * 512], pattern(10 * 18 + 9, 0));  // head 1 untouched

    // Reopened, the file is the same diskette.
    auto again = RawImage::open(path("d.img"));
    ASSERT_EQ(again->read_sector({3, 1}, {3, 1, 4, 2}, data), DiskStatus::ok);
    EXPECT_EQ(data[0], 0x5A);
}

TEST_F(RawImageFile, CompleteFormatInAnotherGeometryLeavesExactlyItsSize) {
    struct Case {
        const Geometry& from;
        const Geometry& to;
    };
    const Case cases[] = {{geometry_1440k, geometry_720k}, {geometry_720k, geometry_360k},
                          {geometry_360k, geometry_1200k}, {geometry_1200k, geometry_1440k}};
    for (const Case& c : cases) {
        write_byte_vector(dir / "d.img", pattern_image(c.from));
        auto d = RawImage::open(path("d.img"));
        format_all(*d, c.to, &c.to, 0xF6);
        auto bytes = read_byte_vector(dir / "d.img");
        EXPECT_EQ(bytes, std::vector<uint8_t>(c.to.size_bytes(), 0xF6)) << c.from.name << " to " << c.to.name;
    }
}

TEST_F(RawImageFile, WithoutBeingToldTheMediaTheSectorCountChoosesTheLayout) {
    write_byte_vector(dir / "d.img", pattern_image(geometry_1440k));
    auto d = RawImage::open(path("d.img"));
    // 15 sectors a track: only 1.2 MB has them.
    ASSERT_EQ(d->format_track({0, 0}, standard_ids(0, 0, 15), 0xF6, nullptr), DiskStatus::ok);
    EXPECT_EQ(d->layout(), &geometry_1200k);
    EXPECT_EQ(std::filesystem::file_size(dir / "d.img"), geometry_1200k.size_bytes());
    // 9: the smallest that reaches the cylinder, growing with the format.
    format_all(*d, geometry_360k, nullptr, 0xF6);
    EXPECT_EQ(d->layout(), &geometry_360k);
    ASSERT_EQ(d->format_track({60, 0}, standard_ids(60, 0, 9), 0xF6, nullptr), DiskStatus::ok);
    EXPECT_EQ(d->layout(), &geometry_720k);
}

// What the README promises for a format in a new geometry that is cut short.
TEST_F(RawImageFile, InterruptedReformatLeavesTheNewLayoutWithTheOldTracksProjected) {
    write_byte_vector(dir / "d.img", pattern_image(geometry_1440k));
    {
        auto d = RawImage::open(path("d.img"));
        format_all(*d, geometry_720k, &geometry_720k, 0xF6, 10);  // killed after cylinder 9
    }
    auto bytes = read_byte_vector(dir / "d.img");
    ASSERT_EQ(bytes.size(), geometry_720k.size_bytes());
    EXPECT_EQ(bytes[(9 * 18 + 17) * 512], 0xF6);
    // Cylinder 10 on: sectors 1-9 of each old 18-sector track, in 720 KB order.
    const uint32_t new_lba = 10 * 18 + 9 + 4;  // cylinder 10, head 1, sector 5
    const uint32_t old_lba = 10 * 36 + 18 + 4;
    EXPECT_EQ(bytes[new_lba * 512 + 9], pattern(old_lba, 9));
}

TEST_F(RawImageFile, HostFilesThatAreNotImagesAreRefusedWithClearMessages) {
    auto message = [&](const std::string& p) -> std::string {
        try {
            RawImage::open(p);
        } catch (const ConfigError& e) {
            return e.what();
        }
        return "";
    };
    write_byte_vector(dir / "short.img", std::vector<uint8_t>(1'000'000, 0));
    EXPECT_NE(message(path("short.img")).find("1000000 bytes is not the size of a diskette image"), std::string::npos);
    EXPECT_NE(message(path("short.img")).find("1.44m 1474560"), std::string::npos);
    EXPECT_NE(message(dir.path().string()).find("is a directory"), std::string::npos);
    EXPECT_NE(message("/dev/null").find("device or special file"), std::string::npos);
    EXPECT_NE(message(path("no/such/dir/d.img")).find("no directory"), std::string::npos);
}

TEST_F(RawImageFile, DanglingLinkIsNeverWrittenThrough) {
    std::filesystem::create_symlink(dir / "target.img", dir / "link.img");
    auto d = RawImage::open(path("link.img"));
    EXPECT_EQ(d->format_track({0, 0}, standard_ids(0, 0, 18), 0xF6, &geometry_1440k), DiskStatus::controller_failure);
    EXPECT_FALSE(std::filesystem::exists(dir / "target.img"));
}

// Runs `check` in a child process with `setup` applied, as user nobody when
// `unprivileged` (root may write any file); true when it returned true.
bool in_child(const std::function<void()>& setup, const std::function<bool()>& check, bool unprivileged) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        setup();
        if (unprivileged && ::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(2);
        ::_exit(check() ? 0 : 1);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST_F(RawImageFile, FileThatCannotBeWrittenIsWriteProtectedAndUnchanged) {
    write_byte_vector(dir / "ro.img", pattern_image(geometry_720k));
    ::chmod((dir / "ro.img").c_str(), 0444);
    ::chmod(dir.path().c_str(), 0555);
    const std::string ro = path("ro.img"), fresh = path("fresh.img");
    EXPECT_TRUE(in_child([] {}, [&] {
        auto d = RawImage::open(ro);
        std::vector<uint8_t> data(512, 1);
        auto blank = RawImage::open(fresh);  // a directory we may not write in
        return d->write_protected() && d->write_sector({0, 0}, {0, 0, 1, 2}, data) == DiskStatus::write_protected &&
               d->read_sector({0, 0}, {0, 0, 1, 2}, data) == DiskStatus::ok && blank->write_protected();
    }, true));
    ::chmod(dir.path().c_str(), 0755);
    EXPECT_EQ(read_byte_vector(dir / "ro.img"), pattern_image(geometry_720k));
}

TEST_F(RawImageFile, HostWriteThatFailsIsAFailureAndTheDisketteKeepsWhatItHad) {
    const std::string p = path("big.img");
    EXPECT_TRUE(in_child(
        [] {
            std::signal(SIGXFSZ, SIG_IGN);
            rlimit limit{64 * 1024, 64 * 1024};
            ::setrlimit(RLIMIT_FSIZE, &limit);
        },
        [&] {
            auto d = RawImage::open(p);
            std::vector<uint8_t> data(512);
            return d->format_track({0, 0}, standard_ids(0, 0, 18), 0xF6, &geometry_1440k) ==
                       DiskStatus::controller_failure &&
                   d->read_sector({0, 0}, {0, 0, 1, 2}, data) == DiskStatus::address_mark_not_found;
        },
        false));
}

}  // namespace
