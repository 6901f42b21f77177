// The media seam: one conformance suite over every implementation (memory,
// raw, IMD and HFE image files blank and formatted, write-protected): IDs, data rates and
// sector statuses as a controller finds them; then what raw image files
// alone promise about their file.
#include <gtest/gtest.h>
#include <linux/magic.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <functional>
#include <random>

#include "platform/media/diskette.hpp"
#include "platform/media/images/image_diskette.hpp"
#include "platform/base/errors.hpp"
#include "platform/media/open_diskette.hpp"
#include "platform/media/images/raw_image.hpp"
#include "tests/support/test_machine.hpp"

using namespace pc;
using media::DataRate;
using media::SectorStatus;
using testing_support::Bytes;
using testing_support::read_bytes;
using testing_support::SmallTmpfs;
using testing_support::TempDir;
using testing_support::write_bytes;

namespace {

constexpr DataRate hd = DataRate::k500, dd = DataRate::k250;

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

TrackFormat at_rate(DataRate rate, const Geometry* media = nullptr, uint8_t fill = 0xF6) {
    return {rate, 300, 0x6C, fill, media};
}

// A 1.44 MB diskette whose cylinder 1, head 0 holds one sector of each
// status, R = 1 to 6; the sixth has a data field shorter than its ID says.
media::DisketteTracks marked_diskette() {
    media::DisketteTracks tracks = standard_tracks(geometry_1440k, pattern_image(geometry_1440k));
    media::Track& t = tracks.at(1, 0);
    t.sectors.resize(6);
    const SectorStatus statuses[] = {SectorStatus::good, SectorStatus::data_error, SectorStatus::deleted,
                                     SectorStatus::deleted_error, SectorStatus::no_data, SectorStatus::good};
    for (uint8_t i = 0; i < 6; ++i) {
        t.sectors[i].status = statuses[i];
        t.sectors[i].data.assign(512, uint8_t(0x10 + i));
    }
    t.sectors[4].data.clear();
    t.sectors[5].data.resize(256);
    return tracks;
}

// Every implementation gives a blank diskette, one formatted as 1.44 MB
// holding pattern_image, and one holding a given track model; and says
// whether it takes writes.
struct MemoryMedia {
    static constexpr bool writable = true;
    static std::unique_ptr<Diskette> blank(const TempDir&) { return std::make_unique<MemoryDiskette>(); }
    static std::unique_ptr<Diskette> holding(const TempDir&, media::DisketteTracks tracks) {
        return std::make_unique<MemoryDiskette>(std::move(tracks));
    }
};
// An image file of the extension, blank or holding the tracks.
template <const char* extension>
struct ImageMedia {
    static constexpr bool writable = true;
    static std::unique_ptr<Diskette> blank(const TempDir& dir) {
        return open_diskette((dir / ("blank" + std::string(extension))).string());
    }
    static std::unique_ptr<Diskette> holding(const TempDir& dir, media::DisketteTracks tracks) {
        auto d = open_diskette((dir / ("held" + std::string(extension))).string());
        EXPECT_EQ(dynamic_cast<ImageDiskette&>(*d).replace_tracks(std::move(tracks)), DiskStatus::ok);
        return d;
    }
};
constexpr char img[] = ".img", imd[] = ".imd", hfe[] = ".hfe";
using RawImageMedia = ImageMedia<img>;
using ImdImageMedia = ImageMedia<imd>;
using HfeImageMedia = ImageMedia<hfe>;
struct ProtectedMedia {
    static constexpr bool writable = false;
    static std::unique_ptr<Diskette> blank(const TempDir& dir) {
        return std::make_unique<WriteProtected>(MemoryMedia::blank(dir));
    }
    static std::unique_ptr<Diskette> holding(const TempDir& dir, media::DisketteTracks tracks) {
        return std::make_unique<WriteProtected>(MemoryMedia::holding(dir, std::move(tracks)));
    }
};

template <class Media>
class DisketteConformance : public ::testing::Test {
protected:
    std::unique_ptr<Diskette> formatted() {
        return Media::holding(dir, standard_tracks(geometry_1440k, pattern_image(geometry_1440k)));
    }
    TempDir dir;
    std::mt19937 rng{42};
};
using Implementations = ::testing::Types<MemoryMedia, RawImageMedia, ImdImageMedia, HfeImageMedia, ProtectedMedia>;
TYPED_TEST_SUITE(DisketteConformance, Implementations);

TYPED_TEST(DisketteConformance, BlankDisketteHasNoAddressMarks) {
    auto d = TypeParam::blank(this->dir);
    std::vector<uint8_t> data(512);
    SectorId id;
    EXPECT_EQ(d->read_sector({0, 0}, hd, {0, 0, 1, 2}, data), DiskStatus::address_mark_not_found);
    EXPECT_EQ(d->verify_sector({79, 1}, dd, {79, 1, 18, 2}), DiskStatus::address_mark_not_found);
    EXPECT_EQ(d->read_id({0, 0}, hd, id), DiskStatus::address_mark_not_found);
    EXPECT_EQ(d->write_protected(), !TypeParam::writable);
}

TYPED_TEST(DisketteConformance, FormattedDiskettePresentsEverySectorInLbaOrder) {
    auto d = this->formatted();
    std::vector<uint8_t> data(512);
    for (uint32_t lba : {0u, 1u, 17u, 18u, 35u, 36u, 1439u, 2879u}) {
        const uint8_t c = uint8_t(lba / 36), h = uint8_t(lba / 18 % 2), r = uint8_t(lba % 18 + 1);
        ASSERT_EQ(d->read_sector({c, h}, hd, {c, h, r, 2}, data), DiskStatus::ok) << lba;
        EXPECT_EQ(data[0], pattern(lba, 0));
        EXPECT_EQ(data[511], pattern(lba, 511));
        EXPECT_EQ(d->verify_sector({c, h}, hd, {c, h, r, 2}), DiskStatus::ok);
    }
    // Found by ID, all of C, H, R and N: no sector 19, none with a wrong
    // cylinder, head or size in its ID.
    EXPECT_EQ(d->read_sector({0, 0}, hd, {0, 0, 19, 2}, data), DiskStatus::sector_not_found);
    EXPECT_EQ(d->read_sector({3, 0}, hd, {4, 0, 1, 2}, data), DiskStatus::sector_not_found);
    EXPECT_EQ(d->read_sector({3, 0}, hd, {3, 1, 1, 2}, data), DiskStatus::sector_not_found);
    std::vector<uint8_t> big(1024);
    EXPECT_EQ(d->read_sector({3, 0}, hd, {3, 0, 1, 3}, big), DiskStatus::sector_not_found);
}

// A controller set to another rate than the track's finds no address mark
// at all: the same 02h as an unformatted track.
TYPED_TEST(DisketteConformance, TrackIsFoundOnlyAtTheRateItWasWrittenAt) {
    auto d = this->formatted();
    std::vector<uint8_t> data(512);
    SectorId id;
    for (DataRate other : {DataRate::k250, DataRate::k300, DataRate::k1000}) {
        EXPECT_EQ(d->read_sector({0, 0}, other, {0, 0, 1, 2}, data), DiskStatus::address_mark_not_found);
        EXPECT_EQ(d->verify_sector({5, 1}, other, {5, 1, 9, 2}), DiskStatus::address_mark_not_found);
        EXPECT_EQ(d->read_id({5, 1}, other, id), DiskStatus::address_mark_not_found);
        EXPECT_EQ(d->write_sector({5, 1}, other, {5, 1, 9, 2}, data),
                  TypeParam::writable ? DiskStatus::address_mark_not_found : DiskStatus::write_protected);
    }
    ASSERT_EQ(d->read_id({5, 1}, hd, id), DiskStatus::ok);
    EXPECT_EQ(id, (SectorId{5, 1, 1, 2}));
}

TYPED_TEST(DisketteConformance, SectorStatusesReadAsTheControllerReportsThem) {
    auto d = TypeParam::holding(this->dir, marked_diskette());
    struct Case {
        uint8_t r;
        DiskStatus status;
        int first_byte;  // -1: nothing transferred
    };
    // Good, data error (transferred), deleted (reads as good), deleted with
    // a data error, an ID without a data field, a data field shorter than
    // its ID (a CRC error at that length).
    const Case cases[] = {{1, DiskStatus::ok, 0x10},        {2, DiskStatus::crc_error, 0x11},
                          {3, DiskStatus::ok, 0x12},        {4, DiskStatus::crc_error, 0x13},
                          {5, DiskStatus::address_mark_not_found, -1}, {6, DiskStatus::crc_error, 0x15}};
    for (const Case& c : cases) {
        std::vector<uint8_t> data(512, 0xAA);
        EXPECT_EQ(d->read_sector({1, 0}, hd, {1, 0, c.r, 2}, data), c.status) << int(c.r);
        EXPECT_EQ(d->verify_sector({1, 0}, hd, {1, 0, c.r, 2}), c.status) << int(c.r);
        if (c.first_byte >= 0) {
            EXPECT_EQ(data[0], c.first_byte) << int(c.r);
        }
    }
    std::vector<uint8_t> data(512);
    EXPECT_EQ(d->read_sector({1, 0}, hd, {1, 0, 7, 2}, data), DiskStatus::sector_not_found);
}

// A write lays down a fresh data field behind the ID, whatever was there.
TYPED_TEST(DisketteConformance, WriteLeavesAGoodSectorWhateverItWas) {
    auto d = TypeParam::holding(this->dir, marked_diskette());
    for (uint8_t r = 2; r <= 5; ++r) {
        const std::vector<uint8_t> written = random_sector(this->rng);
        std::vector<uint8_t> data(512);
        const DiskStatus before = d->read_sector({1, 0}, hd, {1, 0, r, 2}, data);
        ASSERT_EQ(d->write_sector({1, 0}, hd, {1, 0, r, 2}, written),
                  TypeParam::writable ? DiskStatus::ok : DiskStatus::write_protected);
        const DiskStatus after = d->read_sector({1, 0}, hd, {1, 0, r, 2}, data);
        if (!TypeParam::writable) {
            EXPECT_EQ(after, before) << int(r);
            continue;
        }
        EXPECT_EQ(after, DiskStatus::ok) << int(r);
        EXPECT_EQ(data, written) << int(r);
    }
}

TYPED_TEST(DisketteConformance, FormatLaysDownTheGivenIdsAtItsRateFilledWithTheFillByte) {
    auto d = this->formatted();
    // Interleaved IDs, and a cylinder number in the IDs that is not the track's.
    std::vector<SectorId> ids;
    for (int r : {1, 6, 2, 7, 3, 8, 4, 9, 5}) ids.push_back({2, 1, uint8_t(r), 2});
    ids.push_back({0x41, 0, 0xF0, 2});
    const DiskStatus s = d->format_track({2, 1}, at_rate(dd), ids);
    std::vector<uint8_t> data(512);
    if (!TypeParam::writable) {
        EXPECT_EQ(s, DiskStatus::write_protected);
        ASSERT_EQ(d->read_sector({2, 1}, hd, {2, 1, 18, 2}, data), DiskStatus::ok);  // unchanged
        EXPECT_EQ(data[0], pattern(2 * 36 + 18 + 17, 0));
        return;
    }
    ASSERT_EQ(s, DiskStatus::ok);
    for (const SectorId& id : ids) {
        ASSERT_EQ(d->read_sector({2, 1}, dd, id, data), DiskStatus::ok);
        EXPECT_EQ(data, std::vector<uint8_t>(512, 0xF6));
    }
    SectorId first;
    ASSERT_EQ(d->read_id({2, 1}, dd, first), DiskStatus::ok);
    EXPECT_EQ(first, ids[0]);
    // At high density the track is gone; the old sectors 10 to 18 with it;
    // other tracks keep theirs.
    EXPECT_EQ(d->read_sector({2, 1}, hd, {2, 1, 1, 2}, data), DiskStatus::address_mark_not_found);
    EXPECT_EQ(d->read_sector({2, 1}, dd, {2, 1, 10, 2}, data), DiskStatus::sector_not_found);
    ASSERT_EQ(d->read_sector({2, 0}, hd, {2, 0, 18, 2}, data), DiskStatus::ok);
    EXPECT_EQ(data[7], pattern(2 * 36 + 17, 7));
    // No IDs at all leave the track unformatted.
    ASSERT_EQ(d->format_track({2, 1}, at_rate(dd), {}), DiskStatus::ok);
    EXPECT_EQ(d->read_sector({2, 1}, dd, {2, 1, 1, 2}, data), DiskStatus::address_mark_not_found);
}

TYPED_TEST(DisketteConformance, WrittenSectorsReadBack) {
    auto d = this->formatted();
    std::vector<std::vector<uint8_t>> written;
    const SectorId places[] = {{0, 0, 1, 2}, {0, 0, 18, 2}, {0, 1, 1, 2}, {40, 1, 9, 2}, {79, 1, 18, 2}};
    for (const SectorId& id : places) {
        written.push_back(random_sector(this->rng));
        const DiskStatus s = d->write_sector({id.cylinder, id.head}, hd, id, written.back());
        EXPECT_EQ(s, TypeParam::writable ? DiskStatus::ok : DiskStatus::write_protected);
    }
    std::vector<uint8_t> data(512);
    for (size_t i = 0; i < std::size(places); ++i) {
        const SectorId& id = places[i];
        ASSERT_EQ(d->read_sector({id.cylinder, id.head}, hd, id, data), DiskStatus::ok);
        const uint32_t lba = uint32_t(id.cylinder) * 36 + id.head * 18u + id.sector - 1u;
        if (TypeParam::writable) EXPECT_EQ(data, written[i]);
        else EXPECT_EQ(data[3], pattern(lba, 3));
    }
    // A write finds its sector by ID as a read does, and changes nothing when it does not.
    EXPECT_NE(d->write_sector({5, 0}, hd, {5, 0, 19, 2}, written[0]), DiskStatus::ok);
    std::vector<uint8_t> odd(513);
    EXPECT_NE(d->write_sector({5, 0}, hd, {5, 0, 1, 2}, odd), DiskStatus::ok);
    ASSERT_EQ(d->read_sector({5, 0}, hd, {5, 0, 1, 2}, data), DiskStatus::ok);
    EXPECT_EQ(data[0], pattern(5 * 36, 0));
}

TYPED_TEST(DisketteConformance, BlankDisketteFormatsTrackByTrack) {
    auto d = TypeParam::blank(this->dir);
    const auto ids = standard_ids(0, 0, 9);
    const DiskStatus s = d->format_track({0, 0}, at_rate(dd, &geometry_720k, 0xE5), ids);
    std::vector<uint8_t> data(512);
    if (!TypeParam::writable) {
        EXPECT_EQ(s, DiskStatus::write_protected);
        EXPECT_EQ(d->read_sector({0, 0}, dd, ids[0], data), DiskStatus::address_mark_not_found);
        return;
    }
    ASSERT_EQ(s, DiskStatus::ok);
    ASSERT_EQ(d->read_sector({0, 0}, dd, ids[8], data), DiskStatus::ok);
    EXPECT_EQ(data[100], 0xE5);
    EXPECT_EQ(d->read_sector({0, 1}, dd, {0, 1, 1, 2}, data), DiskStatus::address_mark_not_found);
}

// The track model records what the format call laid down: rate, gap, fill,
// the media's speed, the IDs in physical order.
TEST(TrackModel, FormatRecordsRateGapFillAndSpeedWithTheTrack) {
    MemoryDiskette d;
    std::vector<SectorId> ids;
    for (int r : {1, 4, 7, 2, 5, 8, 3, 6, 9}) ids.push_back({39, 1, uint8_t(r), 2});
    ASSERT_EQ(d.format_track({39, 1}, {DataRate::k250, 300, 0x50, 0xE5, &geometry_360k}, ids), DiskStatus::ok);
    const media::Track& t = d.tracks().at(39, 1);
    EXPECT_TRUE(t.formatted);
    EXPECT_EQ(t.rate, DataRate::k250);
    EXPECT_EQ(t.gap3, 0x50);
    EXPECT_EQ(t.fill, 0xE5);
    ASSERT_EQ(t.sectors.size(), 9u);
    EXPECT_EQ(t.sectors[1].id, (SectorId{39, 1, 4, 2}));
    EXPECT_EQ(d.tracks().cylinders, 40);
    EXPECT_EQ(d.tracks().rpm, 300u);
    EXPECT_FALSE(d.tracks().at(0, 0).formatted);
}

// A data field of one byte throughout is held as that byte; every way of
// reading and changing it sees the bytes, and a change to one field leaves
// the others of that byte as they are.
TEST(TrackModel, DataFieldsOfOneByteThroughoutReadAndChangeAsTheirBytes) {
    using media::SectorData;
    auto all = [](const SectorData& d, size_t from, size_t to, uint8_t b) {
        return std::all_of(d.begin() + from, d.begin() + to, [&](uint8_t x) { return x == b; });
    };
    SectorData formatted(512, 0xF6);
    EXPECT_TRUE(formatted.uniform());
    EXPECT_TRUE(all(formatted, 0, 512, 0xF6));

    SectorData written = formatted;
    written[3] = 0x01;
    EXPECT_FALSE(written.uniform());
    EXPECT_EQ(written[3], 0x01);
    EXPECT_TRUE(all(written, 0, 3, 0xF6) && all(written, 4, 512, 0xF6));
    EXPECT_TRUE(formatted.uniform() && all(formatted, 0, 512, 0xF6));

    // Bytes written that are one byte throughout become uniform again, and
    // mixed ones after them are kept as they are.
    const Bytes zeros(512, 0x00);
    written.assign(zeros.begin(), zeros.end());
    EXPECT_TRUE(written.uniform());
    EXPECT_EQ(written.fill(), 0x00);
    Bytes mixed(512, 0x41);
    mixed[511] = 0x42;
    written.assign(mixed.begin(), mixed.end());
    EXPECT_FALSE(written.uniform());
    EXPECT_TRUE(written == mixed);

    // Growing keeps the bytes and adds zeros; a moved field keeps its bytes.
    SectorData grown(128, 0xE5);
    grown.resize(600);
    EXPECT_EQ(grown.size(), 600u);
    EXPECT_TRUE(all(grown, 0, 128, 0xE5) && all(grown, 128, 600, 0x00));
    SectorData moved = std::move(formatted);
    EXPECT_TRUE(moved.uniform() && all(moved, 0, 512, 0xF6));

    // Longer fields than 512 bytes lie on the heap; fields longer than any
    // diskette's keep their bytes through shorter ones and growth too.
    SectorData long_field(1024, 0xAA);
    EXPECT_FALSE(long_field.uniform());
    EXPECT_TRUE(all(long_field, 0, 1024, 0xAA));
    SectorData huge(70000, 0x11);
    huge.assign(mixed.begin(), mixed.end());
    EXPECT_TRUE(huge == mixed);
    huge.assign(70000, 0x22);
    huge.resize(70002);
    EXPECT_TRUE(all(huge, 0, 70000, 0x22) && all(huge, 70000, 70002, 0x00));
}

// --- raw image files ---

class RawImageFile : public ::testing::Test {
protected:
    TempDir dir;
    std::string path(const std::string& name) const { return (dir / name).string(); }
    static const RawFormat& raw(const Diskette& d) {
        return dynamic_cast<const RawFormat&>(dynamic_cast<const ImageDiskette&>(d).image_format());
    }

    // Formats cylinders 0 to `cylinders` - 1 (all of `g` without it) in the
    // layout of `g`, at its rate, `fill` in every sector; the BIOS told `media`.
    static void format_all(Diskette& d, const Geometry& g, const Geometry* media, uint8_t fill = 0xF6,
                           unsigned cylinders = 0) {
        for (uint8_t c = 0; c < (cylinders ? cylinders : g.cylinders); ++c)
            for (uint8_t h = 0; h < g.heads; ++h)
                ASSERT_EQ(d.format_track({c, h}, {g.rate, g.rpm, g.format_gap, fill, media},
                                         standard_ids(c, h, g.sectors_per_track)),
                          DiskStatus::ok);
    }
};

TEST_F(RawImageFile, MissingOrEmptyFileIsBlankAndTheFileComesWithTheFirstFormat) {
    auto missing = open_diskette(path("new.img"));
    EXPECT_EQ(raw(*missing).layout(), nullptr);
    EXPECT_FALSE(std::filesystem::exists(dir / "new.img"));
    write_bytes(dir / "empty.img", "");
    auto empty = open_diskette(path("empty.img"));
    EXPECT_FALSE(empty->write_protected());
    std::vector<uint8_t> data(512);
    EXPECT_EQ(empty->read_sector({0, 0}, hd, {0, 0, 1, 2}, data), DiskStatus::address_mark_not_found);

    // The first track of a 1.44 MB format makes the file its full size at once.
    ASSERT_EQ(missing->format_track({0, 0}, at_rate(hd, &geometry_1440k), standard_ids(0, 0, 18)), DiskStatus::ok);
    auto bytes = read_bytes<Bytes>(dir / "new.img");
    ASSERT_EQ(bytes.size(), 1'474'560u);
    EXPECT_EQ(bytes[0], 0xF6);
    EXPECT_EQ(bytes[18 * 512 - 1], 0xF6);
    EXPECT_EQ(bytes[18 * 512], 0x00);  // not formatted yet
    // Made beside it and moved into place: nothing else is left in the directory.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 2);
}

TEST_F(RawImageFile, EveryCompletedCallIsInTheFileAtOnce) {
    write_bytes(dir / "d.img", pattern_image(geometry_720k));
    auto d = open_diskette(path("d.img"));
    ASSERT_EQ(raw(*d).layout(), &geometry_720k);
    std::vector<uint8_t> data(512, 0x5A);
    ASSERT_EQ(d->write_sector({3, 1}, dd, {3, 1, 4, 2}, data), DiskStatus::ok);
    const size_t lba = 3 * 18 + 9 + 3;
    EXPECT_EQ(read_bytes<Bytes>(dir / "d.img")[lba * 512 + 77], 0x5A);
    ASSERT_EQ(d->format_track({10, 0}, at_rate(dd, &geometry_720k), standard_ids(10, 0, 9)), DiskStatus::ok);
    auto bytes = read_bytes<Bytes>(dir / "d.img");
    EXPECT_EQ(bytes[(10 * 18) * 512], 0xF6);
    EXPECT_EQ(bytes[(10 * 18 + 9) * 512], pattern(10 * 18 + 9, 0));  // head 1 untouched

    // Reopened, the file is the same diskette, at the rate of its size.
    auto again = open_diskette(path("d.img"));
    ASSERT_EQ(again->read_sector({3, 1}, dd, {3, 1, 4, 2}, data), DiskStatus::ok);
    EXPECT_EQ(data[0], 0x5A);
    EXPECT_EQ(again->read_sector({3, 1}, hd, {3, 1, 4, 2}, data), DiskStatus::address_mark_not_found);
    EXPECT_EQ(again->closing_note(), "");
}

// Sectors of one byte throughout lie in the file as their bytes, whatever
// byte each has and whatever lies beside them, over tracks and in one track.
TEST_F(RawImageFile, SectorsOfOneByteThroughoutAreWrittenAsTheirBytes) {
    auto d = open_diskette(path("d.img"));
    for (uint8_t c = 0; c < 80; ++c)
        for (uint8_t h = 0; h < 2; ++h)
            ASSERT_EQ(d->format_track({c, h}, at_rate(dd, &geometry_720k, 0xE5), standard_ids(c, h, 9)),
                      DiskStatus::ok);
    ASSERT_EQ(d->format_track({5, 0}, at_rate(dd, &geometry_720k, 0xF6), standard_ids(5, 0, 9)), DiskStatus::ok);
    Bytes expected(geometry_720k.size_bytes(), 0xE5);
    auto sector = [&](unsigned c, unsigned h, unsigned r) { return expected.begin() + ((c * 2 + h) * 9 + r - 1) * 512; };
    std::fill_n(sector(5, 0, 1), 9 * 512, 0xF6);
    Bytes mixed(512);
    for (size_t i = 0; i < mixed.size(); ++i) mixed[i] = uint8_t(i);
    const struct {
        uint8_t cylinder, sector;
        Bytes data;
    } writes[] = {{5, 2, Bytes(512, 0x00)}, {5, 3, Bytes(512, 0x41)}, {5, 9, Bytes(512, 0xE5)}, {6, 1, mixed},
                  {6, 2, Bytes(512, 0xF6)}};
    for (const auto& w : writes) {
        ASSERT_EQ(d->write_sector({w.cylinder, 0}, dd, {w.cylinder, 0, w.sector, 2}, w.data), DiskStatus::ok);
        std::copy(w.data.begin(), w.data.end(), sector(w.cylinder, 0, w.sector));
    }
    EXPECT_EQ(read_bytes<Bytes>(dir / "d.img"), expected);
    // The whole diskette written in one go, every byte side by side.
    auto& image = dynamic_cast<ImageDiskette&>(*d);
    ASSERT_EQ(image.replace_tracks(image.tracks()), DiskStatus::ok);
    EXPECT_EQ(read_bytes<Bytes>(dir / "d.img"), expected);
}

// A track lies in the file by its sectors' IDs, whatever order the format
// laid them down in and whatever else it holds, and a reformat of it in
// place writes the new track over exactly what was there.
TEST_F(RawImageFile, TracksOfEveryOrderLieInTheFileByTheirIds) {
    auto d = open_diskette(path("d.img"));
    format_all(*d, geometry_720k, &geometry_720k, 0xE5);
    auto ids_of = [](std::initializer_list<uint8_t> numbers) {
        std::vector<SectorId> ids;
        for (uint8_t r : numbers) ids.push_back({7, 1, r, 2});
        return ids;
    };
    struct Case {
        const char* what;
        std::vector<SectorId> ids;
        uint8_t fill;
        uint8_t written;  // R of a sector then written with its own bytes; 0 for none
    } cases[] = {
        {"in order", standard_ids(7, 1, 9), 0x00, 0},
        {"in order, one written", standard_ids(7, 1, 9), 0xF6, 4},
        {"in order, then more", ids_of({1, 2, 3, 4, 5, 6, 7, 8, 9, 3, 1}), 0x4E, 0},
        {"interleaved", ids_of({1, 6, 2, 7, 3, 8, 4, 9, 5}), 0xF6, 9},
        {"a sector missing, one twice", ids_of({1, 2, 2, 4, 5, 6, 7, 8, 9}), 0xF6, 0},
        {"another track's IDs", standard_ids(8, 0, 9), 0xF6, 0},
    };
    Bytes expected(geometry_720k.size_bytes(), 0xE5);
    const size_t track = (7 * 2 + 1) * 9 * 512;
    Bytes mixed(512);
    for (size_t i = 0; i < mixed.size(); ++i) mixed[i] = uint8_t(i * 7);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(d->format_track({7, 1}, at_rate(dd, &geometry_720k, c.fill), c.ids), DiskStatus::ok);
        for (unsigned r = 1; r <= 9; ++r) {
            const SectorId usual{7, 1, uint8_t(r), 2};
            const bool there = std::find(c.ids.begin(), c.ids.end(), usual) != c.ids.end();
            std::fill_n(expected.begin() + std::ptrdiff_t(track + (r - 1) * 512), 512, there ? c.fill : 0x00);
        }
        if (c.written) {
            ASSERT_EQ(d->write_sector({7, 1}, dd, {7, 1, c.written, 2}, mixed), DiskStatus::ok);
            std::copy(mixed.begin(), mixed.end(), expected.begin() + std::ptrdiff_t(track + (c.written - 1) * 512));
        }
        EXPECT_EQ(read_bytes<Bytes>(dir / "d.img"), expected);
    }
}

// What each format call does to the choice of layout follows the track
// from what it held to what it holds: a track first laid down in another
// layout and then in the format's own completes the format as any other.
TEST_F(RawImageFile, ATrackFormattedAgainInTheFormatsLayoutCompletesIt) {
    auto d = open_diskette(path("d.img"));
    ASSERT_EQ(d->format_track({79, 1}, at_rate(hd, &geometry_1440k), standard_ids(79, 1, 18)), DiskStatus::ok);
    format_all(*d, geometry_720k, &geometry_720k);  // track 79 head 1 again, last
    EXPECT_EQ(raw(*d).layout(), &geometry_720k);
    EXPECT_EQ(std::filesystem::file_size(dir / "d.img"), geometry_720k.size_bytes());
}

// A whole format leaves exactly its geometry's size, whatever was there
// before, with or without the BIOS told the kind (the program's 1.2 MB
// selection in a 3 1/2 inch drive, whose DASD call fails, tells nothing).
TEST_F(RawImageFile, CompleteFormatInAnotherGeometryLeavesExactlyItsSize) {
    struct Case {
        const Geometry& from;
        const Geometry& to;
        bool told;
    };
    const Case cases[] = {{geometry_1440k, geometry_720k, true},  {geometry_720k, geometry_360k, true},
                          {geometry_360k, geometry_1200k, true},  {geometry_1200k, geometry_1440k, true},
                          {geometry_1440k, geometry_1200k, false}, {geometry_720k, geometry_360k, false},
                          {geometry_360k, geometry_720k, false}};
    for (const Case& c : cases) {
        write_bytes(dir / "d.img", pattern_image(c.from));
        auto d = open_diskette(path("d.img"));
        format_all(*d, c.to, c.told ? &c.to : nullptr);
        EXPECT_EQ(raw(*d).layout(), &c.to) << c.from.name << " to " << c.to.name;
        EXPECT_EQ(read_bytes<Bytes>(dir / "d.img"), std::vector<uint8_t>(c.to.size_bytes(), 0xF6))
            << c.from.name << " to " << c.to.name << (c.told ? "" : " untold");
    }
}

// Until a format is whole, the file keeps the layout that holds the most of
// the diskette: the format's own where that holds as much.
TEST_F(RawImageFile, FormatUnderWayKeepsTheLayoutThatHoldsTheMost) {
    struct Case {
        const Geometry* from;  // null: a new file
        const Geometry& to;
        const Geometry* told;
        unsigned cylinders;  // formatted so far
        const Geometry& layout;
    };
    const Case cases[] = {
        {nullptr, geometry_720k, &geometry_720k, 1, geometry_720k},
        {nullptr, geometry_720k, &geometry_720k, 40, geometry_720k},  // told: not a finished 360 KB one
        {nullptr, geometry_720k, nullptr, 30, geometry_360k},  // untold: the smallest that holds it
        {nullptr, geometry_720k, nullptr, 41, geometry_720k},
        {&geometry_1440k, geometry_720k, &geometry_720k, 10, geometry_1440k},  // keeps the old tracks' sectors
        {&geometry_720k, geometry_1440k, &geometry_1440k, 1, geometry_1440k},
        {&geometry_1440k, geometry_1200k, nullptr, 79, geometry_1440k},
    };
    for (const Case& c : cases) {
        std::filesystem::remove(dir / "d.img");
        if (c.from) write_bytes(dir / "d.img", pattern_image(*c.from));
        auto d = open_diskette(path("d.img"));
        format_all(*d, c.to, c.told, 0xF6, c.cylinders);
        EXPECT_EQ(raw(*d).layout(), &c.layout) << c.to.name << " " << c.cylinders;
        EXPECT_EQ(std::filesystem::file_size(dir / "d.img"), c.layout.size_bytes());
    }
}

// What the README promises for a format in a new geometry that is cut short,
// and the note that the run ends with.
TEST_F(RawImageFile, InterruptedReformatHoldsWhatCanBeReadAndSaysWhat) {
    write_bytes(dir / "d.img", pattern_image(geometry_1440k));
    std::string note;
    {
        auto d = open_diskette(path("d.img"));
        format_all(*d, geometry_720k, &geometry_720k, 0xF6, 10);  // stopped after cylinder 9
        note = d->closing_note();
    }
    auto bytes = read_bytes<Bytes>(dir / "d.img");
    ASSERT_EQ(bytes.size(), geometry_1440k.size_bytes());
    // Cylinders 0-9: the 9 new sectors, zeros for 10-18; the old tracks on.
    EXPECT_EQ(bytes[(9 * 36 + 18 + 8) * 512], 0xF6);
    EXPECT_EQ(bytes[(9 * 36 + 18 + 9) * 512], 0x00);
    EXPECT_EQ(bytes[(10 * 36 + 18 + 4) * 512 + 9], pattern(10 * 36 + 18 + 4, 9));
    EXPECT_EQ(note, (dir / "d.img").string() +
                        ": the raw image is in the 1.44 MB layout (1,474,560 bytes) and does not keep all the "
                        "diskette holds: 9 sectors a track (cylinders 0-9); tracks at 250 kbit/s, which the file "
                        "does not record: it is read at 500 kbit/s (cylinders 0-9). An .imd or .hfe image keeps "
                        "every track as it was formatted.");
}

TEST_F(RawImageFile, NoteSaysWhatTheFileCannotKeep) {
    struct Case {
        const char* name;
        std::function<void(media::DisketteTracks&)> change;
        const char* says;
    };
    const Case cases[] = {
        {"AWholeFormatSaysNothing", [](media::DisketteTracks&) {}, ""},
        {"UnformattedTrack", [](media::DisketteTracks& t) { t.at(5, 1) = {}; },
         "unformatted tracks, zeros in the file (cylinder 5 head 1)"},
        {"OwnIds", [](media::DisketteTracks& t) { t.at(2, 0).sectors[0].id.sector = 0x81; },
         "sector IDs of their own (cylinder 2 head 0)"},
        {"Statuses",
         [](media::DisketteTracks& t) {
             t.at(0, 0).sectors[3].status = SectorStatus::data_error;
             t.at(7, 1).sectors[0].status = SectorStatus::deleted;
         },
         "2 sectors with a data error, a deleted mark or no data field, kept as plain data"},
    };
    for (const Case& c : cases) {
        media::DisketteTracks tracks = standard_tracks(geometry_720k, pattern_image(geometry_720k));
        c.change(tracks);
        auto d = open_diskette(path(std::string(c.name) + ".img"));
        ASSERT_EQ(dynamic_cast<ImageDiskette&>(*d).replace_tracks(tracks), DiskStatus::ok);
        const std::string note = d->closing_note();
        if (*c.says == 0) EXPECT_EQ(note, "") << c.name;
        else EXPECT_NE(note.find(c.says), std::string::npos) << c.name << ": " << note;
    }
}

TEST_F(RawImageFile, HostFilesThatAreNotImagesAreRefusedWithClearMessages) {
    auto message = [&](const std::string& p) -> std::string {
        try {
            open_diskette(p);
        } catch (const MediaError& e) {
            return e.what();
        }
        return "";
    };
    write_bytes(dir / "short.img", std::vector<uint8_t>(1'000'000, 0));
    EXPECT_NE(message(path("short.img")).find("1000000 bytes is not the size of a diskette image"), std::string::npos);
    EXPECT_NE(message(path("short.img")).find("1.44m 1474560"), std::string::npos);
    EXPECT_NE(message(dir.path().string()).find("is a directory"), std::string::npos);
    EXPECT_NE(message("/dev/null").find("a character device, not a diskette drive"), std::string::npos);
    EXPECT_NE(message(path("no/such/dir/d.img")).find("no directory"), std::string::npos);
    // The kernel's own files stat as empty regular files: not blank diskettes,
    // and not when a link in the working directory points to one.
    EXPECT_NE(message("/proc/sys/kernel/hostname").find("proc file system"), std::string::npos);
    struct statfs sys {};
    if (::statfs("/sys/kernel", &sys) == 0 && sys.f_type == SYSFS_MAGIC) {  // where /sys is mounted
        EXPECT_NE(message("/sys/kernel/uevent_seqnum").find("sysfs file system"), std::string::npos);
    }
    EXPECT_NE(message("/proc/new.img").find("proc file system"), std::string::npos);
    std::filesystem::create_symlink("/proc/sys/vm/drop_caches", dir / "a.img");
    EXPECT_NE(message(path("a.img")).find("proc file system"), std::string::npos);
    // A link to nothing: no file is ever made through it.
    std::filesystem::create_symlink(dir / "target.img", dir / "link.img");
    EXPECT_NE(message(path("link.img")).find("a symbolic link to " + path("target.img")), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(dir / "target.img"));
}

// A link to an image: the image is written, the link stays a link; a file
// with a second name is written in place, so that both names see it.
TEST_F(RawImageFile, LinkedImageIsWrittenWhereItLies) {
    write_bytes(dir / "real.img", pattern_image(geometry_720k));
    std::filesystem::create_symlink(dir / "real.img", dir / "link.img");
    auto linked = open_diskette(path("link.img"));
    format_all(*linked, geometry_1440k, &geometry_1440k, 0x11);
    EXPECT_TRUE(std::filesystem::is_symlink(dir / "link.img"));
    EXPECT_EQ(read_bytes<Bytes>(dir / "real.img"), std::vector<uint8_t>(geometry_1440k.size_bytes(), 0x11));

    std::filesystem::create_hard_link(dir / "real.img", dir / "hard.img");
    auto hard = open_diskette(path("hard.img"));
    format_all(*hard, geometry_720k, &geometry_720k, 0x22);
    EXPECT_EQ(std::filesystem::hard_link_count(dir / "real.img"), 2u);
    EXPECT_EQ(read_bytes<Bytes>(dir / "real.img"), std::vector<uint8_t>(geometry_720k.size_bytes(), 0x22));
}

// The rewrite in a new layout keeps the file's permissions.
TEST_F(RawImageFile, NewLayoutKeepsTheFilesMode) {
    write_bytes(dir / "d.img", pattern_image(geometry_720k));
    ::chmod((dir / "d.img").c_str(), 0640);
    auto d = open_diskette(path("d.img"));
    format_all(*d, geometry_1440k, &geometry_1440k);
    struct stat st {};
    ASSERT_EQ(::stat((dir / "d.img").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(st.st_size, off_t(geometry_1440k.size_bytes()));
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

// Without its owner's write permission an image is write-protected for
// everyone, root too (the CI runs as root), and left as it was.
TEST_F(RawImageFile, FileItsOwnerMayNotWriteIsWriteProtectedForEveryone) {
    write_bytes(dir / "ro.img", pattern_image(geometry_720k));
    ::chmod((dir / "ro.img").c_str(), 0444);
    ::chmod(dir.path().c_str(), 0555);
    const std::string ro = path("ro.img"), fresh = path("fresh.img");
    auto protected_as_expected = [&] {
        auto d = open_diskette(ro);
        std::vector<uint8_t> data(512, 1);
        auto blank = open_diskette(fresh);  // in a directory we may not write in
        return d->write_protected() && d->write_sector({0, 0}, dd, {0, 0, 1, 2}, data) == DiskStatus::write_protected &&
               d->format_track({0, 0}, at_rate(hd), standard_ids(0, 0, 18)) == DiskStatus::write_protected &&
               d->read_sector({0, 0}, dd, {0, 0, 1, 2}, data) == DiskStatus::ok &&
               (blank->write_protected() || ::geteuid() == 0);
    };
    EXPECT_TRUE(in_child([] {}, protected_as_expected, true));
    EXPECT_TRUE(in_child([] {}, protected_as_expected, false));  // as root where the tests run as root
    ::chmod(dir.path().c_str(), 0755);
    EXPECT_EQ(read_bytes<Bytes>(dir / "ro.img"), pattern_image(geometry_720k));
    // Group and others may lack the bit: the owner's is what counts.
    ::chmod((dir / "ro.img").c_str(), 0600);
    EXPECT_FALSE(open_diskette(ro)->write_protected());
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
            auto d = open_diskette(p);
            std::vector<uint8_t> data(512);
            return d->format_track({0, 0}, at_rate(hd, &geometry_1440k), standard_ids(0, 0, 18)) ==
                       DiskStatus::controller_failure &&
                   d->read_sector({0, 0}, hd, {0, 0, 1, 2}, data) == DiskStatus::address_mark_not_found &&
                   d->host_fault() == "not written: File too large" && !std::filesystem::exists(p);
        },
        false));
}

// A write of several sectors of a track is one write of the file: the
// file's sectors from the first written to the last, by their IDs, those
// between as they are. The sectors up to the first not found are written.
// Refused part of the way, the file and every sector the call wrote are
// put back as they were.
TEST_F(RawImageFile, AWriteOfSeveralSectorsIsOneWriteOfTheFile) {
    const std::string p = path("d.img");
    write_bytes(dir / "d.img", pattern_image(geometry_1440k));
    auto d = open_diskette(p);
    ASSERT_EQ(d->format_track({4, 0}, at_rate(hd, &geometry_1440k),
                              std::vector<SectorId>{{4, 0, 1, 2}, {4, 0, 3, 2}, {4, 0, 2, 2}}),
              DiskStatus::ok);
    std::vector<uint8_t> expected = read_bytes<Bytes>(dir / "d.img");
    const ImageFile& file = dynamic_cast<const ImageDiskette&>(*d).file();
    struct Case {
        TrackAddress at;
        std::vector<uint8_t> sectors;  // R of each, in the call's order
        SectorsDone result;
    };
    uint8_t fill = 0x40;
    for (const Case& c : {Case{{3, 1}, {5, 6, 7, 8, 9}, {DiskStatus::ok, 5}},
                          Case{{4, 0}, {2, 3}, {DiskStatus::ok, 2}},
                          Case{{5, 1}, {17, 18, 19}, {DiskStatus::sector_not_found, 2}}}) {
        SCOPED_TRACE(int(c.at.cylinder));
        std::vector<SectorId> ids;
        for (uint8_t r : c.sectors) ids.push_back({c.at.cylinder, c.at.head, r, 2});
        const std::vector<uint8_t> data(ids.size() * 512, ++fill);
        const uint64_t before = file.changes();
        const SectorsDone done = d->write_sectors(c.at, hd, ids, data);
        EXPECT_EQ(done.status, c.result.status);
        EXPECT_EQ(done.sectors, c.result.sectors);
        EXPECT_EQ(file.changes(), before + 1);
        for (size_t k = 0; k < done.sectors; ++k) {
            const size_t lba = (size_t(c.at.cylinder) * 2 + c.at.head) * 18 + c.sectors[k] - 1;
            std::fill_n(expected.begin() + std::ptrdiff_t(lba * 512), 512, fill);
        }
        EXPECT_EQ(read_bytes<Bytes>(dir / "d.img"), expected);
    }
    // Refused just past the first byte it changes.
    const std::vector<SectorId> ids = standard_ids(6, 0, 18);
    const std::vector<uint8_t> data(6 * 512, 0x99);
    EXPECT_TRUE(in_child(
        [&] {
            std::signal(SIGXFSZ, SIG_IGN);
            const rlimit limit{12 * 18 * 512 + 2 * 512 + 1, 12 * 18 * 512 + 2 * 512 + 1};
            ::setrlimit(RLIMIT_FSIZE, &limit);
        },
        [&] {
            const SectorsDone done = d->write_sectors({6, 0}, hd, std::span(ids).subspan(2, 6), data);
            std::vector<uint8_t> back(512);
            bool put_back = true;
            for (uint8_t r = 3; r <= 8; ++r)
                put_back = put_back && d->read_sector({6, 0}, hd, {6, 0, r, 2}, back) == DiskStatus::ok &&
                           back[0] == pattern(12 * 18 + r - 1, 0);
            return done.status == DiskStatus::controller_failure && done.sectors == 0 && put_back &&
                   read_bytes<Bytes>(dir / "d.img") == expected;
        },
        false));
}

// A full disk: a format in a new layout over a good image must
// leave that image as it was, and say why; the diskette then takes nothing
// more, so that the boot sector the program writes next cannot land in the
// old image either.
TEST_F(RawImageFile, FullDiskLeavesTheImageAsItWasAndSaysSo) {
    SmallTmpfs disk(dir / "small");
    if (!disk.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here (needs root and the right to mount)";
    const auto image = dir / "small" / "d.img";
    write_bytes(image, pattern_image(geometry_720k));
    disk.fill();
    auto d = open_diskette(image.string());
    const auto ids = standard_ids(0, 0, 18);
    EXPECT_EQ(d->format_track({0, 0}, at_rate(hd, &geometry_1440k), ids), DiskStatus::controller_failure);
    std::vector<uint8_t> data(512, 0x77);
    EXPECT_EQ(d->write_sector({0, 0}, dd, {0, 0, 1, 2}, data), DiskStatus::controller_failure);
    EXPECT_EQ(d->read_sector({0, 0}, dd, {0, 0, 1, 2}, data), DiskStatus::ok);
    EXPECT_EQ(data[0], pattern(0, 0));
    EXPECT_EQ(read_bytes<Bytes>(image), pattern_image(geometry_720k));
    EXPECT_EQ(d->host_fault(), "not written: No space left on device");
    EXPECT_NE(d->closing_note().find("the host refused a write to the image (No space left on device)"),
              std::string::npos);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir / "small"), {}), 2);  // no file left beside it

    // In place (a second name keeps the file from being replaced): the
    // space is asked for first, and the file is untouched.
    std::filesystem::create_hard_link(image, dir / "small" / "other.img");
    auto linked = open_diskette(image.string());
    EXPECT_EQ(linked->format_track({0, 0}, at_rate(hd, &geometry_1440k), ids), DiskStatus::controller_failure);
    EXPECT_EQ(read_bytes<Bytes>(image), pattern_image(geometry_720k));

    // A sparse image made with truncate: writes into its holes need space,
    // here enough for two tracks and a part of the third.
    std::filesystem::remove(dir / "small" / "filler");
    const auto sparse_image = dir / "small" / "sparse.img";
    write_bytes(sparse_image, "");
    ASSERT_EQ(::truncate(sparse_image.c_str(), off_t(geometry_1440k.size_bytes())), 0);
    disk.fill(2 * 18 * 512 + 4096);
    auto sparse = open_diskette(sparse_image.string());
    DiskStatus s = DiskStatus::ok;
    uint8_t c = 0;
    for (; c < 80 && s == DiskStatus::ok; ++c)
        s = sparse->format_track({c, 0}, at_rate(hd, &geometry_1440k), standard_ids(c, 0, 18));
    EXPECT_EQ(s, DiskStatus::controller_failure);
    ASSERT_GE(c, 2);
    const auto bytes = read_bytes<Bytes>(sparse_image);
    // Every track before the failure is there; the failed one is not, not even in part.
    const size_t failed = size_t(c - 1) * 36 * 512;
    EXPECT_EQ(bytes[failed - 36 * 512], 0xF6);
    EXPECT_EQ(std::count(bytes.begin() + std::ptrdiff_t(failed), bytes.begin() + std::ptrdiff_t(failed + 18 * 512), 0xF6), 0);
}

}  // namespace
