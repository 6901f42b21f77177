// A USB diskette drive through the diskette seam, with a drive of the test
// behind the SCSI seam (support/fake_ufi_drive.hpp): the sense codes as
// BIOS statuses, the capacity list, the commands each call sends and what
// is refused unsent. The kernel's own path (usb-storage, sd, sg) is tested
// in the QEMU guest.
#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <vector>

#include "platform/media/drives/usb_floppy.hpp"
#include "tests/support/fake_ufi_drive.hpp"

using namespace pc;
using media::DataRate;
using testing_support::FakeUfiDrive;

namespace {

struct SenseCase {
    const char* name;
    ScsiAnswer answer;
    bool format;
    DiskStatus status;
};
void PrintTo(const SenseCase& c, std::ostream* os) { *os << c.name; }

ScsiAnswer failed(uint8_t key, uint8_t asc, uint8_t ascq = 0) { return {ScsiAnswer::End::failed, {key, asc, ascq}}; }

class SenseTable : public ::testing::TestWithParam<SenseCase> {};

TEST_P(SenseTable, GivesTheBiosStatus) {
    EXPECT_EQ(ufi_status(GetParam().answer, GetParam().format), GetParam().status);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SenseTable,
    ::testing::Values(SenseCase{"Good", {}, false, DiskStatus::ok},
                      SenseCase{"NoDiskette", failed(2, 0x3A), false, DiskStatus::timeout},
                      SenseCase{"Changed", failed(6, 0x28), false, DiskStatus::media_changed},
                      SenseCase{"PowerOnReset", failed(6, 0x29), false, DiskStatus::media_changed},
                      SenseCase{"WriteProtected", failed(7, 0x27), true, DiskStatus::write_protected},
                      SenseCase{"Unreadable", failed(3, 0x11), false, DiskStatus::crc_error},
                      SenseCase{"IdCrc", failed(3, 0x10), false, DiskStatus::crc_error},
                      SenseCase{"NotFormatted", failed(3, 0x30, 1), false, DiskStatus::address_mark_not_found},
                      SenseCase{"SeekError", failed(3, 0x15, 1), false, DiskStatus::seek_failure},
                      SenseCase{"BlockOutOfRange", failed(5, 0x21), false, DiskStatus::sector_not_found},
                      SenseCase{"InvalidField", failed(5, 0x24), false, DiskStatus::bad_command},
                      SenseCase{"InvalidFieldOfAFormat", failed(5, 0x26), true, DiskStatus::media_type_not_found},
                      SenseCase{"FormatFailed", failed(3, 0x31, 1), true, DiskStatus::controller_failure},
                      SenseCase{"HardwareError", failed(4, 0x44), false, DiskStatus::controller_failure},
                      SenseCase{"NoAnswer", {ScsiAnswer::End::lost, {}}, false, DiskStatus::timeout}),
    [](const auto& c) { return std::string(c.param.name); });

// READ FORMAT CAPACITIES: the diskette's entry, then the formattable ones.
TEST(UfiCapacities, ListParsesIntoTheDisketteAndTheFormatsTheDriveTakes) {
    const std::vector<uint8_t> answer{0, 0, 0, 24,                       // header: three descriptors
                                      0, 0, 0x0B, 0x40, 2, 0, 2, 0,      // 2880 x 512, formatted
                                      0, 0, 0x0B, 0x40, 0, 0, 2, 0,      // 2880 x 512
                                      0, 0, 0x04, 0xD0, 0, 0, 4, 0};     // 1232 x 1024
    UfiCapacities list;
    ASSERT_TRUE(UfiCapacities::parse(answer, list));
    EXPECT_EQ(list.medium, UfiCapacities::Medium::formatted);
    EXPECT_EQ(list.current, (UfiCapacities::Entry{2880, 512}));
    ASSERT_EQ(list.formattable.size(), 2U);
    EXPECT_EQ(list.formattable[1], (UfiCapacities::Entry{1232, 1024}));
    EXPECT_TRUE(list.lists(*ufi_format(geometry_1440k)));
    EXPECT_FALSE(list.lists(*ufi_format(geometry_720k)));
    EXPECT_EQ(list.drive_type(), 4);
    EXPECT_EQ(list.labels(), "1.44 MB, 1232 KB");

    // No diskette: the drive's largest capacity, code 3, and nothing to format.
    const std::vector<uint8_t> empty{0, 0, 0, 8, 0, 0, 0x0B, 0x40, 3, 0, 2, 0};
    ASSERT_TRUE(UfiCapacities::parse(empty, list));
    EXPECT_EQ(list.medium, UfiCapacities::Medium::none);
    EXPECT_TRUE(list.formattable.empty());
    EXPECT_FALSE(list.lists(*ufi_format(geometry_1440k)));
    EXPECT_EQ(list.drive_type(), 4);

    // A list length beyond the answer stops at its end; one too short for
    // a descriptor is no list.
    std::vector<uint8_t> cut = answer;
    cut[3] = 200;
    ASSERT_TRUE(UfiCapacities::parse(cut, list));
    EXPECT_EQ(list.formattable.size(), 2U);
    EXPECT_FALSE(UfiCapacities::parse(std::vector<uint8_t>{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, list));
    EXPECT_FALSE(UfiCapacities::parse(std::vector<uint8_t>{0, 0, 0, 8}, list));
}

class UsbDrive : public ::testing::Test {
protected:
    UsbDrive() {
        auto link = std::make_unique<FakeUfiDrive>();
        fake = link.get();
        drive = std::make_unique<UsbFloppy>(std::move(link), "/dev/sdz");
    }
    static std::vector<SectorId> ids(uint8_t cylinder, uint8_t head, uint8_t sectors) {
        std::vector<SectorId> out;
        for (uint8_t r = 1; r <= sectors; ++r) out.push_back({cylinder, head, r, 2});
        return out;
    }
    DiskStatus format(uint8_t cylinder, uint8_t head, const Geometry& g) {
        TrackFormat f;
        f.rate = g.rate;
        f.media = &g;
        return drive->format_track({cylinder, head}, f, ids(cylinder, head, g.sectors_per_track));
    }

    FakeUfiDrive* fake = nullptr;
    std::unique_ptr<UsbFloppy> drive;
};

TEST_F(UsbDrive, FormatsEachTrackAndSideWithTheWholeDiskettesBlockCount) {
    for (uint8_t c = 0; c < 80; ++c)
        for (uint8_t h = 0; h < 2; ++h) ASSERT_EQ(format(c, h, geometry_1440k), DiskStatus::ok);
    ASSERT_EQ(fake->count(0x04), 160U);
    const auto& last = *std::find_if(fake->sent.rbegin(), fake->sent.rend(),
                                     [](const FakeUfiDrive::Sent& s) { return s.cdb[0] == 0x04; });
    EXPECT_EQ(last.cdb, (std::vector<uint8_t>{0x04, 0x17, 79, 0, 0, 0, 0, 0, 12, 0, 0, 0}));
    EXPECT_EQ(last.out, (std::vector<uint8_t>{0x00, 0xB1, 0x00, 0x08, 0, 0, 0x0B, 0x40, 0, 0, 0x02, 0x00}));

    // Sectors are blocks: (c * heads + h) * sectors + r - 1.
    std::vector<uint8_t> data(512, 0x5A), back(512);
    ASSERT_EQ(drive->write_sector({1, 1}, DataRate::k500, {1, 1, 5, 2}, data), DiskStatus::ok);
    EXPECT_EQ(fake->medium[((1 * 2 + 1) * 18 + 4) * 512], 0x5A);
    EXPECT_EQ(drive->read_sector({1, 1}, DataRate::k500, {1, 1, 5, 2}, back), DiskStatus::ok);
    EXPECT_EQ(back, data);
    EXPECT_EQ(drive->verify_sector({79, 1}, DataRate::k500, {79, 1, 18, 2}), DiskStatus::ok);
    SectorId id;
    EXPECT_EQ(drive->read_id({0, 0}, DataRate::k500, id), DiskStatus::ok);
    EXPECT_EQ(id, (SectorId{0, 0, 1, 2}));
    // At another rate, or a sector the track does not have: nothing sent.
    const size_t before = fake->count(0x28);
    EXPECT_EQ(drive->read_sector({0, 0}, DataRate::k250, {0, 0, 1, 2}, back), DiskStatus::address_mark_not_found);
    EXPECT_EQ(drive->read_sector({0, 0}, DataRate::k500, {0, 0, 19, 2}, back), DiskStatus::sector_not_found);
    EXPECT_EQ(drive->read_sector({0, 0}, DataRate::k500, {0, 1, 1, 2}, back), DiskStatus::sector_not_found);
    EXPECT_EQ(fake->count(0x28), before);
    EXPECT_EQ(drive->drive_type(), 4);
}

// A format the drive does not list is refused before anything is sent,
// with the formats it does list named.
TEST_F(UsbDrive, AFormatTheDriveDoesNotListIsRefusedUnsent) {
    EXPECT_EQ(format(0, 0, geometry_720k), DiskStatus::media_type_not_found);
    EXPECT_EQ(format(0, 0, geometry_1200k), DiskStatus::media_type_not_found);
    EXPECT_EQ(fake->count(0x04), 0U);
    const std::string why = drive->format_refusal(geometry_720k);
    EXPECT_NE(why.find("720 KB"), std::string::npos) << why;
    EXPECT_NE(why.find("1.44 MB, 1232 KB"), std::string::npos) << why;
    EXPECT_EQ(drive->format_refusal(geometry_1440k), "");
    // A track of sectors of mixed sizes is no format of the drive's either.
    std::vector<SectorId> mixed = ids(0, 0, 18);
    mixed[3].size_code = 3;
    EXPECT_EQ(drive->format_track({0, 0}, TrackFormat{}, mixed), DiskStatus::media_type_not_found);
    // No diskette in: the drive cannot tell yet.
    fake->present = false;
    EXPECT_EQ(drive->format_refusal(geometry_720k), "");
    EXPECT_EQ(fake->count(0x04), 0U);
}

// A 720 KB diskette holding files in a drive that reads it but lists no
// 720 KB format: after the refused format, the boot sector, FATs and root
// directory that would follow are refused as well, and the files stay.
TEST_F(UsbDrive, AfterARefusedFormatItsKindTakesNoWrites) {
    fake->blocks = 1440;  // it lists 1.44 MB and 1232 KB only
    fake->medium.assign(737280, 0x11);
    std::vector<uint8_t> data(512, 0x5A);
    drive->set_mode({&geometry_720k, false});
    ASSERT_EQ(drive->write_sector({0, 0}, DataRate::k250, {0, 0, 1, 2}, data), DiskStatus::ok)
        << "the drive writes the diskette it holds";
    fake->medium[0] = 0x11;
    EXPECT_EQ(format(0, 0, geometry_720k), DiskStatus::media_type_not_found);
    drive->set_mode({&geometry_720k, false});  // the type set again, as the format does
    EXPECT_EQ(drive->write_sector({0, 0}, DataRate::k250, {0, 0, 1, 2}, data), DiskStatus::media_type_not_found);
    EXPECT_EQ(fake->medium[0], 0x11);
    EXPECT_EQ(fake->count(0x04), 0U);
    // Another kind, or another diskette, writes again.
    fake->attention = true;
    std::vector<uint8_t> back(512);
    EXPECT_EQ(drive->read_sector({0, 0}, DataRate::k250, {0, 0, 1, 2}, back), DiskStatus::media_changed);
    EXPECT_EQ(drive->write_sector({0, 0}, DataRate::k250, {0, 0, 1, 2}, data), DiskStatus::ok);
}

TEST_F(UsbDrive, EmptyChangedAndProtectedDrivesAnswerAsABiosDoes) {
    std::vector<uint8_t> data(512);
    ASSERT_TRUE(drive->present());
    const uint64_t changes = drive->changes_by_hand();

    fake->present = false;
    EXPECT_FALSE(drive->present());
    EXPECT_EQ(drive->read_sector({0, 0}, DataRate::k500, {0, 0, 1, 2}, data), DiskStatus::timeout);
    EXPECT_EQ(drive->changes_by_hand(), changes + 1);

    // A diskette put in: the first call answers 06h and does nothing, the next goes through.
    fake->present = true;
    fake->attention = true;
    EXPECT_EQ(drive->read_sector({0, 0}, DataRate::k500, {0, 0, 1, 2}, data), DiskStatus::media_changed);
    EXPECT_EQ(drive->read_sector({0, 0}, DataRate::k500, {0, 0, 1, 2}, data), DiskStatus::ok);
    EXPECT_EQ(drive->changes_by_hand(), changes + 2);

    // The tab: writes and formats refused unsent; reads go on.
    fake->write_protected = true;
    EXPECT_TRUE(drive->write_protected());
    EXPECT_EQ(drive->read_sector({0, 0}, DataRate::k500, {0, 0, 1, 2}, data), DiskStatus::media_changed);
    EXPECT_EQ(drive->write_sector({0, 0}, DataRate::k500, {0, 0, 1, 2}, data), DiskStatus::write_protected);
    EXPECT_EQ(format(0, 0, geometry_1440k), DiskStatus::write_protected);
    EXPECT_EQ(fake->count(0x2A) + fake->count(0x04), 0U);
    EXPECT_EQ(drive->read_sector({0, 0}, DataRate::k500, {0, 0, 1, 2}, data), DiskStatus::ok);
}

TEST_F(UsbDrive, FaultsOfTheDisketteComeBackAsTheirStatuses) {
    std::vector<uint8_t> data(512);
    fake->bad_block = 40;
    EXPECT_EQ(drive->read_sector({1, 0}, DataRate::k500, {1, 0, 5, 2}, data), DiskStatus::crc_error);
    EXPECT_EQ(drive->verify_sector({1, 0}, DataRate::k500, {1, 0, 5, 2}), DiskStatus::crc_error);
    fake->verify = false;  // a drive without VERIFY is read instead
    EXPECT_EQ(drive->verify_sector({1, 0}, DataRate::k500, {1, 0, 5, 2}), DiskStatus::crc_error);
    EXPECT_EQ(drive->verify_sector({1, 0}, DataRate::k500, {1, 0, 6, 2}), DiskStatus::ok);
    fake->format_fails = true;
    EXPECT_EQ(format(3, 1, geometry_1440k), DiskStatus::controller_failure);

    // An unformatted diskette has no ID; once a track is formatted its
    // format is the diskette's.
    fake->attention = true;
    fake->formatted = false;
    fake->format_fails = false;
    SectorId id;
    EXPECT_EQ(drive->read_id({0, 0}, DataRate::k500, id), DiskStatus::media_changed);
    EXPECT_EQ(drive->read_id({0, 0}, DataRate::k500, id), DiskStatus::address_mark_not_found);
    ASSERT_EQ(format(0, 0, geometry_1440k), DiskStatus::ok);
    EXPECT_EQ(drive->read_id({0, 0}, DataRate::k500, id), DiskStatus::ok);
}

// The BIOS told of a diskette kind other than the one in the drive finds
// no track of it.
TEST_F(UsbDrive, ADisketteOfAnotherKindThanTheBiosWasToldReadsNothing) {
    std::vector<uint8_t> data(512);
    drive->set_mode({&geometry_1200k, false});
    EXPECT_EQ(drive->read_sector({0, 0}, DataRate::k500, {0, 0, 1, 2}, data), DiskStatus::address_mark_not_found);
    drive->set_mode({&geometry_1440k, false});
    EXPECT_EQ(drive->read_sector({0, 0}, DataRate::k500, {0, 0, 1, 2}, data), DiskStatus::ok);
}

}  // namespace
