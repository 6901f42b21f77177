// IMD and HFE images as the program makes and uses them: every selection
// formatted into each is read by MAME's floptool and libdsk to the sectors
// of the raw image of the same key script; images other tools wrote work as
// diskettes in the drive; every call is in the file at once and a file is
// never half written; damaged files get a clear message.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <fstream>
#include <functional>

#include "frontend/drive_desk.hpp"
#include "main/program.hpp"
#include "platform/media/images/hfe.hpp"
#include "platform/media/images/hfe_image.hpp"
#include "platform/media/images/image_diskette.hpp"
#include "platform/media/images/imd.hpp"
#include "platform/media/images/imd_image.hpp"
#include "platform/base/errors.hpp"
#include "platform/bios/floppy.hpp"
#include "platform/media/open_diskette.hpp"
#include "platform/services.hpp"
#include "tests/support/test_machine.hpp"

using namespace pc;
using media::DataRate;
using media::SectorStatus;
using testing_support::TestMachine;
using testing_support::read_bytes;
using testing_support::run_command;
using testing_support::SmallTmpfs;
using testing_support::TempDir;
using testing_support::write_bytes;
using testing_support::Bytes;

namespace {

int run(const std::string& command, std::string* output = nullptr) {
    auto result = run_command(command + " 2>&1");
    if (output) *output = result.output;
    return result.status;
}

void sh(const std::string& command) {
    std::string out;
    ASSERT_EQ(run(command, &out), 0) << command << "\n" << out;
}

// Debian's floptool (MAME 0.251) loads no HFE of 42 cylinders or fewer
// ("double stepping not yet supported"): it reads a 40-track file as an
// 80-track drive that double-steps sees it, each cylinder's cells listed
// twice in the track list. Nothing of the file is decoded here.
Bytes listed_twice(Bytes hfe) {
    const unsigned cylinders = hfe[9];
    const size_t list = size_t(hfe[18] | hfe[19] << 8) * 512;
    const Bytes entries(hfe.begin() + long(list), hfe.begin() + long(list + 4 * cylinders));
    hfe[9] = uint8_t(2 * cylinders);
    for (unsigned c = 0; c < 2 * cylinders; ++c) std::copy_n(entries.begin() + 4 * (c / 2), 4, hfe.begin() + long(list + 4 * c));
    return hfe;
}

// The even cylinders of a raw image of `sectors` a track and two sides.
Bytes even_cylinders(const Bytes& raw, unsigned sectors) {
    Bytes even;
    const size_t cylinder = size_t(2) * sectors * 512;
    for (size_t at = 0; at + cylinder <= raw.size(); at += 2 * cylinder)
        even.insert(even.end(), raw.begin() + long(at), raw.begin() + long(at + cylinder));
    return even;
}

// The sectors floptool decodes from an HFE file, as a raw image.
Bytes floptool_hfe_sectors(const TempDir& dir, const std::filesystem::path& hfe, unsigned sectors) {
    Bytes file = read_bytes<Bytes>(hfe);
    const bool forty = file[9] <= 42;
    if (forty) file = listed_twice(file);
    write_bytes(dir / "floptool.hfe", file);
    std::string out;
    EXPECT_EQ(run("floptool flopconvert hfe pc " + (dir / "floptool.hfe").string() + " " + (dir / "hfe.raw").string(), &out), 0)
        << out;
    const Bytes raw = read_bytes<Bytes>(dir / "hfe.raw");
    return forty ? even_cylinders(raw, sectors) : raw;
}

// --- every selection into each format ---

struct SelectionCase {
    const char* name;
    char key;
    uint8_t bios_type;
    unsigned sectors;  // a track
    bool system_and_label;
    bool in_b = false;  // two drives of the kind: no drive suits the selection, which goes to B:
};

class EverySelection : public testing::TestWithParam<SelectionCase> {};

// The same key script into a raw, an IMD and an HFE image, on a PC whose
// clock stands still (the label's time is in the root directory).
TEST_P(EverySelection, FloptoolAndLibdskReadTheSectorsOfTheRawImage) {
    const SelectionCase& c = GetParam();
    TempDir dir;
    std::filesystem::create_directories(dir / "dos");
    for (const char* name : {"IO.SYS", "MSDOS.SYS", "COMMAND.COM"})
        testing_support::write_bytes(dir / "dos" / name, std::string(3000 + std::strlen(name), name[0]));
    const std::string keys = std::string(1, c.key) + (c.system_and_label ? " Enter y \"WORK\" Enter Esc Esc" : " Enter n Enter Esc Esc");
    for (const char* name : {"d.img", "d.imd", "d.hfe"}) {
        MachineConfig config = testing_support::TestMachine::default_config();
        config.floppies[0] = FloppyConfig{true, c.bios_type, false, (dir / name).string()};
        if (c.in_b) {  // A: another drive of the kind, with a diskette of its own
            config.floppies[1] = config.floppies[0];
            config.floppies[0].image = (dir / "a.img").string();
        }
        config.host_directories[2] = (dir / "dos").string();
        TestMachine t(keys, config);
        t.machine().dos().set_clock([] { return std::time_t(736'000'000); });
        ASSERT_EQ(t.run_program(), 0) << name;
        const auto& rows = t.host().row26();
        EXPECT_NE(std::find(rows.begin(), rows.end(), "There Were No Errors Reported On This Diskette"), rows.end())
            << name;
        EXPECT_TRUE(t.machine().floppies().closing_notes().empty()) << name << ": " << t.machine().floppies().closing_notes()[0];
    }
    const Bytes raw = read_bytes<Bytes>(dir / "d.img");
    std::string out;
    ASSERT_EQ(run("floptool flopconvert imd pc " + (dir / "d.imd").string() + " " + (dir / "imd.raw").string(), &out), 0) << out;
    EXPECT_EQ(read_bytes<Bytes>(dir / "imd.raw"), raw) << "floptool, IMD";
    ASSERT_EQ(run("dsktrans -itype imd -otype raw " + (dir / "d.imd").string() + " " + (dir / "libdsk.raw").string() +
                      " >/dev/null", &out), 0) << out;
    EXPECT_EQ(read_bytes<Bytes>(dir / "libdsk.raw"), raw) << "libdsk, IMD";
    EXPECT_EQ(floptool_hfe_sectors(dir, dir / "d.hfe", c.sectors), raw) << "floptool, HFE";

    // The FAT directory as floptool lists it from the raw image; its pc_fat
    // knows no 1.2 MB layout and refuses that raw image too.
    std::string listing;
    const int listed = run("floptool flopdir pc pc_fat " + (dir / "d.img").string(), &listing);
    if (listed == 0 && c.system_and_label) {
        for (const char* entry : {"IO.SYS", "MSDOS.SYS", "COMMAND.COM", "WORK"})
            EXPECT_NE(listing.find(entry), std::string::npos) << entry << "\n" << listing;
    }
    EXPECT_EQ(run("floptool flopdir imd pc_fat " + (dir / "d.imd").string(), &out), listed);
    EXPECT_EQ(out, listing) << "IMD";
    EXPECT_EQ(run("floptool flopdir hfe pc_fat " + (dir / "floptool.hfe").string(), &out), listed);
    EXPECT_EQ(out, listing) << "HFE";
}

// Each selection in the drive it is for; the 1.2 MB selection also in a
// 3 1/2 inch drive (of two, where no drive suits it), and the 360 KB one in a
// 1.2 MB drive, double-stepped: a 40-track diskette in every format.
const SelectionCase selections[] = {
    {"Selection0", '0', 4, 18, false},        {"Selection0SystemLabel", '0', 4, 18, true},
    {"Selection1", '1', 2, 15, false},        {"Selection1SystemLabel", '1', 2, 15, true},
    {"Selection1In144m", '1', 4, 15, false, true}, {"Selection1In144mSystemLabel", '1', 4, 15, true, true},
    {"Selection2", '2', 4, 9, false},         {"Selection2SystemLabel", '2', 4, 9, true},
    {"Selection3In12m", '3', 2, 9, false},    {"Selection3In12mSystemLabel", '3', 2, 9, true},
    {"Selection4", '4', 3, 9, false},         {"Selection4SystemLabel", '4', 3, 9, true},
    {"Selection5", '5', 1, 9, false},         {"Selection5SystemLabel", '5', 1, 9, true},
};

INSTANTIATE_TEST_SUITE_P(Table, EverySelection, testing::ValuesIn(selections),
                         [](const auto& i) { return std::string(i.param.name); });

// The 360 KB diskette a 1.2 MB drive makes is the 40-track diskette a
// 360 KB drive reads, at 250 kbit/s and 300 rpm, in every format, also
// formatted over a 1.2 MB one. The clock stands still, so that the three
// boot sectors get the same serial number.
TEST(DoubleStepped, A360kDisketteFromA12mDriveIsStoredAsThe40TrackDiskette) {
    TempDir dir;
    for (const char* name : {"d.img", "d.imd", "d.hfe"}) {
        MachineConfig config = testing_support::TestMachine::default_config();
        config.floppies[0] = FloppyConfig{true, 2, false, (dir / name).string()};
        TestMachine t("1 Enter n Enter Esc 3 Enter y n Enter Esc Esc", config);
        t.machine().dos().set_clock([] { return std::time_t(736'000'000); });
        ASSERT_EQ(t.run_program(), 0) << name;
        EXPECT_TRUE(t.machine().floppies().closing_notes().empty()) << name;
    }
    EXPECT_EQ(std::filesystem::file_size(dir / "d.img"), geometry_360k.size_bytes());
    const media::DisketteTracks imd = media::read_imd(read_bytes<Bytes>(dir / "d.imd"));
    const Bytes hfe_file = read_bytes<Bytes>(dir / "d.hfe");
    const media::DisketteTracks hfe = media::read_hfe(hfe_file);
    for (const media::DisketteTracks* d : {&imd, &hfe}) {
        EXPECT_EQ(d->cylinders, 40);
        EXPECT_EQ(d->rpm, 300u);
        for (const media::Track& t : d->tracks) {
            EXPECT_TRUE(t.formatted);
            EXPECT_EQ(t.rate, DataRate::k250);
            EXPECT_EQ(t.sectors.size(), 9u);
        }
    }
    // IMD mode 5 (250 kbit/s MFM); HFE at 250 kbit/s, 300 rpm, single step.
    const Bytes imd_file = read_bytes<Bytes>(dir / "d.imd");
    EXPECT_EQ(imd_file[size_t(std::find(imd_file.begin(), imd_file.end(), 0x1A) - imd_file.begin()) + 1], 5);
    EXPECT_EQ(hfe_file[9], 40);
    EXPECT_EQ(hfe_file[12] | hfe_file[13] << 8, 250);
    EXPECT_EQ(hfe_file[14] | hfe_file[15] << 8, 300);
    EXPECT_EQ(hfe_file[21], 0xFF);
    std::string out;
    ASSERT_EQ(run("floptool flopconvert imd pc " + (dir / "d.imd").string() + " " + (dir / "imd.raw").string(), &out), 0) << out;
    EXPECT_EQ(read_bytes<Bytes>(dir / "imd.raw"), read_bytes<Bytes>(dir / "d.img"));
    EXPECT_EQ(floptool_hfe_sectors(dir, dir / "d.hfe", 9), read_bytes<Bytes>(dir / "d.img"));
}

// vellidor format as a user runs it (not as root), into a series of HFE and
// of IMD images, named without a drive kind.
TEST(FormatCommand, SeriesOfImdAndHfeImages) {
    TempDir dir;
    std::filesystem::permissions(dir.path(), std::filesystem::perms::all);
    const std::string user = ::geteuid() == 0 ? "setpriv --reuid=65534 --regid=65534 --clear-groups " : "";
    std::string out;
    for (const char* series : {"d%02d.hfe", "d%02d.IMD"}) {
        ASSERT_EQ(run("cd '" + dir.path().string() + "' && " + user + "'" + VELLIDOR_BINARY + "' format --count 2 --label SERIES " + series, &out), 0)
            << out;
    }
    for (const char* name : {"d01.hfe", "d02.hfe", "d01.IMD", "d02.IMD"}) {
        const std::string format = std::string(name).ends_with("hfe") ? "hfe" : "imd";
        ASSERT_EQ(run("floptool flopdir " + format + " pc_fat " + (dir / name).string(), &out), 0) << name << out;
        EXPECT_NE(out.find("SERIES"), std::string::npos) << name << out;
    }
    // A drive given only a new image's name.
    ASSERT_EQ(run("cd '" + dir.path().string() + "' && " + user + "'" + VELLIDOR_BINARY +
                      "' --drive-a new.hfe --keys '0 Enter n Enter Esc Esc'", &out), 0) << out;
    EXPECT_EQ(floptool_hfe_sectors(dir, dir / "new.hfe", 18).size(), geometry_1440k.size_bytes());
}

// --- the files as a drive writes them ---

std::vector<SectorId> standard_ids(uint8_t cylinder, uint8_t head, uint8_t sectors) {
    std::vector<SectorId> ids;
    for (uint8_t r = 1; r <= sectors; ++r) ids.push_back({cylinder, head, r, 2});
    return ids;
}

TrackFormat format_of(const Geometry& g, uint8_t fill = 0xF6, const Geometry* media = nullptr) {
    return {g.rate, g.rpm, g.format_gap, fill, media ? media : &g};
}

void format_all(Diskette& d, const Geometry& g, uint8_t fill = 0xF6, unsigned cylinders = 0) {
    for (uint8_t c = 0; c < (cylinders ? cylinders : g.cylinders); ++c)
        for (uint8_t h = 0; h < g.heads; ++h)
            ASSERT_EQ(d.format_track({c, h}, format_of(g, fill), standard_ids(c, h, g.sectors_per_track)), DiskStatus::ok);
}

void expect_same(const media::DisketteTracks& want, const media::DisketteTracks& got) {
    ASSERT_EQ(int(want.cylinders), int(got.cylinders));
    ASSERT_EQ(int(want.heads), int(got.heads));
    EXPECT_EQ(want.rpm, got.rpm);
    for (unsigned c = 0; c < want.cylinders; ++c)
        for (unsigned h = 0; h < want.heads; ++h) {
            const media::Track &a = want.at(c, h), &b = got.at(c, h);
            ASSERT_EQ(a.formatted, b.formatted) << c << "/" << h;
            if (!a.formatted) continue;
            EXPECT_EQ(a.rate, b.rate) << c << "/" << h;
            ASSERT_EQ(a.sectors.size(), b.sectors.size()) << c << "/" << h;
            for (size_t i = 0; i < a.sectors.size(); ++i) {
                EXPECT_EQ(a.sectors[i].id, b.sectors[i].id) << c << "/" << h << " " << i;
                EXPECT_EQ(a.sectors[i].status, b.sectors[i].status) << c << "/" << h << " " << i;
                EXPECT_EQ(a.sectors[i].data, b.sectors[i].data) << c << "/" << h << " " << i;
            }
        }
}

const ImageDiskette& image(const Diskette& d) { return dynamic_cast<const ImageDiskette&>(d); }

// The diskette as its file holds it: opened again.
media::DisketteTracks reopened(const std::filesystem::path& file) {
    return image(*open_diskette(file.string())).tracks();
}

class ImageFiles : public testing::TestWithParam<const char*> {
protected:
    std::filesystem::path file(const std::string& name = "d") const { return dir / (name + GetParam()); }
    TempDir dir;
};

TEST_P(ImageFiles, TheFirstFormatMakesTheFileTheDiskettesSizeAndEveryCallIsInItAtOnce) {
    auto d = open_diskette(file().string());
    EXPECT_FALSE(std::filesystem::exists(file()));
    ASSERT_EQ(d->format_track({0, 0}, format_of(geometry_1440k), {}), DiskStatus::ok);
    EXPECT_FALSE(std::filesystem::exists(file())) << "nothing formatted: no file";
    ASSERT_EQ(d->format_track({0, 0}, format_of(geometry_1440k, 0xE5), standard_ids(0, 0, 18)), DiskStatus::ok);
    media::DisketteTracks now = reopened(file());
    EXPECT_EQ(now.cylinders, 80) << "the file is the whole 80-track diskette, its tracks unformatted";
    EXPECT_TRUE(now.at(0, 0).formatted);
    EXPECT_FALSE(now.at(0, 1).formatted);
    EXPECT_EQ(now.at(0, 0).sectors[17].data, Bytes(512, 0xE5));

    // Track by track, with writes between, a format of the whole diskette;
    // then one in another layout over part of it, and writes of every kind
    // of sector the file holds.
    format_all(*d, geometry_1440k);
    const Bytes data(512, 0x3C);
    // An HFE file laid down call by call is the one written whole.
    auto same_file = [&] {
        if (std::string(GetParam()) == ".hfe") {
            EXPECT_TRUE(read_bytes<Bytes>(file()) == media::write_hfe(image(*d).tracks()));
        }
    };
    ASSERT_EQ(d->write_sector({79, 1}, DataRate::k500, {79, 1, 18, 2}, data), DiskStatus::ok);
    expect_same(image(*d).tracks(), reopened(file()));
    same_file();
    format_all(*d, geometry_720k, 0x11, 3);
    ASSERT_EQ(d->write_sector({1, 0}, DataRate::k250, {1, 0, 9, 2}, data), DiskStatus::ok);
    ASSERT_EQ(d->write_sector({40, 0}, DataRate::k500, {40, 0, 1, 2}, data), DiskStatus::ok);
    expect_same(image(*d).tracks(), reopened(file()));
    same_file();
    EXPECT_EQ(d->closing_note(), "");
}

// A sector with a data error, a deleted one and one without a data field:
// kept, and good once written.
TEST_P(ImageFiles, SectorStatusesAreKeptAndAWriteMakesTheSectorGood) {
    media::DisketteTracks tracks = standard_tracks(geometry_720k, Bytes(geometry_720k.size_bytes(), 0x42));
    media::Track& t = tracks.at(2, 1);
    t.sectors[0].status = SectorStatus::data_error;
    t.sectors[1].status = SectorStatus::deleted;
    t.sectors[2].status = SectorStatus::no_data;
    t.sectors[2].data.clear();
    {
        auto d = open_diskette(file().string());
        ASSERT_EQ(dynamic_cast<ImageDiskette&>(*d).replace_tracks(tracks), DiskStatus::ok);
    }
    auto d = open_diskette(file().string());
    Bytes data(512);
    EXPECT_EQ(d->read_sector({2, 1}, DataRate::k250, {2, 1, 1, 2}, data), DiskStatus::crc_error);
    EXPECT_EQ(data, Bytes(512, 0x42));
    EXPECT_EQ(d->read_sector({2, 1}, DataRate::k250, {2, 1, 2, 2}, data), DiskStatus::ok);
    EXPECT_EQ(d->read_sector({2, 1}, DataRate::k250, {2, 1, 3, 2}, data), DiskStatus::address_mark_not_found);
    for (uint8_t r = 1; r <= 3; ++r)
        ASSERT_EQ(d->write_sector({2, 1}, DataRate::k250, {2, 1, r, 2}, Bytes(512, r)), DiskStatus::ok);
    auto again = open_diskette(file().string());
    for (uint8_t r = 1; r <= 3; ++r) {
        EXPECT_EQ(again->read_sector({2, 1}, DataRate::k250, {2, 1, r, 2}, data), DiskStatus::ok);
        EXPECT_EQ(data, Bytes(512, r));
    }
}

// A write of several sectors of a track, as one INT 13h call makes it, is
// one change of the file, whatever sectors lie between them in it; the
// sectors up to the first not found are written and counted.
TEST_P(ImageFiles, AWriteOfSeveralSectorsIsOneChangeOfTheFile) {
    {
        auto d = open_diskette(file().string());
        format_all(*d, geometry_1440k, 0xF6, 3);
    }
    FloppyDrives drives({FloppyConfig{true, 4, false, ""}, FloppyConfig{}});
    drives.insert(0, open_diskette(file().string()));
    const ImageFile& f = image(drives.diskette(0)).file();
    Bytes data(20 * 512);
    for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i / 512 + 1);
    struct Case {
        Chs at;
        uint8_t count;
        Transfer result;
    };
    for (const Case& c : {Case{{1, 1, 1}, 18, {DiskStatus::ok, 18}}, Case{{2, 0, 4}, 9, {DiskStatus::ok, 9}},
                          Case{{2, 1, 14}, 8, {DiskStatus::sector_not_found, 5}}}) {
        SCOPED_TRACE(int(c.at.sector));
        const uint64_t before = f.changes();
        const Transfer t = drives.write(0, c.at, c.count, 2, data);
        EXPECT_EQ(t.status, c.result.status);
        EXPECT_EQ(t.sectors, c.result.sectors);
        EXPECT_EQ(f.changes(), before + 1);
    }
    // The interleaved track: R 2 and 3 lie apart on it, side by side in a
    // raw file.
    ASSERT_EQ(drives.format_track(0, 0, 0, std::vector<SectorId>{{0, 0, 1, 2}, {0, 0, 3, 2}, {0, 0, 2, 2}}, 0x54, 0xF6),
              DiskStatus::ok);
    const uint64_t before = f.changes();
    EXPECT_EQ(drives.write(0, {0, 0, 2}, 2, 2, data).sectors, 2);
    EXPECT_EQ(f.changes(), before + 1);
    expect_same(image(drives.diskette(0)).tracks(), reopened(file()));
}

// A format of a track the file format cannot hold: the call succeeds (the
// drive laid it down), the track is left out of the file, the note says so.
TEST_P(ImageFiles, WhatTheFormatCannotHoldIsLeftOutAndSaid) {
    auto d = open_diskette(file().string());
    format_all(*d, geometry_720k, 0xF6, 2);
    const TrackFormat fast{DataRate::k1000, 300, 0x54, 0xF6, nullptr};
    ASSERT_EQ(d->format_track({1, 1}, fast, standard_ids(1, 1, 36)), DiskStatus::ok);
    Bytes data(512);
    EXPECT_EQ(d->read_sector({1, 1}, DataRate::k1000, {1, 1, 36, 2}, data), DiskStatus::ok);
    const media::DisketteTracks held = reopened(file());
    EXPECT_FALSE(held.at(1, 1).formatted);
    EXPECT_TRUE(held.at(1, 0).formatted);
    EXPECT_NE(d->closing_note().find(file().string() + ": the "), std::string::npos) << d->closing_note();
    EXPECT_NE(d->closing_note().find("(cylinder 1 head 1). A raw image (.img) keeps the sectors of tracks at 1 Mbit/s."),
              std::string::npos)
        << d->closing_note();

    // More sectors than a revolution carries (24 of 512 bytes at 250
    // kbit/s): the drive takes the call, the file leaves the track out and
    // opens again.
    const TrackFormat slow = format_of(geometry_720k);
    ASSERT_EQ(d->format_track({0, 1}, slow, standard_ids(0, 1, 24)), DiskStatus::ok);
    EXPECT_FALSE(reopened(file()).at(0, 1).formatted);
    EXPECT_TRUE(reopened(file()).at(0, 0).formatted);
    EXPECT_NE(d->closing_note().find("cylinder 0 head 1"), std::string::npos) << d->closing_note();
}

// What holds for every image file, whatever its format: read-only to root
// too, the kernel's files refused, a host that refuses a write.
TEST_P(ImageFiles, ReadOnlyForRootTooAndTheKernelsFilesRefused) {
    {
        auto d = open_diskette(file().string());
        format_all(*d, geometry_720k);
    }
    const Bytes before = read_bytes<Bytes>(file());
    ::chmod(file().c_str(), 0444);
    auto d = open_diskette(file().string());  // as root where the tests run as root
    EXPECT_TRUE(d->write_protected());
    EXPECT_EQ(d->format_track({0, 0}, format_of(geometry_1440k), standard_ids(0, 0, 18)), DiskStatus::write_protected);
    EXPECT_EQ(d->write_sector({0, 0}, DataRate::k250, {0, 0, 1, 2}, Bytes(512, 1)), DiskStatus::write_protected);
    EXPECT_EQ(read_bytes<Bytes>(file()), before);
    try {
        open_diskette(std::string("/proc/new") + GetParam());
        ADD_FAILURE() << "a file of /proc opened";
    } catch (const MediaError& e) {
        EXPECT_NE(std::string(e.what()).find("proc file system"), std::string::npos) << e.what();
    }
}

// Runs `check` in a child process after `setup`; true when it returned true.
bool in_child(const std::function<void()>& setup, const std::function<bool()>& check) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        setup();
        ::_exit(check() ? 0 : 1);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A host write that fails: 20h, the diskette and the file keep what they
// had, and nothing more is written to it. A file size limit stops the file
// as it grows: a new file, and the end of an IMD file (its next record).
TEST_P(ImageFiles, HostWriteThatFailsLeavesTheFileAsItWas) {
    const std::string p = file().string();
    const size_t limit = std::string(GetParam()) == ".imd" ? 60 * 1024 : 2 * 1024 * 1024;
    EXPECT_TRUE(in_child(
        [&] {
            std::signal(SIGXFSZ, SIG_IGN);
            rlimit r{limit, limit};
            ::setrlimit(RLIMIT_FSIZE, &r);
        },
        [&] {
            auto d = open_diskette(p);
            DiskStatus s = DiskStatus::ok;
            unsigned tracks = 0;
            for (uint8_t c = 0; c < 80 && s == DiskStatus::ok; ++c)
                for (uint8_t h = 0; h < 2 && s == DiskStatus::ok; ++h, ++tracks)
                    s = d->format_track({c, h}, format_of(geometry_1440k), standard_ids(c, h, 18));
            if (s != DiskStatus::controller_failure || d->host_fault() != "not written: File too large") return false;
            if (d->write_sector({0, 0}, DataRate::k500, {0, 0, 1, 2}, Bytes(512, 9)) != DiskStatus::controller_failure)
                return false;
            // The file holds every track formatted before the failure, and
            // nothing of the failed one or after it.
            const bool made = std::filesystem::exists(p);
            if (!made) return tracks == 1;  // the new file itself did not fit
            const media::DisketteTracks held = reopened(p);
            unsigned formatted = 0;
            for (const media::Track& t : held.tracks) formatted += t.formatted;
            return formatted == tracks - 1 && held.at(0, 0).sectors[0].data == Bytes(512, 0xF6);
        }));
}

// A write in place that the host refuses part of the way (a file size
// limit just past the first byte the call changes): what was written is put
// back, from what the writer holds where it holds it, the call fails with
// 20h and the file is as it was. A format over a formatted track, a format
// of a track the file holds as zeros, a sector written on a cylinder the
// writer holds and on one it does not; after the whole file was written in
// this run, as a format writes it.
TEST_P(ImageFiles, AWriteInPlaceRefusedPartWayIsPutBack) {
    const std::string p = file().string(), copy = file("copy").string();
    {
        auto d = open_diskette(p);
        format_all(*d, geometry_1440k, 0xF6, 60);
    }
    const std::pair<const char*, std::function<DiskStatus(Diskette&)>> changes[] = {
        {"format over a track",
         [](Diskette& d) { return d.format_track({59, 1}, format_of(geometry_1440k, 0xE5), standard_ids(59, 1, 18)); }},
        {"format of a blank track",
         [](Diskette& d) { return d.format_track({60, 0}, format_of(geometry_1440k, 0xE5), standard_ids(60, 0, 18)); }},
        {"sector written", [](Diskette& d) { return d.write_sector({59, 0}, DataRate::k500, {59, 0, 7, 2}, Bytes(512, 7)); }},
        {"sector written elsewhere",
         [](Diskette& d) { return d.write_sector({30, 1}, DataRate::k500, {30, 1, 18, 2}, Bytes(512, 8)); }},
        {"sectors written in one call",
         [](Diskette& d) {
             const std::vector<SectorId> ids = standard_ids(59, 0, 18);
             return d.write_sectors({59, 0}, DataRate::k500, std::span(ids).subspan(2, 6), Bytes(6 * 512, 9)).status;
         }},
    };
    // The diskette as the drive sees it is the one the file holds.
    auto as_held = [](const Diskette& d, const std::string& path) {
        const media::DisketteTracks &now = image(d).tracks(), held = reopened(path);
        for (unsigned c = 0; c < held.cylinders; ++c)
            for (unsigned h = 0; h < held.heads; ++h) {
                const media::Track &a = now.at(c, h), &b = held.at(c, h);
                if (a.formatted != b.formatted || a.sectors.size() != b.sectors.size()) return false;
                for (size_t i = 0; i < a.sectors.size(); ++i)
                    if (!(a.sectors[i].data == b.sectors[i].data)) return false;
            }
        return true;
    };
    // The whole file written anew, as the first change of a run writes it.
    auto open_written = [](const std::string& path) {
        auto d = open_diskette(path);
        auto& image = dynamic_cast<ImageDiskette&>(*d);
        EXPECT_EQ(image.replace_tracks(image.tracks()), DiskStatus::ok);
        return d;
    };
    for (const auto& [name, change] : changes) {
        SCOPED_TRACE(name);
        // Where the call first changes the file: on a copy.
        std::filesystem::copy_file(p, copy, std::filesystem::copy_options::overwrite_existing);
        auto d = open_written(copy);
        const Bytes before = read_bytes<Bytes>(copy);
        ASSERT_EQ(change(*d), DiskStatus::ok);
        const Bytes after = read_bytes<Bytes>(copy);
        const size_t first = size_t(std::mismatch(before.begin(), before.end(), after.begin(), after.end()).first - before.begin());
        ASSERT_LT(first, after.size());
        EXPECT_TRUE(in_child([] { std::signal(SIGXFSZ, SIG_IGN); },
                             [&] {
                                 auto image = open_written(p);
                                 const Bytes held = read_bytes<Bytes>(p);
                                 rlimit r{first + 1, first + 1};
                                 ::setrlimit(RLIMIT_FSIZE, &r);
                                 return change(*image) == DiskStatus::controller_failure &&
                                        image->host_fault() == "not written: File too large" &&
                                        read_bytes<Bytes>(p) == held && as_held(*image, p);
                             }));
    }
}

// A full disk: a format that needs the file written anew (here a 720 KB
// format over a 1.44 MB image of each format) leaves the image as it was and
// nothing beside it.
TEST_P(ImageFiles, FullDiskLeavesTheImageAsItWas) {
    SmallTmpfs disk(dir / "small");
    if (!disk.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here (needs root and the right to mount)";
    const std::string p = (dir / "small" / (std::string("d") + GetParam())).string();
    {
        auto d = open_diskette(p);
        format_all(*d, std::string(GetParam()) == ".imd" ? geometry_1440k : geometry_360k);
    }
    const Bytes before = read_bytes<Bytes>(p);
    disk.fill();
    auto d = open_diskette(p);
    EXPECT_EQ(d->format_track({0, 0}, format_of(geometry_1200k), standard_ids(0, 0, 15)), DiskStatus::controller_failure);
    EXPECT_EQ(d->host_fault(), "not written: No space left on device");
    EXPECT_EQ(read_bytes<Bytes>(p), before);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir / "small"), {}), 2);  // the image and the filler
}

// A full disk and the format of a track the file holds nothing of yet: an
// IMD file grows by the track's record, which fails with 20h and leaves the
// file as it was, also when part of the record fits; an HFE file took its
// whole size at its first format, and the track is written into it.
TEST_P(ImageFiles, FullDiskAndATrackNewToTheFile) {
    SmallTmpfs disk(dir / "small");
    if (!disk.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here (needs root and the right to mount)";
    const bool imd = std::string(GetParam()) == ".imd";
    const Geometry& g = imd ? geometry_1440k : geometry_360k;
    const std::string p = (dir / "small" / (std::string("d") + GetParam())).string();
    auto d = open_diskette(p);
    format_all(*d, g, 0xF6, 5);
    const Bytes before = read_bytes<Bytes>(p);
    disk.fill(4096);
    const DiskStatus s = d->format_track({5, 0}, format_of(g, 0xE5), standard_ids(5, 0, g.sectors_per_track));
    if (imd) {
        EXPECT_EQ(s, DiskStatus::controller_failure);
        EXPECT_EQ(d->host_fault(), "not written: No space left on device");
        EXPECT_EQ(read_bytes<Bytes>(p), before);
    } else {
        EXPECT_EQ(s, DiskStatus::ok);
        EXPECT_EQ(reopened(p).at(5, 0).sectors[0].data, Bytes(512, 0xE5));
    }
}

// A run killed (kill -9) in the middle of a rewrite leaves the new file it
// was writing beside the image, named as the writer names it; the next run
// that opens the image removes it, and keeps what a live process is writing
// and what belongs to another image.
TEST_P(ImageFiles, WhatAKilledRewriteLeftIsRemovedWhenTheImageIsOpened) {
    auto d = open_diskette(file().string());
    format_all(*d, geometry_1440k);
    d.reset();
    auto leftover = [&](const std::string& image, pid_t pid) {
        return dir / ("." + image + "." + std::to_string(pid) + "-0.new");
    };
    const std::string name = file().filename().string();
    // A process that writes its new file and is killed.
    const pid_t killed = ::fork();
    ASSERT_GE(killed, 0);
    if (killed == 0) {
        std::ofstream(leftover(name, ::getpid())) << std::string(100000, 'x');
        ::raise(SIGKILL);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(killed, &status, 0), killed);
    ASSERT_TRUE(WIFSIGNALED(status));
    ASSERT_TRUE(std::filesystem::exists(leftover(name, killed)));
    // One that lives and writes one now.
    const pid_t living = ::fork();
    ASSERT_GE(living, 0);
    if (living == 0) {
        ::pause();
        ::_exit(0);
    }
    std::ofstream(leftover(name, living)) << "being written";
    std::ofstream(leftover("other" + std::string(GetParam()), killed)) << "another image's";

    const media::DisketteTracks before = reopened(file());
    EXPECT_FALSE(std::filesystem::exists(leftover(name, killed)));
    EXPECT_TRUE(std::filesystem::exists(leftover(name, living)));
    EXPECT_TRUE(std::filesystem::exists(leftover("other" + std::string(GetParam()), killed)));
    EXPECT_EQ(before.cylinders, 80);
    ::kill(living, SIGKILL);
    ::waitpid(living, &status, 0);
}

INSTANTIATE_TEST_SUITE_P(Formats, ImageFiles, testing::Values(".imd", ".hfe"),
                         [](const auto& i) { return std::string(i.param + 1); });

// --- images other tools wrote, in the drive ---

struct OtherTool {
    const char* name;
    const char* make;  // shell command making IN (a FAT image of the size) into OUT
    unsigned kilobytes;
    uint8_t bios_type;
    char key;  // the selection of the diskette's own density
};

// libdsk converts a raw image into IMD (compressed records, its own
// header); make_hfe.py writes HFE from the published layout, apart from our
// encoder, with the track list elsewhere and cylinders last first (of a
// 1.44 MB diskette its first 3 cylinders, which hold the boot sector, the
// FATs, the root and the file: the script takes its time).
const OtherTool other_tools[] = {
    {"LibdskImd1440", "dsktrans -itype raw -otype imd IN OUT >/dev/null", 1440, 4, '0'},
    {"LibdskImd720", "dsktrans -itype raw -otype imd IN OUT >/dev/null", 720, 4, '2'},
    {"HfeFixture1440",
     "python3 " VELLIDOR_SOURCE_DIR "/tests/support/make_hfe.py IN OUT --cylinders 3 --sectors 18 --rate 500 "
     "--gap3 108 --list-block 3 --reverse",
     1440, 4, '0'},
    {"HfeFixture360At300", "python3 " VELLIDOR_SOURCE_DIR "/tests/support/make_hfe.py IN OUT --cylinders 40 --sectors 9 "
                           "--rate 300 --rpm 360 --gap3 80",
     360, 2, '3'},
};

std::string made_by(const OtherTool& tool, const std::string& in, const std::string& out) {
    std::string command = tool.make;
    command.replace(command.find("IN"), 2, in);
    command.replace(command.find("OUT"), 3, out);
    return command;
}

class FromOtherTools : public testing::TestWithParam<OtherTool> {
protected:
    // A FAT diskette with a file, by mkfs.fat and mtools, as the other tool's image.
    std::string make_image() {
        const std::string raw = (dir / "fat.img").string();
        testing_support::write_bytes(dir / "hello.txt", "hello from another tool\r\n");
        sh("mkfs.fat -C " + raw + " " + std::to_string(GetParam().kilobytes) + " >/dev/null && mcopy -i " + raw + " " +
           (dir / "hello.txt").string() + " ::HELLO.TXT");
        const std::string out = (dir / (std::string(GetParam().name).starts_with("Hfe") ? "other.hfe" : "other.imd")).string();
        sh(made_by(GetParam(), raw, out));
        return out;
    }
    MachineConfig config(const std::string& image) const {
        MachineConfig c = testing_support::TestMachine::default_config();
        c.floppies[0] = FloppyConfig{true, GetParam().bios_type, false, image};
        return c;
    }
    TempDir dir;
};

// DOS reads its files; the data check finds them and asks; the format over
// it gives the program's own diskette, in the same format.
TEST_P(FromOtherTools, DosReadsItsFilesAndTheFormatOverItAsks) {
    const std::string image = make_image();
    {
        testing_support::TestMachine t("", config(image));
        const DosReturn open = dos::open_file("A:\\HELLO.TXT", 0);
        ASSERT_FALSE(open.carry) << std::hex << open.ax;
        uint8_t text[64] = {};
        const DosReturn read = dos::read_file(open.ax, sizeof text, text);
        ASSERT_FALSE(read.carry);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(text), read.ax), "hello from another tool\r\n");
        dos::close_file(open.ax);
    }
    TestMachine t(std::string(1, GetParam().key) + " Enter y n Enter Esc Esc", config(image));
    ASSERT_EQ(t.run_program(), 0);
    const auto& rows = t.host().row26();
    EXPECT_EQ(std::count(rows.begin(), rows.end(), "Diskette Contains Data - Continue ? ( Y or N )"), 1);
    EXPECT_NE(std::find(rows.begin(), rows.end(), "There Were No Errors Reported On This Diskette"), rows.end());
    EXPECT_TRUE(t.machine().floppies().closing_notes().empty());
    // The file holds the new format, as floptool reads it and mtools takes
    // it: the diskette's size, without HELLO.TXT.
    const std::string sectors = (dir / "now.img").string();
    if (image.ends_with(".hfe")) {
        write_bytes(sectors, floptool_hfe_sectors(dir, image, GetParam().kilobytes == 360 ? 9 : 18));
    } else {
        sh("floptool flopconvert imd pc " + image + " " + sectors);
    }
    EXPECT_EQ(std::filesystem::file_size(sectors), GetParam().kilobytes * 1024u);
    std::string out;
    EXPECT_EQ(run("mdir -i " + sectors + " ::", &out), 0) << out;
    EXPECT_EQ(out.find("HELLO"), std::string::npos) << out;
}

INSTANTIATE_TEST_SUITE_P(Images, FromOtherTools, testing::ValuesIn(other_tools),
                         [](const auto& i) { return std::string(i.param.name); });

// The other density: a 720 KB IMD of libdsk's and a 1.44 MB HFE (its first
// cylinders) that hold a file, under the selection of the other density,
// get the data question and are formatted after Y.
TEST(FromOtherToolsOtherDensity, AsksTheDataQuestion) {
    TempDir dir;
    const std::string fat = (dir / "fat.img").string();
    testing_support::write_bytes(dir / "f.txt", std::string(700, 'x'));
    struct Case {
        unsigned kilobytes;
        const char* name;
        const char* make;
        char key;
    };
    for (const Case& c : {Case{720, "o.imd", "dsktrans -itype raw -otype imd IN OUT >/dev/null", '0'},
                          Case{1440, "o.hfe", "python3 " VELLIDOR_SOURCE_DIR "/tests/support/make_hfe.py IN OUT --cylinders 3 --sectors 18 --rate 500 --gap3 108", '2'}}) {
        sh("rm -f " + fat + " && mkfs.fat -C " + fat + " " + std::to_string(c.kilobytes) + " >/dev/null && mcopy -i " +
           fat + " " + (dir / "f.txt").string() + " ::");
        const std::string image = (dir / c.name).string();
        sh(made_by({"", c.make, 0, 0, 0}, fat, image));
        MachineConfig config = testing_support::TestMachine::default_config();
        config.floppies[0] = FloppyConfig{true, 4, false, image};
        TestMachine t(std::string(1, c.key) + " Enter y n Enter Esc Esc", config);
        ASSERT_EQ(t.run_program(), 0) << c.name;
        const auto& rows = t.host().row26();
        EXPECT_EQ(std::count(rows.begin(), rows.end(), "Diskette Contains Data - Continue ? ( Y or N )"), 1) << c.name;
        EXPECT_NE(std::find(rows.begin(), rows.end(), "There Were No Errors Reported On This Diskette"), rows.end());
        EXPECT_TRUE(t.machine().floppies().closing_notes().empty()) << c.name;
    }
}

// Through the BIOS: a sector with a data error reads with 10h and its data,
// one without a data field and an unformatted track with 02h, a deleted
// one as good; the HFE of make_hfe.py and an IMD with such records.
TEST(FromOtherToolsStatuses, TheBiosReadsThemAsADriveDoes) {
    TempDir dir;
    Bytes raw(geometry_720k.size_bytes());
    for (size_t i = 0; i < raw.size(); ++i) raw[i] = uint8_t(i / 512 + i);
    write_bytes(dir / "raw.img", raw);
    sh("python3 " VELLIDOR_SOURCE_DIR "/tests/support/make_hfe.py " + (dir / "raw.img").string() + " " +
       (dir / "s.hfe").string() + " --cylinders 3 --sectors 9 --rate 250 --gap3 80 --mark 1.0.3:crc --mark 1.0.5:deleted "
       "--mark 1.0.7:nodata");
    // The same in IMD, by hand: records 05, 03 and 00, and track 2 head 1 left out.
    std::string text = "IMD 1.18: 01/02/1993 03:04:05\r\n\x1a";
    Bytes imd(text.begin(), text.end());
    for (unsigned c = 0; c < 80; ++c)
        for (unsigned h = 0; h < 2; ++h) {
            if (c == 2 && h == 1) continue;
            for (int b : {5, int(c), int(h), 9, 2}) imd.push_back(uint8_t(b));
            for (uint8_t r = 1; r <= 9; ++r) imd.push_back(r);
            for (uint8_t r = 1; r <= 9; ++r) {
                const uint8_t type = c == 1 && h == 0 ? (r == 3 ? 5 : r == 5 ? 3 : r == 7 ? 0 : 1) : 1;
                imd.push_back(type);
                const size_t at = ((c * 2 + h) * 9 + r - 1) * 512;
                if (type) imd.insert(imd.end(), raw.begin() + long(at), raw.begin() + long(at + 512));
            }
        }
    write_bytes(dir / "s.imd", imd);
    for (const char* name : {"s.hfe", "s.imd"}) {
        MachineConfig config = testing_support::TestMachine::default_config();
        config.floppies[0] = FloppyConfig{true, 3, false, (dir / name).string()};
        testing_support::TestMachine t("", config);
        Bytes data(512);
        auto read = [&](uint8_t c, uint8_t h, uint8_t r) { return bios::read_sectors(1, c, r, h, 0, data).ah; };
        const size_t sector3 = ((1 * 2 + 0) * 9 + 2) * 512;
        EXPECT_EQ(read(1, 0, 3), 0x10) << name;
        EXPECT_EQ(data, Bytes(raw.begin() + long(sector3), raw.begin() + long(sector3 + 512))) << name;
        EXPECT_EQ(read(1, 0, 5), 0x00) << name;
        EXPECT_EQ(read(1, 0, 7), 0x02) << name;
        EXPECT_EQ(read(1, 0, 8), 0x00) << name;
        if (std::string(name) == "s.imd") {
            EXPECT_EQ(read(2, 1, 1), 0x02) << "unformatted";
        }
    }
}

// --- damaged files ---

// At start: status 2, the file and what is wrong with it named. An empty
// file is a blank diskette.
TEST(DamagedImages, AClearMessageAtStart) {
    TempDir dir;
    const Bytes good_hfe = media::write_hfe(standard_tracks(geometry_720k, Bytes(geometry_720k.size_bytes(), 1)));
    write_bytes(dir / "cut.hfe", Bytes(good_hfe.begin(), good_hfe.end() - 5000));
    Bytes hostile = media::write_imd(standard_tracks(geometry_720k, Bytes(geometry_720k.size_bytes(), 1)));
    hostile[size_t(std::find(hostile.begin(), hostile.end(), 0x1A) - hostile.begin()) + 1] = 0x77;  // mode 77h
    write_bytes(dir / "bad.imd", hostile);
    write_bytes(dir / "empty.imd", "");
    struct Case {
        std::vector<std::string> arguments;
        const char* says;
    };
    for (const Case& c : {Case{{"--drive-a", "1.44m:cut.hfe", "--keys", "Esc"},
                               "cut.hfe: HFE: track 79 lies past the end of the file (truncated?)"},
                          Case{{"--drive-a", "bad.imd", "--keys", "Esc"}, "bad.imd: IMD: track 0 head 0 has mode 119, not 0-5"},
                          Case{{"format", "bad.imd"}, "bad.imd: IMD: track 0 head 0 has mode 119"}}) {
        std::string error;
        EXPECT_EQ(testing_support::run_vellidor(c.arguments, dir.path(), &error), 2) << error;
        EXPECT_NE(error.find(c.says), std::string::npos) << error;
    }
    std::string error;
    EXPECT_EQ(testing_support::run_vellidor({"--drive-a", "1.44m:empty.imd", "--keys", "0 Enter n Enter Esc Esc"},
                                            dir.path(), &error), 0)
        << error;
    EXPECT_GT(std::filesystem::file_size(dir / "empty.imd"), 80u * 2 * 18 * 512);
}

// Put in during a run (a drive key, a series): the drive keeps what it had,
// here nothing, as the diskette was taken out, so the BIOS finds no
// diskette; the note says why.
TEST(DamagedImages, PutInDuringARunTheDriveStaysEmpty) {
    TempDir dir;
    Bytes hostile = media::write_hfe(standard_tracks(geometry_1440k, {}));
    hostile[12] = 0xE8, hostile[13] = 0x03;  // 1000 kbit/s
    write_bytes(dir / "d02.hfe", hostile);
    MachineConfig config = testing_support::TestMachine::default_config();
    config.floppies[0] = FloppyConfig{true, 4, false, (dir / "d01.hfe").string()};
    config.floppies[0].series = (dir / "d%02d.hfe").string();
    config.floppies[0].series_number = 1;
    testing_support::TestMachine t("", config);
    frontend::DriveDesk desk;
    desk.eject(t.machine().port(), 0);
    try {
        desk.next(t.machine().port(), 0);
        ADD_FAILURE() << "a damaged image went in";
    } catch (const MediaError& e) {
        EXPECT_NE(std::string(e.what()).find("d02.hfe: HFE: a bit rate of 1000 kbit/s"), std::string::npos) << e.what();
    }
    EXPECT_EQ(desk.note(t.machine().port()), "A: empty");
    Bytes data(512);
    EXPECT_EQ(bios::read_sectors(1, 0, 1, 0, 0, data).ah, 0x80);
}

}  // namespace
