// The drives: what each kind can record, the statuses of a drive without a
// diskette or with a protected one, bad tracks, and INT 13h at the register
// level the program sees.
#include <gtest/gtest.h>

#include <fstream>

#include "platform/bios/drive_types.hpp"
#include "platform/bios/floppy.hpp"
#include "platform/services.hpp"
#include "tests/support/fake_ufi_drive.hpp"
#include "tests/support/test_machine.hpp"

using namespace pc;
using testing_support::TempDir;
using testing_support::TestMachine;
using media::DataRate;

namespace {

std::vector<SectorId> ids(uint16_t cylinder, uint8_t head, uint8_t sectors) {
    std::vector<SectorId> out;
    for (uint8_t r = 1; r <= sectors; ++r) out.push_back({uint8_t(cylinder), head, r, 2});
    return out;
}

std::array<FloppyConfig, 2> one_drive(uint8_t bios_type) {
    return {FloppyConfig{true, bios_type, false, ""}, FloppyConfig{}};
}

// A drive of `bios_type` with a blank diskette in it.
FloppyDrives drive_with_blank(uint8_t bios_type, std::vector<BadTrack> bad = {}) {
    auto config = one_drive(bios_type);
    config[0].bad_tracks = std::move(bad);
    FloppyDrives drives(config);
    drives.insert(0, std::make_unique<MemoryDiskette>());
    return drives;
}

// The type call before the format: 17h with a DASD type, or 18h with the
// last cylinder and sectors per track.
struct Setup {
    enum { none, dasd, media } call;
    uint8_t a = 0, b = 0;
};

struct KindCase {
    const char* name;
    uint8_t bios_type;
    Setup setup;
    DiskStatus setup_status;
    uint16_t cylinder;
    uint8_t sectors;
    DiskStatus format_status;
};

class DriveKinds : public ::testing::TestWithParam<KindCase> {};

TEST_P(DriveKinds, RecordWhatTheirKindCanAndFailTheRestAsARealDrive) {
    const KindCase& c = GetParam();
    FloppyDrives drives = drive_with_blank(c.bios_type);
    DiskStatus s = DiskStatus::ok;
    if (c.setup.call == Setup::dasd) s = drives.set_dasd_type(0, c.setup.a);
    if (c.setup.call == Setup::media) s = drives.set_media_type(0, c.setup.a, c.setup.b);
    EXPECT_EQ(s, c.setup_status);
    EXPECT_EQ(drives.format_track(0, c.cylinder, 1, ids(c.cylinder, 1, c.sectors), 0x6C, 0xF6), c.format_status);
    std::vector<uint8_t> data(512);
    const DiskStatus read = drives.read(0, {c.cylinder, 1, 1}, 1, 2, data).status;
    if (c.format_status == DiskStatus::ok) EXPECT_EQ(read, DiskStatus::ok);
    else EXPECT_NE(read, DiskStatus::ok);  // nothing readable is left
}

INSTANTIATE_TEST_SUITE_P(
    Table, DriveKinds,
    ::testing::Values(
        KindCase{"Drive360kTakesDasd2AsItsOwnDiskette", 1, {Setup::dasd, 2}, DiskStatus::ok, 39, 9, DiskStatus::ok},
        KindCase{"Drive360kHasFortyCylinders", 1, {Setup::dasd, 2}, DiskStatus::ok, 40, 9, DiskStatus::seek_failure},
        KindCase{"Drive360kRefusesDasd3", 1, {Setup::dasd, 3}, DiskStatus::bad_command, 10, 15,
                 DiskStatus::media_type_not_found},
        KindCase{"Drive360kRefusesMedia12m", 1, {Setup::media, 79, 15}, DiskStatus::media_type_not_found, 0, 9,
                 DiskStatus::ok},
        KindCase{"Drive12mDoubleStepsAfterDasd2", 2, {Setup::dasd, 2}, DiskStatus::ok, 39, 9, DiskStatus::ok},
        KindCase{"Drive12mDoubleSteppingReachesNoFurther", 2, {Setup::dasd, 2}, DiskStatus::ok, 41, 9,
                 DiskStatus::seek_failure},
        KindCase{"Drive12mDoubleSteppedIsDoubleDensity", 2, {Setup::dasd, 2}, DiskStatus::ok, 5, 15,
                 DiskStatus::media_type_not_found},
        KindCase{"Drive12mFormats12mAfterDasd3", 2, {Setup::dasd, 3}, DiskStatus::ok, 79, 15, DiskStatus::ok},
        KindCase{"Drive12mMedia360kDoubleSteps", 2, {Setup::media, 39, 9}, DiskStatus::ok, 41, 9,
                 DiskStatus::seek_failure},
        KindCase{"Drive12mTakesNo21SectorTrack", 2, {Setup::dasd, 3}, DiskStatus::ok, 0, 21,
                 DiskStatus::media_type_not_found},
        KindCase{"Drive720kFormats720k", 3, {Setup::dasd, 4}, DiskStatus::ok, 79, 9, DiskStatus::ok},
        KindCase{"Drive720kCannotRecord18Sectors", 3, {Setup::dasd, 4}, DiskStatus::ok, 0, 18,
                 DiskStatus::media_type_not_found},
        KindCase{"Drive720kRefusesMedia144m", 3, {Setup::media, 79, 18}, DiskStatus::media_type_not_found, 0, 18,
                 DiskStatus::media_type_not_found},
        KindCase{"Drive720kRefusesDasd2", 3, {Setup::dasd, 2}, DiskStatus::bad_command, 0, 9, DiskStatus::ok},
        KindCase{"Drive144mFormats144mAfterMedia", 4, {Setup::media, 79, 18}, DiskStatus::ok, 79, 18, DiskStatus::ok},
        KindCase{"Drive144mAt720kIsDoubleDensity", 4, {Setup::dasd, 4}, DiskStatus::ok, 0, 18,
                 DiskStatus::media_type_not_found},
        KindCase{"Drive144mFormatsAtHighDensityUntilTold", 4, {Setup::none}, DiskStatus::ok, 0, 18, DiskStatus::ok},
        KindCase{"Drive144mStepsToCylinder82", 4, {Setup::media, 79, 18}, DiskStatus::ok, 82, 18, DiskStatus::ok},
        KindCase{"Drive144mStepsNoFurther", 4, {Setup::media, 79, 18}, DiskStatus::ok, 83, 18,
                 DiskStatus::seek_failure},
        KindCase{"Drive144mRefusesMediaNotInTheTable", 4, {Setup::media, 79, 19}, DiskStatus::media_type_not_found, 0,
                 18, DiskStatus::ok},
        KindCase{"UnknownDriveTypeRecordsWhatItIsGiven", 9, {Setup::media, 79, 36}, DiskStatus::ok, 82, 36,
                 DiskStatus::ok}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// What the BIOS knows of the diskette decides the rate it reads at: what
// INT 13h 17h or 18h set, or, after a diskette change, what it senses.
struct RateCase {
    const char* name;
    uint8_t bios_type;
    const Geometry& diskette;
    Setup setup;
    DiskStatus verify;
};

class DataRates : public ::testing::TestWithParam<RateCase> {};

TEST_P(DataRates, ReadAtTheRateTheBiosKnowsOrSenses) {
    const RateCase& c = GetParam();
    FloppyDrives drives(one_drive(c.bios_type));
    const std::vector<uint8_t> image(c.diskette.size_bytes(), 0xE5);
    drives.insert(0, std::make_unique<MemoryDiskette>(c.diskette, image));
    DiskStatus s = DiskStatus::ok;
    if (c.setup.call == Setup::dasd) s = drives.set_dasd_type(0, c.setup.a);
    if (c.setup.call == Setup::media) s = drives.set_media_type(0, c.setup.a, c.setup.b);
    EXPECT_EQ(s, DiskStatus::ok);
    EXPECT_EQ(drives.verify(0, {0, 0, 1}, 9, 2).status, c.verify);
    // Another diskette (the same one put in again): the BIOS senses anew.
    drives.insert(0, std::make_unique<MemoryDiskette>(c.diskette, image));
    const bool readable = drive_kind(c.bios_type).records(DataRate::k500) || c.diskette.rate == DataRate::k250;
    EXPECT_EQ(drives.verify(0, {0, 0, 1}, 9, 2).status, readable ? DiskStatus::ok : DiskStatus::address_mark_not_found);
    // And the diskette's last cylinder: a 40-track one double-stepped, an
    // 80-track one not.
    const uint16_t last = uint16_t(c.diskette.cylinders - 1);
    if (readable) {
        EXPECT_EQ(drives.verify(0, {last, 1, 1}, 9, 2).status, DiskStatus::ok);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, DataRates,
    ::testing::Values(
        RateCase{"Drive144mSenses720k", 4, geometry_720k, {Setup::none}, DiskStatus::ok},
        RateCase{"Drive144mSenses144m", 4, geometry_1440k, {Setup::none}, DiskStatus::ok},
        RateCase{"Drive144mAfterMedia144mFindsNo720kTrack", 4, geometry_720k, {Setup::media, 79, 18},
                 DiskStatus::address_mark_not_found},
        RateCase{"Drive144mAfterDasd4FindsNo144mTrack", 4, geometry_1440k, {Setup::dasd, 4},
                 DiskStatus::address_mark_not_found},
        RateCase{"Drive144mAfterDasd4Reads720k", 4, geometry_720k, {Setup::dasd, 4}, DiskStatus::ok},
        RateCase{"Drive12mSenses360kDoubleStepped", 2, geometry_360k, {Setup::none}, DiskStatus::ok},
        RateCase{"Drive12mSenses80TrackDoubleDensity", 2, geometry_720k, {Setup::none}, DiskStatus::ok},
        RateCase{"Drive12mSenses12m", 2, geometry_1200k, {Setup::none}, DiskStatus::ok},
        RateCase{"Drive12mAfterDasd3FindsNo360kTrack", 2, geometry_360k, {Setup::dasd, 3},
                 DiskStatus::address_mark_not_found},
        RateCase{"Drive12mAfterDasd2FindsNo12mTrack", 2, geometry_1200k, {Setup::dasd, 2},
                 DiskStatus::address_mark_not_found},
        RateCase{"Drive12mAfterDasd2Reads360k", 2, geometry_360k, {Setup::dasd, 2}, DiskStatus::ok},
        RateCase{"Drive360kCannotRead12m", 1, geometry_1200k, {Setup::none}, DiskStatus::address_mark_not_found},
        RateCase{"Drive720kCannotRead144m", 3, geometry_1440k, {Setup::none}, DiskStatus::address_mark_not_found}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// A 1.2 MB drive writes a 360 KB diskette at 300 kbit/s and 360 rpm,
// double-stepped: the diskette is the 40-track 250 kbit/s one a 360 KB
// drive reads, with the format's gap and fill, also over a 1.2 MB diskette
// (whose 96-tpi high-density tracks no drive reads at that pitch).
TEST(Drive, DoubleSteppedFormatMakesThe360kDiskette) {
    FloppyDrives drives(one_drive(2));
    drives.insert(0, std::make_unique<MemoryDiskette>(geometry_1200k, std::vector<uint8_t>(geometry_1200k.size_bytes(), 7)));
    ASSERT_EQ(drives.set_dasd_type(0, 2), DiskStatus::ok);
    for (uint8_t c = 0; c < 40; ++c)
        for (uint8_t h = 0; h < 2; ++h) ASSERT_EQ(drives.format_track(0, c, h, ids(c, h, 9), 0x50, 0xE5), DiskStatus::ok);
    EXPECT_EQ(drives.take_motion(0).steps, 78u);  // two of the drive's tracks a cylinder
    const media::DisketteTracks model = dynamic_cast<const MemoryDiskette&>(drives.diskette(0)).tracks();
    EXPECT_EQ(model.cylinders, 40);
    EXPECT_EQ(model.rpm, 300u);
    for (const media::Track& t : model.tracks) {
        EXPECT_EQ(t.rate, DataRate::k250);
        EXPECT_EQ(t.gap3, 0x50);
        EXPECT_EQ(t.fill, 0xE5);
        EXPECT_EQ(t.sectors.size(), 9u);
    }
    FloppyDrives drive360(one_drive(1));
    drive360.insert(0, std::make_unique<MemoryDiskette>(model));
    for (uint16_t c : {uint16_t(0), uint16_t(20), uint16_t(39)})
        EXPECT_EQ(drive360.verify(0, {c, 1, 1}, 9, 2).status, DiskStatus::ok) << c;
    // And at 500 kbit/s in a 1.2 MB drive: the 1.2 MB diskette, turning at 360 rpm.
    FloppyDrives hd = drive_with_blank(2);
    ASSERT_EQ(hd.set_dasd_type(0, 3), DiskStatus::ok);
    ASSERT_EQ(hd.format_track(0, 0, 0, ids(0, 0, 15), 0x54, 0xF6), DiskStatus::ok);
    const media::DisketteTracks high = dynamic_cast<const MemoryDiskette&>(hd.diskette(0)).tracks();
    EXPECT_EQ(high.rpm, 360u);
    EXPECT_EQ(high.at(0, 0).rate, DataRate::k500);
}

// A sector's status reaches the caller as a real BIOS gives it: a data
// error stops the transfer with 10h after the data came in.
TEST(Drive, DataErrorStopsTheTransferWithItsDataIn) {
    media::DisketteTracks tracks = standard_tracks(geometry_1440k, std::vector<uint8_t>(geometry_1440k.size_bytes(), 1));
    tracks.at(0, 0).sectors[2].status = media::SectorStatus::data_error;
    tracks.at(0, 0).sectors[2].data.assign(512, 0x33);
    tracks.at(0, 0).sectors[3].status = media::SectorStatus::no_data;
    FloppyDrives drives(one_drive(4));
    drives.insert(0, std::make_unique<MemoryDiskette>(tracks));
    std::vector<uint8_t> buffer(5 * 512);
    const Transfer t = drives.read(0, {0, 0, 1}, 5, 2, buffer);
    EXPECT_EQ(t.status, DiskStatus::crc_error);
    EXPECT_EQ(t.sectors, 2);
    EXPECT_EQ(buffer[2 * 512], 0x33);
    EXPECT_EQ(drives.read(0, {0, 0, 4}, 1, 2, buffer).status, DiskStatus::address_mark_not_found);
    // Written anew, both read as good.
    std::vector<uint8_t> data(2 * 512, 0x44);
    EXPECT_EQ(drives.write(0, {0, 0, 3}, 2, 2, data).status, DiskStatus::ok);
    EXPECT_EQ(drives.read(0, {0, 0, 1}, 5, 2, buffer).status, DiskStatus::ok);
    EXPECT_EQ(buffer[3 * 512], 0x44);
}

// A write hands the diskette its request's sectors at once; the transfer
// stops at the first that is not found, AL counting those before it, and
// no ID goes past R = 255.
TEST(Drive, AWriteHandsTheDisketteItsSectorsAtOnceAndCountsThoseWritten) {
    class Requests : public MemoryDiskette {
    public:
        using MemoryDiskette::MemoryDiskette;
        SectorsDone write_sectors(TrackAddress at, DataRate rate, std::span<const SectorId> ids,
                                  std::span<const uint8_t> data) override {
            std::vector<uint8_t> r;
            for (const SectorId& id : ids) r.push_back(id.sector);
            requests.push_back(r);
            return MemoryDiskette::write_sectors(at, rate, ids, data);
        }
        std::vector<std::vector<uint8_t>> requests;
    };
    FloppyDrives drives(one_drive(4));
    auto inserted = std::make_unique<Requests>(geometry_1440k, std::vector<uint8_t>(geometry_1440k.size_bytes(), 1));
    Requests& diskette = *inserted;
    drives.insert(0, std::move(inserted));
    std::vector<uint8_t> data(5 * 512);
    for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i / 512 + 0x20);
    const Transfer past_end = drives.write(0, {0, 1, 16}, 5, 2, data);
    EXPECT_EQ(past_end.status, DiskStatus::sector_not_found);
    EXPECT_EQ(past_end.sectors, 3);
    const Transfer past_255 = drives.write(0, {0, 1, 253}, 5, 2, data);
    EXPECT_EQ(past_255.status, DiskStatus::sector_not_found);
    EXPECT_EQ(past_255.sectors, 0);
    EXPECT_EQ(diskette.requests,
              (std::vector<std::vector<uint8_t>>{{16, 17, 18, 19, 20}, {253, 254, 255}}));
    std::vector<uint8_t> back(4 * 512);
    EXPECT_EQ(drives.read(0, {0, 1, 15}, 4, 2, back).status, DiskStatus::ok);
    for (int s = 0; s < 4; ++s) EXPECT_EQ(back[size_t(s) * 512], s == 0 ? 1 : 0x20 + s - 1) << s;
}

TEST(Drive, WithoutADisketteEveryDiskCallTimesOut) {
    auto config = one_drive(4);
    config[1] = FloppyConfig{};  // B: not fitted
    FloppyDrives drives(config);
    std::vector<uint8_t> data(512);
    for (uint8_t drive = 0; drive < 2; ++drive) {
        EXPECT_EQ(drives.set_dasd_type(drive, 4), DiskStatus::timeout);
        EXPECT_EQ(drives.set_media_type(drive, 79, 18), DiskStatus::timeout);
        EXPECT_EQ(drives.read(drive, {0, 0, 1}, 1, 2, data).status, DiskStatus::timeout);
        EXPECT_EQ(drives.write(drive, {0, 0, 1}, 1, 2, data).status, DiskStatus::timeout);
        EXPECT_EQ(drives.verify(drive, {0, 0, 1}, 9, 2).status, DiskStatus::timeout);
        EXPECT_EQ(drives.format_track(drive, 0, 0, ids(0, 0, 18), 0x6C, 0xF6), DiskStatus::timeout);
    }
    EXPECT_EQ(drives.read(2, {0, 0, 1}, 1, 2, data).status, DiskStatus::bad_command);  // no such drive
    EXPECT_EQ(drives.reset(0), DiskStatus::ok);
}

TEST(Drive, ProtectedDisketteRefusesWritesAndFormatsAndTheTabCanMove) {
    FloppyDrives drives = drive_with_blank(4);
    ASSERT_EQ(drives.format_track(0, 0, 0, ids(0, 0, 18), 0x6C, 0xF6), DiskStatus::ok);
    drives.set_write_protect(0, true);
    std::vector<uint8_t> data(512, 0x11);
    EXPECT_EQ(drives.write(0, {0, 0, 1}, 1, 2, data).status, DiskStatus::write_protected);
    EXPECT_EQ(drives.format_track(0, 0, 0, ids(0, 0, 9), 0x6C, 0xF6), DiskStatus::write_protected);
    EXPECT_EQ(drives.read(0, {0, 0, 18}, 1, 2, data).status, DiskStatus::ok);
    EXPECT_EQ(data[0], 0xF6);
    drives.set_write_protect(0, false);
    EXPECT_EQ(drives.write(0, {0, 0, 1}, 1, 2, data).status, DiskStatus::ok);
}

TEST(Drive, BadTrackFailsItsFormatTheGivenTimesAndIsLeftUnformatted) {
    FloppyDrives drives = drive_with_blank(4, {{5, 1, 2}, {7, 0, 0}});
    const auto five = ids(5, 1, 18), seven = ids(7, 0, 18);
    std::vector<uint8_t> data(512);
    for (int attempt = 0; attempt < 2; ++attempt) {
        EXPECT_EQ(drives.format_track(0, 5, 1, five, 0x6C, 0xF6), DiskStatus::sector_not_found);
        EXPECT_EQ(drives.read(0, {5, 1, 1}, 1, 2, data).status, DiskStatus::address_mark_not_found);
    }
    EXPECT_EQ(drives.format_track(0, 5, 1, five, 0x6C, 0xF6), DiskStatus::ok);
    for (int attempt = 0; attempt < 5; ++attempt)
        EXPECT_EQ(drives.format_track(0, 7, 0, seven, 0x6C, 0xF6), DiskStatus::sector_not_found);
    EXPECT_EQ(drives.format_track(0, 7, 1, ids(7, 1, 18), 0x6C, 0xF6), DiskStatus::ok);  // only that head
}

TEST(Drive, MediaGenerationGrowsWithEveryChangeOfTheDiskette) {
    FloppyDrives drives = drive_with_blank(4);
    uint64_t last = drives.media_generation(0);
    auto grew = [&] {
        const uint64_t now = drives.media_generation(0);
        const bool g = now > last;
        last = now;
        return g;
    };
    std::vector<uint8_t> data(512);
    drives.format_track(0, 0, 0, ids(0, 0, 18), 0x6C, 0xF6);
    EXPECT_TRUE(grew());
    drives.read(0, {0, 0, 1}, 1, 2, data);
    EXPECT_FALSE(grew());
    drives.write(0, {0, 0, 1}, 1, 2, data);
    EXPECT_TRUE(grew());
    drives.eject(0);
    EXPECT_TRUE(grew());
    drives.insert(0, std::make_unique<MemoryDiskette>());
    EXPECT_TRUE(grew());
}

// A drive of the host answers the BIOS's questions for itself: the drive
// layer asks it, whatever it is, and adds nothing of the emulated drive's.
class HostDrive : public MemoryDiskette {
public:
    using MemoryDiskette::MemoryDiskette;
    bool host_drive() const override { return true; }
    uint8_t drive_type() const override { return 3; }
    uint64_t changes_by_hand() const override { return changes; }
    uint64_t changes_seen() const override { return changes; }
    bool own_timing() const override { return true; }
    DiskStatus reset() override {
        ++resets;
        return DiskStatus::controller_failure;
    }
    void set_mode(const DriveMode& m) override { mode = m; }

    uint64_t changes = 0;
    unsigned resets = 0;
    DriveMode mode;
};

TEST(Drive, ADriveOfTheHostAnswersForItselfThroughTheSeam) {
    FloppyDrives drives(one_drive(4));
    auto owned = std::make_unique<HostDrive>(geometry_720k, std::vector<uint8_t>(737280, 0xE5));
    HostDrive& host = *owned;
    drives.insert(0, std::move(owned));
    EXPECT_TRUE(drives.real_drive(0));

    EXPECT_EQ(drives.reset(0), DiskStatus::controller_failure);  // the drive's own answer
    EXPECT_EQ(host.resets, 1U);
    drives.set_write_protect(0, true);  // its tab is at the drive
    EXPECT_FALSE(drives.diskette(0).write_protected());

    ASSERT_EQ(drives.set_media_type(0, 79, 9), DiskStatus::ok);
    std::vector<uint8_t> data(512);
    EXPECT_EQ(drives.read(0, {3, 1, 9}, 1, 2, data).status, DiskStatus::ok);
    EXPECT_EQ(host.mode.media, &geometry_720k);
    EXPECT_EQ(drives.take_motion(0).steps, 0U);  // its time is its own

    // A diskette changed at the drive: the generation grows and the BIOS
    // knows nothing of the new diskette (it senses the rate again).
    const uint64_t before = drives.media_generation(0);
    ++host.changes;
    EXPECT_GT(drives.media_generation(0), before);
    EXPECT_EQ(drives.read(0, {0, 0, 1}, 1, 2, data).status, DiskStatus::ok);
    EXPECT_EQ(host.mode.media, nullptr);
}

// A drive that formats only what it lists: the type calls for any other
// diskette kind answer 0Ch, and so does each format call, with nothing sent
// and nothing written.
TEST(Drive, TypeCallsForAKindTheDriveDoesNotListAnswerUnsupportedMedia) {
    FloppyDrives drives(one_drive(4));
    auto link = std::make_unique<testing_support::FakeUfiDrive>();
    testing_support::FakeUfiDrive& fake = *link;
    drives.insert(0, std::make_unique<UsbFloppy>(std::move(link), "/dev/sdz"));
    EXPECT_EQ(drives.set_media_type(0, 79, 9), DiskStatus::media_type_not_found);
    EXPECT_EQ(drives.set_dasd_type(0, 4), DiskStatus::media_type_not_found);
    EXPECT_EQ(drives.format_track(0, 0, 0, ids(0, 0, 9), 0x50, 0xF6), DiskStatus::media_type_not_found);
    EXPECT_EQ(fake.count(0x04), 0U);
    // Set for it all the same: the 1.44 MB diskette in the drive takes no
    // boot sector of a 720 KB one.
    std::vector<uint8_t> data(512, 0x33);
    EXPECT_EQ(drives.write(0, {0, 0, 1}, 1, 2, data).status, DiskStatus::address_mark_not_found);
    EXPECT_EQ(fake.count(0x2A), 0U);
    EXPECT_EQ(drives.set_media_type(0, 79, 18), DiskStatus::ok);
    EXPECT_EQ(drives.format_track(0, 0, 0, ids(0, 0, 18), 0x6C, 0xF6), DiskStatus::ok);
    EXPECT_EQ(fake.count(0x04), 1U);
    fake.present = false;
    EXPECT_EQ(drives.set_media_type(0, 79, 18), DiskStatus::timeout);
}

// The program waits on the user when the same kind of failure comes twice
// with nothing between: not at the first, and not across a key read.
TEST(Drive, SecondFailureOnAnEmptyOrProtectedDriveInARowIsAWait) {
    FloppyDrives drives(one_drive(4));
    EXPECT_FALSE(drives.note_result(DiskStatus::timeout));
    EXPECT_TRUE(drives.note_result(DiskStatus::write_protected));
    EXPECT_TRUE(drives.note_result(DiskStatus::timeout));
    drives.note_user_acted();
    EXPECT_FALSE(drives.note_result(DiskStatus::timeout));
    EXPECT_FALSE(drives.note_result(DiskStatus::sector_not_found));
    EXPECT_FALSE(drives.note_result(DiskStatus::timeout));
}

// --- INT 13h as the program calls it ---

class Int13 : public ::testing::Test {
protected:
    Int13() : t("", config()) { t.machine().floppies().insert(0, std::make_unique<MemoryDiskette>(geometry_1440k, image())); }
    static MachineConfig config() {
        MachineConfig c = TestMachine::default_config();
        c.floppies[0].image.clear();
        return c;
    }
    static std::vector<uint8_t> image() {
        std::vector<uint8_t> bytes(geometry_1440k.size_bytes());
        for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(i / 512);
        return bytes;
    }
    TestMachine t;
};

TEST_F(Int13, ReadTakesCylinderHeadSectorFromTheRegistersAndCountsSectorsDone) {
    std::vector<uint8_t> buffer(3 * 512);
    // Cylinder 1, head 1, sectors 16 to 18.
    BiosStatus r = bios::read_sectors(3, 1, 16, 1, 0, buffer);
    EXPECT_FALSE(r.carry);
    EXPECT_EQ(r.al, 3);
    EXPECT_EQ(buffer[0], uint8_t(36 + 18 + 15));
    EXPECT_EQ(buffer[2 * 512], uint8_t(36 + 18 + 17));
    // Past the end of the track: sector not found after the sectors that were there.
    r = bios::read_sectors(3, 1, 17, 1, 0, buffer);
    EXPECT_TRUE(r.carry);
    EXPECT_EQ(r.ah, 0x04);
    EXPECT_EQ(r.al, 2);
    // CL bits 6 and 7 are the cylinder's bits 8 and 9: cylinder 300 is beyond any drive.
    r = bios::read_sectors(1, 300 & 0xFF, uint8_t(((300 >> 8) << 6) | 1), 0, 0, buffer);
    EXPECT_EQ(r.ah, 0x40);
    // A buffer that does not hold what AL asks for is refused, not overrun.
    r = bios::read_sectors(4, 0, 1, 0, 0, buffer);
    EXPECT_EQ(r.ah, 0x09);
}

TEST_F(Int13, FormatTakesCountAndFillFromTheParameterTable) {
    const FarPtr table = dos::get_interrupt_vector(0x1E);
    auto at = [&](int i) { return FarPtr{table.segment, uint16_t(table.offset + i)}; };
    mem::write8(at(4), 5);
    mem::write8(at(7), 0x2A);
    mem::write8(at(8), 0xE5);
    uint8_t fields[18 * 4];
    for (uint8_t i = 0; i < 18; ++i) {
        fields[4 * i] = 2;
        fields[4 * i + 1] = 0;
        fields[4 * i + 2] = uint8_t(i + 1);
        fields[4 * i + 3] = 2;
    }
    EXPECT_FALSE(bios::format_track(18, 2, 0, 0, fields).carry);  // AL says 18, the table 5
    std::vector<uint8_t> buffer(512);
    EXPECT_FALSE(bios::read_sectors(1, 2, 5, 0, 0, buffer).carry);
    EXPECT_EQ(buffer[0], 0xE5);
    EXPECT_EQ(bios::read_sectors(1, 2, 6, 0, 0, buffer).ah, 0x04);
    EXPECT_EQ(bios::verify_sectors(5, 2, 1, 0, 0).ah, 0x00);
    // The track keeps the table's format gap and fill byte.
    const media::Track& track = dynamic_cast<const MemoryDiskette&>(t.machine().floppies().diskette(0)).tracks().at(2, 0);
    EXPECT_EQ(track.gap3, 0x2A);
    EXPECT_EQ(track.fill, 0xE5);
    EXPECT_EQ(track.sectors.size(), 5u);
}

TEST_F(Int13, TypeCallsAnswerForTheDriveAndItsDiskette) {
    bios::MediaType media = bios::set_media_type(79, 18, 0);
    EXPECT_FALSE(media.status.carry);
    EXPECT_EQ(media.es_di, layout::diskette_parameter_table);
    EXPECT_EQ(bios::set_media_type(79, 36, 0).status.ah, 0x0C);
    EXPECT_EQ(bios::set_dasd_type(4, 0).ah, 0x00);
    EXPECT_EQ(bios::set_dasd_type(3, 0).ah, 0x01);  // 1.2 MB in a 1.44 MB drive
    EXPECT_EQ(bios::set_dasd_type(4, 1).ah, 0x80);  // B: is not fitted
}

TEST(Int13Trace, EachDiskCallIsOneLineWithItsRegisters) {
    TempDir dir;
    MachineConfig c = TestMachine::default_config();
    c.floppies[0].image.clear();
    c.trace_file = (dir / "trace.txt").string();
    {
        TestMachine t("", c);
        std::vector<uint8_t> buffer(512);
        bios::read_sectors(1, 0, 1, 0, 0, buffer);
        bios::reset_disk_system(0);
    }
    std::ifstream in(dir / "trace.txt");
    std::string first, second;
    std::getline(in, first);
    std::getline(in, second);
    EXPECT_EQ(first, "13/02 AL=01 CH=00 CL=01 DH=00 DL=00 -> AH=80 AL=00 CF=1");
    EXPECT_EQ(second, "13/00 DL=00 -> AH=00 AL=00 CF=0");
}

}  // namespace
