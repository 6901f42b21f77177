// The user at the drives: numbered series of images, the desk that the key
// script's directives and the host keys share, {wait} in key scripts, and
// the time the drives take (--drive-speed), also for DOS's own accesses, and
// how the trace shows those.
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>

#include "frontend/drive_desk.hpp"
#include "platform/bios/drive_types.hpp"
#include "platform/bios/floppy.hpp"
#include "platform/base/errors.hpp"
#include "platform/services.hpp"
#include "tests/support/test_machine.hpp"
#include "tests/support/trace_reader.hpp"

using namespace testing_support;
using frontend::DriveDesk;
using pc::ImageSeries;
using std::chrono::microseconds;

TEST(ImageSeries, NamesNumberedImagesAsPrintfDoesAndRefusesOtherPatterns) {
    struct Case {
        const char* pattern;
        unsigned number;
        const char* name;
        bool numbered;
    };
    for (const Case& c : {Case{"disk%02d.img", 1, "disk01.img", true}, Case{"disk%02d.img", 123, "disk123.img", true},
                          Case{"d/%d.img", 0, "d/0.img", true}, Case{"%05d", 42, "00042", true},
                          Case{"100%%-%d.img", 7, "100%-7.img", true}, Case{"plain.img", 9, "plain.img", false},
                          Case{"50%%.img", 9, "50%.img", false}}) {
        const ImageSeries series = ImageSeries::parse(c.pattern);
        EXPECT_EQ(series.name(c.number), c.name) << c.pattern;
        EXPECT_EQ(series.numbered, c.numbered) << c.pattern;
    }
    for (const char* bad : {"disk%s.img", "disk%d%d.img", "disk%.img", "disk%", "disk%2d.img", "disk%00d.img",
                            "disk%010d.img", "%x"})
        EXPECT_THROW(ImageSeries::parse(bad), pc::ConfigError) << bad;
}

namespace {

class Desk : public ::testing::Test {
protected:
    // A: a 1.44 MB drive with the series d01.img, d02.img... from `first`;
    // B: a 720 KB drive with b.img.
    void start(unsigned first = 1) {
        pc::MachineConfig config = TestMachine::default_config();
        config.floppies[0] = pc::FloppyConfig{true, 4, false, ""};
        config.floppies[0].series = (dir / "d%02d.img").string();
        config.floppies[0].series_number = first;
        config.floppies[0].image = ImageSeries::parse(config.floppies[0].series).name(first);
        config.floppies[1] = pc::FloppyConfig{true, 3, false, (dir / "b.img").string()};
        t.emplace("", config);
    }
    pc::Machine& m() { return t->machine(); }
    bool is_protected(uint8_t drive) { return m().floppies().diskette(drive).write_protected(); }

    TempDir dir;
    std::optional<TestMachine> t;
    DriveDesk desk;
};

}  // namespace

TEST_F(Desk, NextImageOfTheSeriesEjectInsertAgainAndTheNote) {
    start(7);
    EXPECT_EQ(desk.note(m().port()), "A: d07.img   B: b.img");
    desk.next(m().port(), 0);
    EXPECT_EQ(desk.note(m().port()), "A: d08.img   B: b.img");
    desk.eject(m().port(), 0);
    EXPECT_FALSE(m().floppies().diskette(0).present());
    EXPECT_EQ(desk.note(m().port()), "A: empty   B: b.img");
    desk.insert_again(m().port(), 0);
    EXPECT_EQ(desk.note(m().port()), "A: d08.img   B: b.img");
    desk.eject(m().port(), 0);
    desk.next(m().port(), 0);  // from an empty drive too
    EXPECT_EQ(desk.note(m().port()), "A: d09.img   B: b.img");
    // Without a series, the next image is the same one again: a disk change.
    const uint64_t before = m().floppies().media_generation(1);
    desk.next(m().port(), 1);
    EXPECT_GT(m().floppies().media_generation(1), before);
    EXPECT_EQ(desk.note(m().port()), "A: d09.img   B: b.img");
}

TEST_F(Desk, EveryDisketteKeepsItsOwnWriteProtectTab) {
    start();
    desk.toggle_protect(m().port(), 0);
    EXPECT_TRUE(is_protected(0));
    EXPECT_EQ(desk.note(m().port()), "A: d01.img, protected   B: b.img");
    desk.next(m().port(), 0);
    EXPECT_FALSE(is_protected(0)) << "a new diskette";
    desk.insert(m().port(), 0, (dir / "d01.img").string());
    EXPECT_TRUE(is_protected(0)) << "the first one again, tab still set";
    desk.toggle_protect(m().port(), 0);
    EXPECT_FALSE(is_protected(0));
    desk.eject(m().port(), 0);
    desk.protect(m().port(), 0, true);  // nothing to protect in an empty drive
    EXPECT_EQ(desk.note(m().port()), "A: empty   B: b.img");
}

TEST_F(Desk, RefusesWhatCannotGoInAndTheDriveKeepsWhatItHad) {
    start();
    std::filesystem::create_directory(dir / "d02.img");
    EXPECT_THROW(desk.next(m().port(), 0), pc::ConfigError);
    EXPECT_EQ(desk.note(m().port()), "A: d01.img   B: b.img");
    desk.next(m().port(), 0);  // the one after the bad one
    EXPECT_EQ(desk.note(m().port()), "A: d03.img   B: b.img");

    // One diskette in two drives would have two writers of its file.
    try {
        desk.insert(m().port(), 1, (dir / "d03.img").string());
        ADD_FAILURE() << "went in twice";
    } catch (const pc::ConfigError& e) {
        EXPECT_NE(std::string(e.what()).find("is in drive A:"), std::string::npos) << e.what();
    }
    EXPECT_EQ(desk.note(m().port()), "A: d03.img   B: b.img");
    desk.eject(m().port(), 0);
    desk.insert(m().port(), 1, (dir / "." / "d03.img").string());  // out of A:, it goes into B:
    EXPECT_EQ(desk.note(m().port()), "A: empty   B: d03.img");
}

TEST_F(Desk, ALinkToTheOtherDrivesImageIsThatFileAndStaysOut) {
    write_bytes(dir / "d01.img", std::vector<uint8_t>(1'474'560));
    start();
    std::filesystem::create_symlink(dir / "d01.img", dir / "symbolic.img");
    std::filesystem::create_hard_link(dir / "d01.img", dir / "hard.img");
    for (const char* link : {"symbolic.img", "hard.img"}) {
        try {
            desk.insert(m().port(), 1, (dir / link).string());
            ADD_FAILURE() << link << " went in beside its file";
        } catch (const pc::ConfigError& e) {
            EXPECT_NE(std::string(e.what()).find("is in drive A:"), std::string::npos) << e.what();
        }
        EXPECT_EQ(desk.note(m().port()), "A: d01.img   B: b.img") << link;
    }
    desk.protect(m().port(), 0, true);
    desk.eject(m().port(), 0);
    desk.insert(m().port(), 1, (dir / "hard.img").string());  // out of A:, its link goes into B:
    EXPECT_EQ(desk.note(m().port()), "A: empty   B: hard.img, protected") << "the tab is on the diskette, not its name";
    desk.protect(m().port(), 1, false);
    desk.eject(m().port(), 1);
    desk.insert(m().port(), 0, (dir / "symbolic.img").string());
    EXPECT_EQ(desk.note(m().port()), "A: symbolic.img   B: empty") << "the tab moved back under another name";
}

TEST(DeskDrives, ADriveThatIsNotFittedIsRefused) {
    TestMachine t;  // A: only
    DriveDesk desk;
    EXPECT_THROW(desk.eject(t.machine().port(), 1), pc::ConfigError);
    EXPECT_EQ(desk.note(t.machine().port()).rfind("A: ", 0), 0u);
}

// --- the key script ---

TEST(KeyScriptDrives, NextFormatsASeriesOfThreeImagesInOneRun) {
    TempDir dir;
    EXPECT_EQ(run_vellidor({"--drive-a", "1.44m:disk%02d.img", "--series-start", "A:8", "--keys",
                            "0 Enter n Enter {next A} Enter Enter n Enter {next A} Enter Enter n Enter Esc Esc"},
                           dir.path()),
              0);
    for (const char* name : {"disk08.img", "disk09.img", "disk10.img"}) {
        const std::vector<uint8_t> image = read_bytes<Bytes>(dir / name);
        ASSERT_EQ(image.size(), 1'474'560u) << name;
        EXPECT_EQ(image[510], 0x55) << name;
        EXPECT_EQ(image[511], 0xAA) << name;
        EXPECT_EQ(std::string(image.begin() + 3, image.begin() + 11), "DOS 6.22") << name;
    }
    EXPECT_FALSE(std::filesystem::exists(dir / "disk07.img"));
    EXPECT_FALSE(std::filesystem::exists(dir / "disk11.img"));
}

TEST(KeyScriptDrives, NextOntoWhatIsNoImageEndsTheRunWithAMessage) {
    TempDir dir;
    std::filesystem::create_directory(dir / "d2.img");
    std::string error;
    EXPECT_EQ(run_vellidor({"--drive-a", "1.44m:d%d.img", "--keys", "{next A} Esc"}, dir.path(), &error), 1);
    EXPECT_NE(error.find("key script: d2.img: is a directory"), std::string::npos) << error;
}

// One file given to two drives, under any of its names, is refused at the
// start (status 2) and at an {insert} (status 1), and nothing is written.
TEST(OneFileOneDrive, TwoDrivesOfOneFileAreRefusedAtTheStartAndAtAnInsert) {
    TempDir dir;
    ASSERT_EQ(run_command("mkfs.fat -C " + (dir / "disk.img").string() + " 1440").status, 0);
    std::filesystem::create_symlink("disk.img", dir / "symbolic.img");
    std::filesystem::create_hard_link(dir / "disk.img", dir / "hard.img");
    const std::string before = read_bytes(dir / "disk.img");
    struct Case {
        std::vector<std::string> arguments;
        int status;
        const char* message;
    };
    const std::string format = "0 Enter n Enter Esc Esc";
    for (const Case& c : {
             Case{{"--drive-a", "1.44m:disk.img", "--drive-b", "1.44m:symbolic.img"}, 2, "two drives must not"},
             Case{{"--drive-a", "1.44m:hard.img", "--drive-b", "1.44m:disk.img"}, 2, "two drives must not"},
             Case{{"--drive-a", "1.44m:disk.img", "--drive-c", "disk.img"}, 2, "two drives must not"},
             Case{{"--drive-a", "1.44m:symbolic.img", "--drive-d", "hard.img"}, 2, "two drives must not"},
             Case{{"--drive-a", "1.44m:d%d.img", "--series-start", "A:7", "--drive-c", "d7.img"}, 2, "two drives"},
             Case{{"--drive-b", "1.44m:disk.img", "--keys", "{insert A symbolic.img} " + format}, 1, "is in drive B:"},
             Case{{"--drive-b", "1.44m:hard.img", "--keys", "{insert A disk.img} " + format}, 1, "is in drive B:"},
             Case{{"--drive-c", "disk.img", "--keys", "{insert A hard.img} " + format}, 1,
                  "is the disk image of drive C:"},
         }) {
        std::string error, all;
        for (const std::string& a : c.arguments) all += a + " ";
        if (c.arguments[1] == "1.44m:d%d.img") std::filesystem::copy_file(dir / "disk.img", dir / "d7.img");
        EXPECT_EQ(run_vellidor(c.arguments, dir.path(), &error), c.status) << all << error;
        EXPECT_NE(error.find(c.message), std::string::npos) << all << error;
        EXPECT_EQ(read_bytes(dir / "disk.img"), before) << all;
        std::filesystem::remove(dir / "d7.img");
    }
    // Two files of the same contents are two diskettes.
    std::filesystem::copy_file(dir / "disk.img", dir / "copy.img");
    EXPECT_EQ(run_vellidor({"--drive-a", "1.44m:disk.img", "--drive-b", "1.44m:copy.img", "--drive-c", "hard.img",
                            "--keys", "Esc"},
                           dir.path()),
              2) << "hard.img is disk.img";
    EXPECT_EQ(run_vellidor({"--drive-a", "1.44m:disk.img", "--drive-b", "1.44m:copy.img", "--keys", "Esc"}, dir.path()),
              0);
}

TEST(KeyScriptDrives, WaitCarriesOutWhatFollowsWhileThePcWorksOrAtOnceAtAKeyRead) {
    TempDir dir;
    pc::MachineConfig config = TestMachine::default_config();
    config.floppies[0].image = (dir / "a.img").string();
    config.drive_speed = pc::DriveSpeed::real;
    const std::string mid = (dir / "mid.txt").string(), mount = (dir / "mount.txt").string();
    // A real 1.44 MB format takes about 0.8 s a cylinder: 30 s is nearly half.
    TestMachine t(
        "0 {wait 100} {text " + mount + "} Enter {wait 30} {text " + mid + "} n Enter Esc Esc", config);
    EXPECT_EQ(t.run_program(), 0);
    EXPECT_NE(read_screen_text(mount).at(26).find("Mount 3 1/2 HD Diskette"), std::string::npos);
    const std::vector<std::string> screen = read_screen_text(mid);
    EXPECT_NE(screen.at(26).find("Formatting 3 1/2 HD Diskette In Drive A:"), std::string::npos);
    const int percent = std::stoi(screen.at(14).substr(26, 3));
    EXPECT_GE(percent, 40);
    EXPECT_LE(percent, 50);
}

// --- the drives' time ---

namespace {

struct TimingCase {
    const char* name;
    uint8_t bios_type;
    uint8_t dasd_type;  // 0: set media type 79/18 (1.44 MB)
    long head0, head1, next_cylinder;  // microseconds of the format calls
};

class DriveTime : public ::testing::TestWithParam<TimingCase> {};

// The default parameter table: step rate Dh (3 ms at 500 kbit/s), head
// settle 15 ms, 18 sectors a track, the motor's start 1 s.
microseconds time_of(pc::FloppyDrives& drives) { return drives.take_time(0, 0xDF, 15, 18, 8); }

std::vector<pc::SectorId> ids(uint8_t cylinder, uint8_t head, uint8_t sectors) {
    std::vector<pc::SectorId> out;
    for (uint8_t r = 1; r <= sectors; ++r) out.push_back({cylinder, head, r, 2});
    return out;
}

}  // namespace

TEST_P(DriveTime, FormatWaitsForTheIndexAndTakesARevolutionAfterTheMotorsStartAndTheSeek) {
    const TimingCase& c = GetParam();
    pc::FloppyDrives drives({pc::FloppyConfig{true, c.bios_type, false, ""}, pc::FloppyConfig{}});
    drives.insert(0, std::make_unique<pc::MemoryDiskette>());
    const uint8_t sectors = c.dasd_type == 0 ? 18 : c.dasd_type == 3 ? 15 : 9;
    if (c.dasd_type == 0) ASSERT_EQ(drives.set_media_type(0, 79, 18), pc::DiskStatus::ok);
    else ASSERT_EQ(drives.set_dasd_type(0, c.dasd_type), pc::DiskStatus::ok);
    EXPECT_EQ(time_of(drives).count(), 0) << "setting the type moves nothing";
    for (auto [cylinder, head, expected] : {std::tuple{0, 0, c.head0}, std::tuple{0, 1, c.head1},
                                            std::tuple{1, 0, c.next_cylinder}}) {
        ASSERT_EQ(drives.format_track(0, uint16_t(cylinder), uint8_t(head),
                                      ids(uint8_t(cylinder), uint8_t(head), sectors), 0x6C, 0xF6),
                  pc::DiskStatus::ok);
        EXPECT_EQ(time_of(drives).count(), expected) << cylinder << "/" << head;
    }
}

// The first format starts the motor and waits 1 s for it; it is up to
// speed as the index passes, too late for that one: each format waits a whole revolution for
// the next index, then takes one. The next cylinder's steps and settling
// pass while the diskette turns to the index, so a track takes two
// revolutions whether the head moved or not.
INSTANTIATE_TEST_SUITE_P(
    Table, DriveTime,
    ::testing::Values(
        // 300 rpm: 200 ms a revolution; a step 3 ms at high density.
        TimingCase{"HdIn144m", 4, 0, 1000000 + 2 * 200000, 2 * 200000, 3000 + 15000 + (200000 - 18000) + 200000},
        // 360 rpm: 166.7 ms.
        // The motor's start ends 4 us past the sixth index.
        TimingCase{"HdIn12m", 2, 3, 1000000 + (166666 - 4) + 166666, 2 * 166666, 2 * 166666},
        // Double-stepped at 300 kbit/s: two steps of 5 ms a cylinder.
        TimingCase{"DdIn12mDoubleStepped", 2, 2, 1000000 + (166666 - 4) + 166666, 2 * 166666, 2 * 166666},
        // 250 kbit/s: a step takes twice as long.
        TimingCase{"DdIn360k", 1, 1, 1000000 + 2 * 200000, 2 * 200000, 2 * 200000},
        TimingCase{"DdIn144m", 4, 4, 1000000 + 2 * 200000, 2 * 200000, 2 * 200000}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(DriveTimeTransfers, HalfARevolutionAndTheSectorsShareAndTheTableCounts) {
    pc::FloppyDrives drives({pc::FloppyConfig{true, 4, false, ""}, pc::FloppyConfig{}});
    drives.insert(0, std::make_unique<pc::MemoryDiskette>(pc::geometry_1440k, std::vector<uint8_t>{}));
    std::vector<uint8_t> buffer(512 * 9);
    ASSERT_EQ(drives.read(0, {0, 0, 1}, 1, 2, buffer).status, pc::DiskStatus::ok);
    EXPECT_EQ(time_of(drives).count(), 100000 + 200000 / 18) << "a read waits for no motor";
    ASSERT_EQ(drives.verify(0, {5, 1, 1}, 9, 2).status, pc::DiskStatus::ok);
    EXPECT_EQ(time_of(drives).count(), 5 * 3000 + 15000 + 100000 + 9 * 200000 / 18);
    // Step rate 0 is the slowest, 16 ms; settle 0 none.
    ASSERT_EQ(drives.verify(0, {7, 0, 1}, 1, 2).status, pc::DiskStatus::ok);
    EXPECT_EQ(drives.take_time(0, 0x0F, 0, 18, 8).count(), 2 * 16000 + 100000 + 200000 / 18);
    // What does not reach the diskette takes no time.
    drives.eject(0);
    EXPECT_EQ(drives.read(0, {0, 0, 1}, 1, 2, buffer).status, pc::DiskStatus::timeout);
    EXPECT_EQ(time_of(drives).count(), 0);
    // A diskette put in finds the motor stopped: a write waits byte 10's
    // eighths of a second for it, once.
    drives.insert(0, std::make_unique<pc::MemoryDiskette>(pc::geometry_1440k, std::vector<uint8_t>{}));
    for (long expected : {500000 + 100000 + 200000 / 18, 100000 + 200000 / 18}) {
        ASSERT_EQ(drives.write(0, {7, 0, 1}, 1, 2, buffer).status, pc::DiskStatus::ok);
        EXPECT_EQ(drives.take_time(0, 0xDF, 15, 18, 4).count(), expected);
    }
}

TEST(DriveTimeIndex, AFormatStartsAtTheNextIndexFromWhereTheTurnStands) {
    pc::FloppyDrives drives({pc::FloppyConfig{true, 4, false, ""}, pc::FloppyConfig{}});
    drives.insert(0, std::make_unique<pc::MemoryDiskette>(pc::geometry_1440k, std::vector<uint8_t>{}));
    ASSERT_EQ(drives.verify(0, {0, 0, 1}, 1, 2).status, pc::DiskStatus::ok);
    EXPECT_EQ(time_of(drives).count(), 100000 + 200000 / 18);
    // The turn stands 111,111 us past the index: 88,889 us to the next.
    ASSERT_EQ(drives.format_track(0, 0, 0, ids(0, 0, 18), 0x6C, 0xF6), pc::DiskStatus::ok);
    EXPECT_EQ(time_of(drives).count(), 200000 - 111111 + 200000);
    // Motion alone, from a turn that stands at the index, or just past it.
    pc::DriveMotion format;
    format.tracks = 1;
    EXPECT_EQ(pc::drive_time(format, 0xDF, 15, 18, 8).count(), 2 * 200000) << "the index just passed is missed";
    format.phase_us = 1;
    EXPECT_EQ(pc::drive_time(format, 0xDF, 15, 18, 8).count(), 2 * 200000 - 1);
    format.steps = 1;
    format.seeks = 1;
    format.phase_us = 190000;  // the seek takes it past the index: the one after
    EXPECT_EQ(pc::drive_time(format, 0xDF, 15, 18, 8).count(), 18000 + (400000 - 190000 - 18000) + 200000);
}

TEST(DriveSpeed, RealAsksTheHostForTheDrivesTimeFastForEveryFormatCallInstantForNone) {
    auto run = [](pc::DriveSpeed speed) {
        TempDir dir;
        pc::MachineConfig config = TestMachine::default_config();
        config.floppies[0].image = (dir / "a.img").string();
        config.drive_speed = speed;
        TestMachine t("0 Enter n Enter Esc Esc", config);
        EXPECT_EQ(t.run_program(), 0);
        return std::pair(t.host().elapsed(), t.host().progress_shown());
    };
    const microseconds pause = std::chrono::seconds(1);  // after "No Errors"
    EXPECT_EQ(run(pc::DriveSpeed::instant), std::pair(std::vector<microseconds>{pause}, 0));
    EXPECT_EQ(run(pc::DriveSpeed::fast), std::pair(std::vector<microseconds>{pause}, 160));  // 80 cylinders, 2 heads
    const auto [real, shown] = run(pc::DriveSpeed::real);
    EXPECT_EQ(shown, 0);
    // Every track: to the next index and round, 400 ms, with or without the
    // cylinder change (3 ms steps, 15 ms settling); the data check's verify
    // started the motor, and the format finds it turning.
    EXPECT_EQ(std::count(real.begin(), real.end(), microseconds(400000)), 160);
}

// A whole format in the emulated time a real drive takes, against a model
// of such a drive: each track from the next index round to it again (two
// revolutions, the steps and settling within the first), the data check's
// verify before and the boot sector, FATs and root after, each half a
// revolution and its sectors, the seek back to cylinder 0 and the pause
// after "No Errors".
TEST(DriveSpeed, RealTakesTheTimeOfADriveThatWaitsForTheIndex) {
    struct Case {
        const char* drive;
        const char* keys;
        double model_seconds;
    };
    for (const Case& c : {Case{"1.44m", "0 Enter n Enter Esc Esc", 69.4}, Case{"1.2m", "1 Enter n Enter Esc Esc", 57.7},
                          Case{"360k", "5 Enter n Enter Esc Esc", 35.1}}) {
        TempDir dir;
        pc::MachineConfig config = TestMachine::default_config();
        config.floppies[0].bios_type = pc::find_drive_kind(std::string_view(c.drive))->bios_type;
        config.floppies[0].image = (dir / "a.img").string();
        config.drive_speed = pc::DriveSpeed::real;
        TestMachine t(c.keys, config);
        EXPECT_EQ(t.run_program(), 0) << c.drive;
        const auto& real = t.host().elapsed();
        const double seconds = double(std::accumulate(real.begin(), real.end(), microseconds(0)).count()) / 1e6;
        EXPECT_NEAR(seconds, c.model_seconds, c.model_seconds * 0.02) << c.drive;
    }
}

// --- DOS's own diskette accesses: their time and their trace ---

namespace {

// A 1.44 MB FAT diskette in A: (mkfs.fat), on a machine whose drive takes
// a real drive's time, with the call trace kept.
struct DosOnADiskette {
    TempDir dir;
    std::unique_ptr<TestMachine> t;
    explicit DosOnADiskette(std::vector<uint8_t> trace_only = {}) {
        EXPECT_EQ(run_command("mkfs.fat -C " + (dir / "a.img").string() + " 1440").status, 0);
        pc::MachineConfig config = TestMachine::default_config();
        config.floppies[0].image = (dir / "a.img").string();
        config.drive_speed = pc::DriveSpeed::real;
        config.trace_file = (dir / "trace.txt").string();
        config.trace_only = std::move(trace_only);
        t = std::make_unique<TestMachine>("", config);
    }
    std::vector<TraceLine> trace() {
        t.reset();  // the trace file complete
        return read_trace(dir / "trace.txt");
    }
};

// One sector on the cylinder the heads are on: half a revolution, then the
// sector passes under them.
constexpr microseconds one_sector(100000 + 200000 / 18);

}  // namespace

TEST(DosDiskAccess, AFreeSpaceCallTakesItsTimeWhenItHappensAndLeavesNoneToTheNextCall) {
    DosOnADiskette d;
    const auto& elapsed = d.t->host().elapsed();
    // Alone, a one-sector verify takes its own time.
    ASSERT_FALSE(pc::bios::verify_sectors(1, 0, 1, 0, 0).carry);
    EXPECT_EQ(elapsed, std::vector<microseconds>{one_sector});

    // DOS reads the boot sector and the FAT: each read takes its time then.
    EXPECT_EQ(pc::dos::get_free_space(1).bx, 2847);
    const size_t reads = elapsed.size() - 1;
    EXPECT_GE(reads, 2u) << "the boot sector and the FAT";
    for (size_t i = 1; i < elapsed.size(); ++i) EXPECT_GE(elapsed[i], one_sector) << i;

    // The next verify takes only its own time.
    ASSERT_FALSE(pc::bios::verify_sectors(1, 0, 1, 0, 0).carry);
    EXPECT_EQ(elapsed.size(), reads + 2);
    EXPECT_EQ(elapsed.back(), one_sector);

    // The trace shows each of DOS's reads under its call, one per time taken.
    const std::vector<TraceLine> trace = d.trace();
    const auto call = std::find_if(trace.begin(), trace.end(), [](const TraceLine& l) { return l.is(0x21, 0x36); });
    ASSERT_NE(call, trace.end());
    EXPECT_FALSE(call->nested);
    ASSERT_GE(trace.end() - call, std::ptrdiff_t(reads + 2));
    for (size_t i = 1; i <= reads; ++i) {
        const TraceLine& access = call[std::ptrdiff_t(i)];
        EXPECT_TRUE(access.nested && access.is(0x13, 0x02)) << access.text;
        EXPECT_EQ(access.in.at("AL"), 1u) << access.text;
        EXPECT_EQ(access.in.at("DL"), 0u) << access.text;
        EXPECT_EQ(access.out.at("AH"), 0u) << access.text;
    }
    EXPECT_EQ(call[1].text, "13/02 AL=01 CH=00 CL=01 DH=00 DL=00 -> AH=00 AL=01 CF=0") << "the boot sector first";
    const TraceLine& next = call[std::ptrdiff_t(reads + 1)];
    EXPECT_FALSE(next.nested);
    EXPECT_TRUE(next.is(0x13, 0x04)) << next.text;
}

TEST(DosDiskAccess, TraceOnlyKeepsTheInterruptsAskedForAndDosAccessesStandAloneWithoutTheirCall) {
    struct Case {
        std::vector<uint8_t> only;
        bool call;    // the 21/36 line
        bool nested;  // DOS's reads, indented under it
        bool alone;   // DOS's reads, not indented: the file leaves their call out
        bool verify;  // the program's own 13/04
    };
    for (const Case& c : {Case{{}, true, true, false, true}, Case{{0x13, 0x21}, true, true, false, true},
                          Case{{0x21}, true, false, false, false}, Case{{0x13}, false, false, true, true},
                          Case{{0x10}, false, false, false, false}}) {
        DosOnADiskette d(c.only);
        pc::dos::get_free_space(1);
        pc::bios::verify_sectors(1, 0, 1, 0, 0);
        const size_t reads = d.t->host().elapsed().size() - 1;
        size_t calls = 0, nested = 0, alone = 0, verifies = 0;
        for (const TraceLine& l : d.trace()) {
            calls += l.is(0x21, 0x36);
            nested += l.nested && l.is(0x13, 0x02);
            alone += !l.nested && l.is(0x13, 0x02);
            verifies += l.is(0x13, 0x04);
            EXPECT_TRUE(c.only.empty() || std::count(c.only.begin(), c.only.end(), l.interrupt)) << l.text;
        }
        EXPECT_EQ(calls, size_t(c.call)) << c.only.size();
        EXPECT_EQ(nested, c.nested ? reads : 0) << c.only.size();
        EXPECT_EQ(alone, c.alone ? reads : 0) << c.only.size();
        EXPECT_EQ(verifies, size_t(c.verify)) << c.only.size();
    }
}
