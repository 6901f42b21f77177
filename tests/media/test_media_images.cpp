// IMD and HFE images of the track model: what we write is read back by the
// independent readers in Debian (MAME's floptool, libdsk) to the sectors of
// the raw image, what other tools write is read by ours, and damaged files
// give a clear error.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/media/images/hfe.hpp"
#include "platform/media/images/imd.hpp"
#include "platform/base/errors.hpp"
#include "platform/media/images/mfm.hpp"
#include "tests/support/test_machine.hpp"

namespace {

using namespace pc::media;
using testing_support::read_bytes;
using testing_support::run_command;
using testing_support::TempDir;
using testing_support::write_bytes;

using Bytes = std::vector<uint8_t>;

// A diskette as the program's selections format it: the media's rate and
// speed, the parameter table's format gap, and the order of the sector
// numbers on each track.
struct Layout {
    const char* name;
    uint8_t cylinders, sectors;
    DataRate rate;
    unsigned rpm;
    uint8_t gap3;
    unsigned interleave;
    size_t raw_bytes() const { return size_t(cylinders) * 2 * sectors * 512; }
};

// 360 KB is the 40-track 250 kbit/s diskette also when a 1.2 MB drive made
// it; 1.2 MB in a 3 1/2 inch drive turns at 300 rpm.
const Layout layouts[] = {
    {"360k", 40, 9, DataRate::k250, 300, 0x50, 1},       {"720k", 80, 9, DataRate::k250, 300, 0x50, 3},
    {"1200k", 80, 15, DataRate::k500, 360, 0x54, 1},     {"1440k", 80, 18, DataRate::k500, 300, 0x6C, 2},
    {"1200k_in_3_5", 80, 15, DataRate::k500, 300, 0x54, 1},
};

// Sector numbers in physical order, each `interleave` slots after the last.
std::vector<uint8_t> sector_order(unsigned sectors, unsigned interleave) {
    std::vector<uint8_t> order(sectors, 0);
    unsigned slot = 0;
    for (unsigned r = 1; r <= sectors; ++r) {
        while (order[slot]) slot = (slot + 1) % sectors;
        order[slot] = uint8_t(r);
        slot = (slot + interleave) % sectors;
    }
    return order;
}

// The tracks of a diskette formatted in `layout` holding `raw` in LBA order.
DisketteTracks tracks_of(const Layout& layout, const Bytes& raw) {
    DisketteTracks disk;
    disk.cylinders = layout.cylinders;
    disk.heads = 2;
    disk.rpm = layout.rpm;
    disk.tracks.resize(size_t(layout.cylinders) * 2);
    const auto order = sector_order(layout.sectors, layout.interleave);
    for (unsigned c = 0; c < layout.cylinders; ++c)
        for (unsigned h = 0; h < 2; ++h) {
            Track& t = disk.at(c, h);
            t.formatted = true;
            t.rate = layout.rate;
            t.gap3 = layout.gap3;
            for (uint8_t r : order) {
                Sector s;
                s.id = {uint8_t(c), uint8_t(h), r, 2};
                const size_t at = ((size_t(c) * 2 + h) * layout.sectors + r - 1) * 512;
                s.data.assign(raw.begin() + long(at), raw.begin() + long(at + 512));
                t.sectors.push_back(std::move(s));
            }
        }
    return disk;
}

// A FAT diskette of the layout's size with a file and a label, by mkfs.fat
// and mtools.
Bytes fat_image(const TempDir& dir, const Layout& layout) {
    const std::string img = (dir / (std::string(layout.name) + ".img")).string();
    const std::string file = (dir / "hello.txt").string();
    testing_support::write_bytes(dir / "hello.txt", "hello from a diskette image\r\n");
    const auto made = run_command("mkfs.fat -C -n SAMPLE " + img + " " + std::to_string(layout.raw_bytes() / 1024) +
                                  " && mcopy -i " + img + " " + file + " ::HELLO.TXT");
    EXPECT_EQ(made.status, 0) << made.output;
    return read_bytes<Bytes>(img);
}

void expect_same(const DisketteTracks& want, const DisketteTracks& got) {
    ASSERT_EQ(int(want.cylinders), int(got.cylinders));
    ASSERT_EQ(int(want.heads), int(got.heads));
    EXPECT_EQ(want.rpm, got.rpm);
    for (unsigned c = 0; c < want.cylinders; ++c)
        for (unsigned h = 0; h < want.heads; ++h) {
            SCOPED_TRACE("track " + std::to_string(c) + " head " + std::to_string(h));
            const Track &a = want.at(c, h), &b = got.at(c, h);
            ASSERT_EQ(a.formatted, b.formatted);
            if (!a.formatted) continue;
            EXPECT_EQ(int(a.rate), int(b.rate));
            EXPECT_EQ(int(a.gap3), int(b.gap3));
            EXPECT_EQ(int(a.fill), int(b.fill));
            ASSERT_EQ(a.sectors.size(), b.sectors.size());
            for (size_t i = 0; i < a.sectors.size(); ++i) {
                EXPECT_EQ(a.sectors[i].id, b.sectors[i].id) << "sector " << i;
                EXPECT_EQ(int(a.sectors[i].status), int(b.sectors[i].status)) << "sector " << i;
                EXPECT_EQ(a.sectors[i].data, b.sectors[i].data) << "sector " << i;
            }
        }
}

int run(const std::string& command, std::string* output = nullptr) {
    auto result = run_command(command + " 2>&1");
    if (output) *output = result.output;
    return result.status;
}

// A 40-track image as an 80-track drive that double-steps sees it: every
// track at two cylinders. Debian's floptool (MAME 0.251) loads no HFE of 42
// cylinders or fewer ("double stepping not yet supported"), so this is how it
// reads the cells of a 360 KB diskette.
Bytes double_stepped_hfe(const DisketteTracks& disk) {
    DisketteTracks view = disk;
    view.cylinders = uint8_t(disk.cylinders * 2);
    view.tracks.clear();
    for (unsigned c = 0; c < view.cylinders; ++c)
        for (unsigned h = 0; h < disk.heads; ++h) view.tracks.push_back(disk.at(c / 2, h));
    return write_hfe(view);
}

class ReadersOfOurImages : public testing::TestWithParam<Layout> {};

// Debian's floptool 0.251 is given the format by name: its "auto" takes the
// first format that claims a file, and its Agat-9 loader claims every file
// over 860,160 bytes.
TEST_P(ReadersOfOurImages, FloptoolAndLibdskReadTheSectorsOfTheRawImage) {
    const Layout& layout = GetParam();
    TempDir dir;
    const Bytes raw = fat_image(dir, layout);
    const DisketteTracks disk = tracks_of(layout, raw);
    const std::string imd = (dir / "d.imd").string(), hfe = (dir / "d.hfe").string();
    write_bytes(imd, write_imd(disk));
    write_bytes(hfe, layout.cylinders <= 42 ? double_stepped_hfe(disk) : write_hfe(disk));
    std::string out;

    ASSERT_EQ(run("floptool flopconvert imd pc " + imd + " " + (dir / "imd.img").string(), &out), 0) << out;
    EXPECT_EQ(read_bytes<Bytes>(dir / "imd.img"), raw) << "floptool, IMD";
    ASSERT_EQ(run("dsktrans -itype imd -otype raw " + imd + " " + (dir / "libdsk.img").string() + " >/dev/null", &out),
              0)
        << out;
    EXPECT_EQ(read_bytes<Bytes>(dir / "libdsk.img"), raw) << "libdsk, IMD";

    ASSERT_EQ(run("floptool flopconvert hfe pc " + hfe + " " + (dir / "hfe.img").string(), &out), 0) << out;
    Bytes from_hfe = read_bytes<Bytes>(dir / "hfe.img");
    if (layout.cylinders <= 42) {  // every track twice: keep the even cylinders
        Bytes even;
        const size_t cylinder = size_t(2) * layout.sectors * 512;
        for (size_t at = 0; at + cylinder <= from_hfe.size(); at += 2 * cylinder)
            even.insert(even.end(), from_hfe.begin() + long(at), from_hfe.begin() + long(at + cylinder));
        from_hfe = even;
    }
    EXPECT_EQ(from_hfe, raw) << "floptool, HFE";

    // The directory as floptool lists it from the raw image. Its pc_fat
    // knows no 1.2 MB layout and refuses that raw image as well.
    std::string listing;
    const std::string raw_file = (dir / (std::string(layout.name) + ".img")).string();
    const int listed = run("floptool flopdir pc pc_fat " + raw_file, &listing);
    if (listed == 0) {
        EXPECT_NE(listing.find("HELLO.TXT"), std::string::npos) << listing;
        EXPECT_NE(listing.find("SAMPLE"), std::string::npos) << listing;
    } else {
        EXPECT_NE(listing.find("Parsing as filesystem 'pc_fat' failed"), std::string::npos) << listing;
    }
    for (const std::string& format : {"imd " + imd, "hfe " + hfe}) {
        EXPECT_EQ(run("floptool flopdir " + format.substr(0, 4) + "pc_fat " + format.substr(4), &out), listed);
        EXPECT_EQ(out, listing) << format;
    }
}

INSTANTIATE_TEST_SUITE_P(Layouts, ReadersOfOurImages, testing::ValuesIn(layouts),
                         [](const auto& i) { return std::string(i.param.name); });

// A diskette with what the track model can carry: interleaved IDs, IDs that
// name another cylinder and head, every sector status, unformatted tracks
// between formatted ones, a fill byte left in unwritten sectors.
DisketteTracks patterned(const Layout& layout) {
    Bytes raw(layout.raw_bytes());
    for (size_t i = 0; i < raw.size(); ++i) raw[i] = uint8_t(i * 7 + i / 512);
    return tracks_of(layout, raw);
}

DisketteTracks eventful_diskette(const Layout& layout) {
    DisketteTracks disk = patterned(layout);
    for (Track& t : disk.tracks) {
        t.fill = 0xE5;
        t.sectors[1].data.assign(512, 0xE5);
    }
    disk.at(3, 1).sectors[4].status = SectorStatus::data_error;
    disk.at(3, 1).sectors[5].status = SectorStatus::deleted;
    disk.at(3, 1).sectors[6].status = SectorStatus::deleted_error;
    disk.at(3, 1).sectors[7].status = SectorStatus::no_data;
    disk.at(3, 1).sectors[7].data.clear();
    for (Sector& s : disk.at(5, 0).sectors) s.id = {7, 1, uint8_t(s.id.sector | 0x80), 2};
    disk.at(2, 0) = Track{};
    disk.at(2, 0).rate = layout.rate;
    for (unsigned c = layout.cylinders - 3; c < layout.cylinders; ++c) disk.at(c, 0) = disk.at(c, 1) = Track{};
    return disk;
}

class RoundTrips : public testing::TestWithParam<Layout> {};

TEST_P(RoundTrips, ImdAndHfeGiveBackEveryTrackAsItWas) {
    const DisketteTracks disk = eventful_diskette(GetParam());
    {
        SCOPED_TRACE("IMD");
        expect_same(disk, read_imd(write_imd(disk)));
    }
    {
        SCOPED_TRACE("HFE");
        expect_same(disk, read_hfe(write_hfe(disk)));
    }
}

INSTANTIATE_TEST_SUITE_P(Layouts, RoundTrips, testing::ValuesIn(layouts),
                         [](const auto& i) { return std::string(i.param.name); });

// What IMD readers need, byte for byte.
TEST(ImdWriting, HeaderMapsAndRecordsAsTheReadersInUseTakeThem) {
    const Layout layout{"360k", 40, 9, DataRate::k250, 300, 0x50, 1};
    DisketteTracks disk = eventful_diskette(layout);
    ImdWriteOptions options;
    options.comment = "first line\nsecond line";
    std::tm when{};
    when.tm_year = 93, when.tm_mon = 4, when.tm_mday = 7, when.tm_hour = 13, when.tm_min = 5, when.tm_sec = 9;
    when.tm_isdst = -1;
    options.time = std::mktime(&when);
    const Bytes file = write_imd(disk, options);
    const std::string head =
        "IMD 1.18: 07/05/1993 13:05:09\r\nfirst line\r\nsecond line\r\n"
        "x-geometry: cyl=40 heads=2 rpm=300 gap3=50 fill=E5\r\n\x1a";
    ASSERT_GT(file.size(), head.size());
    EXPECT_EQ(std::string(file.begin(), file.begin() + long(head.size())), head);

    // Tracks in order, head 0 first, unformatted ones left out: 2.0 and
    // cylinders 37-39. Each: mode 5 (250 kbit/s MFM), C, H, 9 sectors of N=2.
    size_t at = head.size();
    std::vector<std::pair<int, int>> seen;
    while (at < file.size()) {
        const uint8_t mode = file[at], c = file[at + 1], h = file[at + 2], n = file[at + 3], size = file[at + 4];
        EXPECT_EQ(mode, 5);
        EXPECT_EQ(n, 9);
        EXPECT_EQ(size, 2);
        seen.emplace_back(c, h & 1);
        const bool maps = h & 0xC0;
        EXPECT_EQ(maps, c == 5 && (h & 1) == 0) << "both maps, only where an ID names another track";
        if (maps) {
            EXPECT_EQ(h & 0xC0, 0xC0);
        }
        size_t p = at + 5 + n * (maps ? 3 : 1);
        std::vector<int> types;
        for (int i = 0; i < n; ++i) {
            EXPECT_EQ(imd_sector_offset(disk.at(c, h & 1), c, h & 1, size_t(i)), p - at) << "where a sector's record lies";
            types.push_back(file[p]);
            p += file[p] == 0 ? 1 : 513;
        }
        if (c == 3 && (h & 1) == 1) EXPECT_EQ(types, (std::vector<int>{1, 1, 1, 1, 5, 3, 7, 0, 1}));
        else EXPECT_EQ(types, std::vector<int>(9, 1)) << "uncompressed, also where a sector holds one byte";
        at = p;
    }
    EXPECT_EQ(seen.size(), size_t(2 * 37 - 1));
    EXPECT_TRUE(std::find(seen.begin(), seen.end(), std::pair{2, 0}) == seen.end());
    EXPECT_EQ(seen.back(), (std::pair{36, 1}));
}

TEST(ImdWriting, RefusesWhatImdCannotHold) {
    const Layout layout{"1440k", 2, 18, DataRate::k500, 300, 0x6C, 1};
    const DisketteTracks good = tracks_of(layout, Bytes(layout.raw_bytes()));
    DisketteTracks fast = good, mixed = good;
    fast.at(1, 0).rate = DataRate::k1000;
    mixed.at(0, 1).sectors[3].id.size_code = 3;
    mixed.at(0, 1).sectors[3].data.resize(1024);
    EXPECT_THROW(write_imd(fast), pc::MediaError);
    EXPECT_THROW(write_imd(mixed), pc::MediaError);
}

TEST(HfeWriting, HeaderAndTrackListAsTheFormatDocumentGivesThem) {
    const Layout layout{"1200k", 80, 15, DataRate::k500, 360, 0x54, 1};
    const Bytes file = write_hfe(tracks_of(layout, Bytes(layout.raw_bytes())));
    EXPECT_EQ(std::string(file.begin(), file.begin() + 8), "HXCPICFE");
    const Bytes header(file.begin() + 8, file.begin() + 26);
    // revision, cylinders, sides, MFM; 500 kbit/s; 360 rpm; IBM PC HD, 1;
    // track list at block 1; writable, single step, no track-0 encodings.
    EXPECT_EQ(header, (Bytes{0, 80, 2, 0, 0xF4, 0x01, 0x68, 0x01, 1, 1, 1, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
    // 20,833 bytes a side: 2 x 20,833 = 41,666 per cylinder, 82 blocks each from block 2.
    EXPECT_EQ(file[512] | file[513] << 8, 2);
    EXPECT_EQ(file[514] | file[515] << 8, 41666);
    EXPECT_EQ(file[516] | file[517] << 8, 2 + 82);
    EXPECT_EQ(file.size(), size_t(2 + 80 * 82) * 512);
}

TEST(HfeWriting, RefusesWhatHfeCannotHold) {
    const Layout layout{"1440k", 2, 18, DataRate::k500, 300, 0x6C, 1};
    const DisketteTracks good = tracks_of(layout, Bytes(layout.raw_bytes()));
    DisketteTracks fm = good, fast = good, mixed = good, overfull = good;
    fm.at(0, 0).encoding = Encoding::fm;
    fast.at(1, 1).rate = DataRate::k1000;
    mixed.at(1, 0).rate = DataRate::k300;
    overfull.at(0, 0).gap3 = 0xFF;  // 18 sectors with 255-byte gaps overrun a revolution
    for (const DisketteTracks* d : {&fm, &fast, &mixed, &overfull}) EXPECT_THROW(write_hfe(*d), pc::MediaError);
}

// A diskette reformatted in part at double density: HFE keeps one bit rate,
// so its 250 kbit/s tracks are stored at two samples a cell and found again.
TEST(HfeWriting, TracksAtHalfTheRateAreKept) {
    const Layout hd{"1440k", 4, 18, DataRate::k500, 300, 0x6C, 1};
    DisketteTracks disk = patterned(hd);
    const Layout dd{"720k", 4, 9, DataRate::k250, 300, 0x50, 1};
    const DisketteTracks other = patterned(dd);
    disk.at(1, 0) = other.at(1, 0);
    disk.at(3, 1) = other.at(3, 1);
    const Bytes file = write_hfe(disk);
    EXPECT_EQ(file[12] | file[13] << 8, 500);
    expect_same(disk, read_hfe(file));
}

// IMD files that libdsk writes: its own header, compressed records, the
// formats of dskform, dsktrans's conversion of a raw image, and a sector map
// with interleave.
TEST(ImdReading, ReadsWhatLibdskWrites) {
    TempDir dir;
    std::string out;
    const std::string formatted = (dir / "formatted.imd").string();
    ASSERT_EQ(run("dskform -type imd -format ibm1440 -pcdos " + formatted + " >/dev/null", &out), 0) << out;
    ASSERT_EQ(run("dsktrans -itype imd -otype raw " + formatted + " " + (dir / "f.img").string() + " >/dev/null", &out),
              0)
        << out;
    const Bytes file = read_bytes<Bytes>(formatted);
    EXPECT_EQ(std::string(file.begin(), file.begin() + 11), "IMD LibDsk ");
    const DisketteTracks disk = read_imd(file);
    const Layout hd{"1440k", 80, 18, DataRate::k500, 300, 0x6C, 1};
    DisketteTracks expected = tracks_of(hd, read_bytes<Bytes>(dir / "f.img"));
    for (size_t i = 0; i < expected.tracks.size(); ++i) expected.tracks[i].fill = disk.tracks[i].fill;
    expect_same(expected, disk);
    EXPECT_EQ(disk.at(79, 1).fill, 0xE5) << "dskform's filler, from the compressed records";

    // dsktrans of a raw image into IMD: a diskette of mkfs.fat's.
    const Layout dd{"720k", 80, 9, DataRate::k250, 300, 0x50, 3};
    const Bytes raw = fat_image(dir, dd);
    const std::string converted = (dir / "converted.imd").string();
    ASSERT_EQ(run("dsktrans -itype raw -otype imd " + (dir / "720k.img").string() + " " + converted + " >/dev/null", &out),
              0)
        << out;
    const DisketteTracks from_raw = read_imd(read_bytes<Bytes>(converted));
    expected = tracks_of({"720k", 80, 9, DataRate::k250, 300, 0x50, 1}, raw);
    for (size_t i = 0; i < expected.tracks.size(); ++i) expected.tracks[i].fill = from_raw.tracks[i].fill;
    expect_same(expected, from_raw);

    const std::string interleaved = (dir / "interleaved.imd").string();
    ASSERT_EQ(run(std::string(LIBDSK_IMD) + " " + (dir / "720k.img").string() + " " + interleaved + " 80 9 3", &out), 0)
        << out;
    expected = tracks_of(dd, raw);
    const DisketteTracks read = read_imd(read_bytes<Bytes>(interleaved));
    // Without our line, a track's fill is the byte of its first compressed
    // record: libdsk compresses every uniform sector.
    for (size_t i = 0; i < expected.tracks.size(); ++i) expected.tracks[i].fill = read.tracks[i].fill;
    expect_same(expected, read);
    EXPECT_EQ(read.at(0, 0).sectors[1].id.sector, 4);
}

// Records other tools write and we never do: compressed, a 0-sector track,
// a size table, 300 kbit/s, a map of cylinders without one of heads, and no
// geometry line.
TEST(ImdReading, ReadsTheFormsOtherToolsWrite) {
    std::string text = "IMD 1.17: 01/02/1990 03:04:05\r\nfrom elsewhere\r\n\x1a";
    Bytes file(text.begin(), text.end());
    auto add = [&](std::initializer_list<int> bytes) {
        for (int b : bytes) file.push_back(uint8_t(b));
    };
    add({4, 0, 0, 2, 2, 1, 2, 2, 0xAB, 6, 0xCD});          // 300 kbit/s, compressed; a compressed data error
    add({5, 0, 1, 0, 2});                                   // a 0-sector track: unformatted
    add({5, 1, 0x80, 2, 0xFF, 9, 8, 3, 3, 0x00, 0x01, 0x80, 0x00});  // cylinder map, size table (256 and 128)
    add({1});
    file.insert(file.end(), 256, 0x11);
    add({8, 0x22});
    std::string comment;
    const DisketteTracks disk = read_imd(file, &comment);
    EXPECT_EQ(comment, "from elsewhere\n");
    ASSERT_EQ(int(disk.cylinders), 2);
    ASSERT_EQ(int(disk.heads), 2);
    EXPECT_EQ(disk.rpm, 300u);
    const Track& t0 = disk.at(0, 0);
    ASSERT_TRUE(t0.formatted);
    EXPECT_EQ(int(t0.rate), int(DataRate::k250)) << "DD media read in a 360 rpm drive";
    EXPECT_EQ(t0.fill, 0xAB);
    EXPECT_EQ(t0.gap3, 0x50);
    ASSERT_EQ(t0.sectors.size(), 2u);
    EXPECT_EQ(t0.sectors[0].data, Bytes(512, 0xAB));
    EXPECT_EQ(int(t0.sectors[1].status), int(SectorStatus::data_error));
    EXPECT_EQ(t0.sectors[1].data, Bytes(512, 0xCD));
    EXPECT_FALSE(disk.at(0, 1).formatted);
    EXPECT_FALSE(disk.at(1, 1).formatted);
    const Track& t1 = disk.at(1, 0);
    ASSERT_EQ(t1.sectors.size(), 2u);
    EXPECT_EQ(t1.sectors[0].id, (SectorId{3, 0, 9, 1})) << "H is the physical head, not the head byte";
    EXPECT_EQ(t1.sectors[1].id, (SectorId{3, 0, 8, 0}));
    EXPECT_EQ(t1.sectors[0].data, Bytes(256, 0x11));
    EXPECT_EQ(int(t1.sectors[1].status), int(SectorStatus::deleted_error));
    EXPECT_EQ(t1.sectors[1].data, Bytes(128, 0x22));
}

// HFE files as other tools write them, made from the published layout by a
// script of the tests' own (no Debian tool writes HFE: floptool only reads
// it, libdsk knows no HFE).
struct HfeFixture {
    const char* name;
    const char* options;
    Layout layout;
    unsigned sides;
};

const HfeFixture hfe_fixtures[] = {
    // No rpm in the header, the track list at block 3, cylinders stored last first, interleave 2.
    {"hd_rpm0_list3_reverse", "--rpm-field 0 --list-block 3 --reverse --interleave 2",
     {"1440k", 3, 18, DataRate::k500, 300, 0x6C, 2}, 2},
    {"single_sided_dd", "--sides 1", {"360k", 3, 9, DataRate::k250, 300, 0x50, 1}, 1},
    // A 1.2 MB drive's recording of a 360 KB diskette: 300 kbit/s, 360 rpm.
    {"dd_at_300", "--rpm 360", {"360k", 3, 9, DataRate::k300, 360, 0x50, 1}, 2},
    {"dd_oversampled", "--oversample", {"720k", 3, 9, DataRate::k250, 300, 0x50, 1}, 2},
    {"hd_360rpm_short_gap4a", "--rpm 360 --gap4a 40", {"1200k", 3, 15, DataRate::k500, 360, 0x54, 1}, 2},
};

class HfeFromOtherTools : public testing::TestWithParam<HfeFixture> {};

TEST_P(HfeFromOtherTools, DecodedToTheSectorsItHolds) {
    const HfeFixture& f = GetParam();
    const Layout& l = f.layout;
    TempDir dir;
    Bytes raw(l.raw_bytes());
    for (size_t i = 0; i < raw.size(); ++i) raw[i] = uint8_t(i ^ (i >> 9));
    write_bytes(dir / "raw.img", raw);
    const bool half = std::string(f.options).find("oversample") != std::string::npos;
    const std::string command = "python3 " VELLIDOR_SOURCE_DIR "/tests/support/make_hfe.py " +
                                (dir / "raw.img").string() + " " + (dir / "f.hfe").string() + " --cylinders " +
                                std::to_string(l.cylinders) + " --sectors " + std::to_string(l.sectors) + " --rate " +
                                std::to_string(kbit_per_second(l.rate) * (half ? 2 : 1)) + " --gap3 " +
                                std::to_string(l.gap3) + " --mark 1.0.3:crc --mark 1.0.5:deleted --mark 2.0.2:nodata " +
                                f.options;
    std::string out;
    ASSERT_EQ(run(command, &out), 0) << out;
    const DisketteTracks disk = read_hfe(read_bytes<Bytes>(dir / "f.hfe"));

    // What the diskette is: a 300 kbit/s recording at 360 rpm is the 250
    // kbit/s, 300 rpm diskette.
    Layout as_read = l;
    if (l.rate == DataRate::k300) as_read.rate = DataRate::k250, as_read.rpm = 300;
    DisketteTracks expected = tracks_of(as_read, raw);
    if (f.sides == 1) {  // one side: the raw image's tracks are cylinders
        std::vector<Track> side0;
        for (unsigned c = 0; c < l.cylinders; ++c) {
            side0.push_back(expected.at(c, 0));
            for (Sector& s : side0.back().sectors)
                s.data.assign(raw.begin() + long((c * l.sectors + s.id.sector - 1) * 512),
                              raw.begin() + long((c * l.sectors + s.id.sector) * 512));
        }
        expected.heads = 1;
        expected.tracks = side0;
    }
    for (Track& t : expected.tracks) t.fill = 0xF6;  // no sector left with a fill to tell it
    auto find = [&](unsigned c, uint8_t r) -> Sector& {
        for (Sector& s : expected.at(c, 0).sectors)
            if (s.id.sector == r) return s;
        throw std::logic_error("no sector");
    };
    find(1, 3).status = SectorStatus::data_error;
    find(1, 5).status = SectorStatus::deleted;
    find(2, 2).status = SectorStatus::no_data;
    find(2, 2).data.clear();
    expect_same(expected, disk);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, HfeFromOtherTools, testing::ValuesIn(hfe_fixtures),
                         [](const auto& i) { return std::string(i.param.name); });

// An ID whose CRC does not match is one the controller cannot find.
TEST(MfmReading, AnIdWithABadCrcHidesItsSector) {
    const Layout layout{"1440k", 1, 18, DataRate::k500, 300, 0x6C, 1};
    const DisketteTracks disk = tracks_of(layout, Bytes(layout.raw_bytes(), 0x5A));
    Bytes cells(cell_bytes_per_revolution(500, 300));
    encode_mfm_track(disk.at(0, 0), 1, cells);
    // Sector 2's ID: after the preamble (146 bytes) and sector 1 (682), its
    // sync and marks (16 bytes); C is the next byte, 2 bytes of cells each.
    cells[(146 + 682 + 16) * 2 + 1] ^= 0x02;  // a data cell of C
    const Track read = decode_mfm_track(cells, DataRate::k500);
    ASSERT_EQ(read.sectors.size(), 17u);
    EXPECT_EQ(read.sectors[0].id.sector, 1);
    EXPECT_EQ(read.sectors[1].id.sector, 3);
}

// A track laid down over the cells of another, as far as it differs, is
// the track laid down anew: the next track of a format (its IDs), sectors
// written, statuses changed both ways, a gap 3 of 0 (a data field is then
// followed by the next sector's sync), another layout; at one sample a cell
// and at two (a double-density track in a high-density file). Every byte
// that changed lies in the range it says it laid down, and the same track
// laid over itself lays nothing down.
TEST(MfmWriting, ATrackLaidOverAnotherIsThatTrackLaidDownAnew) {
    Bytes written(512);
    for (size_t i = 0; i < written.size(); ++i) written[i] = uint8_t(i * 13 + 1);
    struct Base {
        Layout layout;
        unsigned samples;
    };
    const Base bases[] = {{{"1440k", 2, 18, DataRate::k500, 300, 0x6C, 2}, 1}, {{"720k", 2, 9, DataRate::k250, 300, 0x50, 3}, 2}};
    for (const Base& base : bases) {
        const DisketteTracks disk = tracks_of(base.layout, Bytes(base.layout.raw_bytes(), 0xF6));
        const Track& first = disk.at(0, 0);
        Track written_track = first, statuses = first, gapless = first, gapless_written, other = first;
        written_track.sectors[4].data.assign(written.begin(), written.end());
        written_track.sectors.back().data.assign(written.begin(), written.end());
        statuses.sectors[0].status = SectorStatus::data_error;
        statuses.sectors[1].status = SectorStatus::deleted;
        statuses.sectors[2].status = SectorStatus::no_data;
        statuses.sectors[2].data.clear();
        statuses.sectors[3].status = SectorStatus::deleted_error;
        gapless.gap3 = 0;
        gapless_written = gapless;
        gapless_written.sectors[4].data.assign(written.begin(), written.end());
        gapless_written.sectors.back().data.assign(written.begin(), written.end());
        other.sectors.pop_back();
        const std::pair<const char*, std::pair<const Track*, const Track*>> changes[] = {
            {"the next track", {&first, &disk.at(1, 1)}}, {"sectors written", {&first, &written_track}},
            {"statuses", {&first, &statuses}},            {"gap 3 of 0, sectors written", {&gapless, &gapless_written}},
            {"another layout", {&first, &other}},
        };
        const size_t bytes = cell_bytes_per_revolution(500, 300);
        for (const auto& [name, pair] : changes)
            for (const auto& [before, after] : {pair, std::pair{pair.second, pair.first}}) {
                SCOPED_TRACE(std::string(name) + ", " + base.layout.name + (before == pair.first ? "" : ", back"));
                Bytes cells(bytes), anew(bytes);
                encode_mfm_track(*before, base.samples, cells);
                const Bytes was = cells;
                std::vector<CellRange> laid;
                reencode_mfm_track(*after, *before, base.samples, cells, &laid);
                encode_mfm_track(*after, base.samples, anew);
                EXPECT_TRUE(cells == anew);
                std::vector<bool> in_laid(bytes);
                size_t end = 0;
                for (const CellRange& r : laid) {
                    EXPECT_TRUE(end <= r.first && r.first < r.end && r.end <= bytes) << r.first << "-" << r.end;
                    std::fill(in_laid.begin() + long(r.first), in_laid.begin() + long(std::min(r.end, bytes)), true);
                    end = r.end;
                }
                size_t outside = 0;
                for (size_t i = 0; i < bytes; ++i) outside += !in_laid[i] && was[i] != cells[i];
                EXPECT_EQ(outside, 0U) << "bytes changed outside what it laid down";
                EXPECT_FALSE(laid.empty());
                reencode_mfm_track(*after, *after, base.samples, cells, &laid);
                EXPECT_TRUE(laid.empty());
            }
    }
}

// Damaged and hostile files: a clear error, never a crash or a hang.
struct Damage {
    const char* name;
    void (*apply)(Bytes&);
    const char* message;
};

Bytes small_imd() {
    const Layout layout{"360k", 2, 9, DataRate::k250, 300, 0x50, 1};
    return write_imd(tracks_of(layout, Bytes(layout.raw_bytes(), 0x33)));
}
size_t first_record(const Bytes& imd) { return size_t(std::find(imd.begin(), imd.end(), 0x1A) - imd.begin()) + 1; }

const Damage imd_damage[] = {
    {"not_imd", [](Bytes& b) { b[0] = 'X'; }, "does not begin with \"IMD \""},
    {"no_end_of_comment", [](Bytes& b) { b.resize(first_record(b) - 1); }, "no end (1Ah)"},
    {"mode", [](Bytes& b) { b[first_record(b)] = 7; }, "mode 7"},
    {"head_byte", [](Bytes& b) { b[first_record(b) + 2] = 0x22; }, "head byte 34"},
    {"size_code", [](Bytes& b) { b[first_record(b) + 4] = 7; }, "size code 7"},
    {"record_type", [](Bytes& b) { b[first_record(b) + 5 + 9] = 9; }, "record type 9"},
    {"truncated", [](Bytes& b) { b.erase(b.end() - 100, b.end()); }, "truncated"},
    {"truncated_header", [](Bytes& b) { b.resize(first_record(b) + 3); }, "truncated"},
    {"track_twice", [](Bytes& b) { b[first_record(b) + 5 + 9 + 9 * 513 + 2] = 0; }, "appears twice"},
    {"overfull",
     [](Bytes& b) {  // 255 compressed 8 KB sectors: 2 MB from 800 bytes
         b.resize(first_record(b));
         for (int v : {5, 0, 0, 255, 6}) b.push_back(uint8_t(v));
         for (int i = 0; i < 255; ++i) b.push_back(uint8_t(i + 1));
         for (int i = 0; i < 255; ++i) b.push_back(2), b.push_back(0);
     },
     "more than a track"},
};

Bytes small_hfe() {
    const Layout layout{"720k", 2, 9, DataRate::k250, 300, 0x50, 1};
    return write_hfe(tracks_of(layout, Bytes(layout.raw_bytes(), 0x44)));
}

const Damage hfe_damage[] = {
    {"short", [](Bytes& b) { b.resize(100); }, "too short"},
    {"signature", [](Bytes& b) { b[3] = 'X'; }, "does not begin with HXCPICFE"},
    {"version_3", [](Bytes& b) { std::copy_n("HXCHFEV3", 8, b.begin()); }, "version 3"},
    {"revision", [](Bytes& b) { b[8] = 1; }, "revision 1"},
    {"no_tracks", [](Bytes& b) { b[9] = 0; }, "no tracks"},
    {"sides", [](Bytes& b) { b[10] = 3; }, "3 sides"},
    {"fm", [](Bytes& b) { b[11] = 2; }, "FM"},
    {"bit_rate", [](Bytes& b) { b[12] = 0xE8, b[13] = 0x03; }, "1000 kbit/s"},
    {"track_list_outside", [](Bytes& b) { b[18] = 0xFF, b[19] = 0x7F; }, "track list lies outside"},
    {"truncated", [](Bytes& b) { b.erase(b.end() - 1000, b.end()); }, "past the end of the file"},
    {"track_offset", [](Bytes& b) { b[512 + 4] = 0xFF, b[512 + 5] = 0xFF; }, "past the end of the file"},
};

class DamagedImages : public testing::TestWithParam<std::pair<bool, Damage>> {};

TEST_P(DamagedImages, GiveAClearError) {
    const auto& [imd, damage] = GetParam();
    Bytes file = imd ? small_imd() : small_hfe();
    damage.apply(file);
    try {
        if (imd) read_imd(file);
        else read_hfe(file);
        FAIL() << "read as a diskette";
    } catch (const pc::MediaError& e) {
        EXPECT_NE(std::string(e.what()).find(damage.message), std::string::npos) << e.what();
        EXPECT_EQ(std::string(e.what()).rfind(imd ? "IMD: " : "HFE: ", 0), 0u) << e.what();
    }
}

std::vector<std::pair<bool, Damage>> all_damage() {
    std::vector<std::pair<bool, Damage>> all;
    for (const Damage& d : imd_damage) all.emplace_back(true, d);
    for (const Damage& d : hfe_damage) all.emplace_back(false, d);
    return all;
}

INSTANTIATE_TEST_SUITE_P(Files, DamagedImages, testing::ValuesIn(all_damage()), [](const auto& i) {
    return std::string(i.param.first ? "imd_" : "hfe_") + i.param.second.name;
});

}  // namespace
