// DOS reading a diskette's own boot sector and FAT through the BIOS layer
// (INT 21h AH=36h): images made by dosfstools and mtools, nonsense boot
// sectors, and a cache that never goes stale.
#include <gtest/gtest.h>

#include "platform/dos/fat.hpp"
#include "platform/media/open_diskette.hpp"
#include "platform/services.hpp"
#include "tests/support/test_machine.hpp"

using namespace pc;
using testing_support::Bytes;
using testing_support::CommandRun;
using testing_support::read_bytes;
using testing_support::run_command;
using testing_support::TempDir;
using testing_support::TestMachine;
using testing_support::write_bytes;

namespace {

class FreeSpace : public ::testing::Test {
protected:
    TempDir dir;
    std::string path(const std::string& name) const { return (dir / name).string(); }

    // A machine whose drive A: (of `bios_type`) holds `image`; `keys`
    // answer DOS's critical-error prompts.
    std::unique_ptr<TestMachine> machine(const std::string& image, uint8_t bios_type = 4,
                                         const std::string& keys = "") {
        MachineConfig c = TestMachine::default_config();
        c.floppies[0] = FloppyConfig{true, bios_type, false, image};
        return std::make_unique<TestMachine>(keys, c);
    }
    void sh(const std::string& command) {
        const CommandRun run = run_command(command);
        ASSERT_EQ(run.status, 0) << command << "\n" << run.output;
    }
};

TEST_F(FreeSpace, DosfstoolsImageOfEachSizeIsAllFree) {
    struct Case {
        unsigned kilobytes;
        uint8_t bios_type;
        uint16_t clusters, sectors_per_cluster;
    };
    // Cluster counts as fsck.fat reports them for mkfs.fat's choices.
    for (const Case& c : {Case{360, 1, 354, 2}, Case{720, 3, 713, 2}, Case{1200, 2, 2371, 1}, Case{1440, 4, 2847, 1}}) {
        const std::string img = path(std::to_string(c.kilobytes) + ".img");
        sh("mkfs.fat -C " + img + " " + std::to_string(c.kilobytes) + " >/dev/null");
        auto t = machine(img, c.bios_type);
        dos::FreeSpace f = dos::get_free_space(1);
        EXPECT_EQ(f.ax, c.sectors_per_cluster) << c.kilobytes;
        EXPECT_EQ(f.bx, c.clusters) << c.kilobytes;
        EXPECT_EQ(f.cx, 512);
        EXPECT_EQ(f.dx, c.clusters) << c.kilobytes;
    }
}

// DOS reads a diskette of either density in a drive that takes both: the
// BIOS senses its rate, and senses it anew after a diskette change.
TEST_F(FreeSpace, DosReadsEitherDensityInADriveThatTakesIt) {
    struct Case {
        uint8_t bios_type;
        unsigned first, second;  // kilobytes of the diskette at start and of the one put in then
        uint16_t first_clusters, second_clusters;
    };
    for (const Case& c : {Case{4, 1440, 720, 2847, 713}, Case{4, 720, 1440, 713, 2847},
                          Case{2, 1200, 360, 2371, 354}, Case{2, 360, 1200, 354, 2371}}) {
        const std::string first = path("first.img"), second = path("second.img");
        sh("rm -f " + first + " " + second + " && mkfs.fat -C " + first + " " + std::to_string(c.first) +
           " >/dev/null && mkfs.fat -C " + second + " " + std::to_string(c.second) + " >/dev/null");
        auto t = machine(first, c.bios_type);
        EXPECT_EQ(dos::get_free_space(1).dx, c.first_clusters) << c.first << " in type " << int(c.bios_type);
        t->machine().floppies().insert(0, open_diskette(second));
        EXPECT_EQ(dos::get_free_space(1).dx, c.second_clusters) << c.second << " in type " << int(c.bios_type);
    }
}

TEST_F(FreeSpace, FilesAndBadClustersAreNotFree) {
    const std::string img = path("files.img");
    write_bytes(dir / "data.bin", std::vector<uint8_t>(5000, 0x42));
    sh("mformat -C -f 1440 -i " + img + " :: && mcopy -i " + img + " " + path("data.bin") + " ::");
    {
        auto t = machine(img);
        dos::FreeSpace f = dos::get_free_space(1);
        EXPECT_EQ(f.dx, 2847);
        EXPECT_EQ(f.bx, 2847 - 10);  // 5000 bytes in 512-byte clusters
    }
    // A cluster marked bad (FF7h) in an otherwise empty FAT12.
    sh("mformat -C -f 720 -i " + path("bad.img") + " ::");
    auto bytes = read_bytes<Bytes>(dir / "bad.img");
    // Cluster 5 (odd) is the high 12 bits of the FAT's word at 7.
    bytes[512 + 7] = uint8_t((bytes[512 + 7] & 0x0F) | 0x70);
    bytes[512 + 8] = 0xFF;
    write_bytes(dir / "bad.img", bytes);
    auto t = machine(path("bad.img"), 3);
    dos::FreeSpace f = dos::get_free_space(1);
    EXPECT_EQ(f.bx, f.dx - 1);
}

TEST_F(FreeSpace, Fat16DisketteIsReadToo) {
    const std::string img = path("fat16.img");
    sh("mkfs.fat -F 16 -s 1 -C " + img + " 2880 >/dev/null");
    auto t = machine(img, 5);
    dos::FreeSpace f = dos::get_free_space(1);
    EXPECT_GT(f.dx, 4085);
    EXPECT_EQ(f.bx, f.dx);
}

TEST_F(FreeSpace, NoDisketteNoDriveOrAHostDriveAnswerInvalid) {
    auto t = machine("", 4, "f");
    EXPECT_EQ(dos::get_free_space(1).ax, 0xFFFF);  // drive empty: the critical error failed
    EXPECT_EQ(t->host().keys_left(), 0u) << "Fail answered DOS's prompt";
    EXPECT_EQ(dos::get_free_space(2).ax, 0xFFFF);  // B: not fitted
    EXPECT_EQ(dos::get_free_space(27).ax, 0xFFFF);
}

// A boot sector full of nonsense is a general failure, never a crash or a
// read of something the BPB cannot mean.
struct Nonsense {
    const char* name;
    size_t offset;
    std::vector<uint8_t> bytes;
};

class NonsenseBootSector : public ::testing::TestWithParam<Nonsense> {};

TEST_P(NonsenseBootSector, IsNoLayoutAndDosAnswersFFFFh) {
    TempDir dir;
    const std::string img = (dir / "n.img").string();
    const CommandRun made = run_command("mkfs.fat -C " + img + " 1440");
    ASSERT_EQ(made.status, 0) << made.output;
    auto bytes = read_bytes<Bytes>(img);
    for (size_t i = 0; i < GetParam().bytes.size(); ++i) bytes[GetParam().offset + i] = GetParam().bytes[i];
    write_bytes(img, bytes);
    EXPECT_FALSE(fat::parse_boot_sector(std::span<const uint8_t, 512>(bytes.data(), 512)));
    MachineConfig c = TestMachine::default_config();
    c.floppies[0].image = img;
    TestMachine t("f", c);  // Fail at DOS's critical-error prompt
    EXPECT_EQ(dos::get_free_space(1).ax, 0xFFFF);
    EXPECT_EQ(t.host().keys_left(), 0u) << "the prompt was asked";
}

INSTANTIATE_TEST_SUITE_P(
    Table, NonsenseBootSector,
    ::testing::Values(Nonsense{"AllZero", 0, std::vector<uint8_t>(512, 0)},
                      Nonsense{"SectorOf1024Bytes", 0x0B, {0x00, 0x04}},
                      Nonsense{"ThreeSectorsPerCluster", 0x0D, {3}},
                      Nonsense{"NoReservedSector", 0x0E, {0, 0}},
                      Nonsense{"NoFat", 0x10, {0}},
                      Nonsense{"NoRootEntries", 0x11, {0, 0}},
                      Nonsense{"FatsLargerThanTheDisk", 0x16, {0xFF, 0xFF}},
                      Nonsense{"FatTooSmallForItsClusters", 0x16, {1, 0}},
                      Nonsense{"NoSectorsPerTrack", 0x18, {0, 0}},
                      Nonsense{"NoHeads", 0x1A, {0, 0}},
                      Nonsense{"TotalTooSmall", 0x13, {10, 0}},
                      Nonsense{"Fat32SizedVolume", 0x13,  // 13h = 0, the 32-bit count at 20h
                               {0, 0, 0xF0, 9, 0, 18, 0, 2, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0x7F}}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(Fat12Entries, PackTwoEntriesInThreeBytes) {
    const std::vector<uint8_t> fat = {0xF0, 0xFF, 0xFF, 0x03, 0x40, 0x00, 0xFF, 0x7F, 0xFF};
    auto fat_entry = [](fat::FatType type, const std::vector<uint8_t>& table, uint32_t cluster) {
        return fat::entry_from_word(type, cluster, fat::load16(table, fat::fat_offset(type, cluster)));
    };
    EXPECT_EQ(fat_entry(fat::FatType::fat12, fat, 0), 0xFF0);
    EXPECT_EQ(fat_entry(fat::FatType::fat12, fat, 1), 0xFFF);
    EXPECT_EQ(fat_entry(fat::FatType::fat12, fat, 2), 0x003);
    EXPECT_EQ(fat_entry(fat::FatType::fat12, fat, 3), 0x004);
    EXPECT_EQ(fat_entry(fat::FatType::fat12, fat, 4), 0xFFF);
    EXPECT_EQ(fat_entry(fat::FatType::fat12, fat, 5), 0xFF7);
    EXPECT_EQ(fat_entry(fat::FatType::fat16, fat, 1), 0x03FF);
}

// What DOS has read is never stale: a BIOS write to the FAT, another
// diskette, an empty drive, each shows at the next call.
TEST_F(FreeSpace, CachedFatFollowsWritesAndDisketteChanges) {
    sh("mkfs.fat -C " + path("a.img") + " 1440 >/dev/null && mkfs.fat -C " + path("b.img") + " 720 >/dev/null");
    auto t = machine(path("a.img"), 4, "f");  // Fail once the drive is empty
    EXPECT_EQ(dos::get_free_space(1).bx, 2847);
    std::vector<uint8_t> fat(512);
    ASSERT_FALSE(bios::read_sectors(1, 0, 2, 0, 0, fat).carry);
    fat[3] = 0xFF;  // cluster 2 in use
    fat[4] = 0x0F;
    ASSERT_FALSE(bios::write_sectors(1, 0, 2, 0, 0, fat).carry);
    EXPECT_EQ(dos::get_free_space(1).bx, 2846);
    t->machine().floppies().insert(0, open_diskette(path("b.img")));
    EXPECT_EQ(dos::get_free_space(1).dx, 713);
    t->machine().floppies().eject(0);
    EXPECT_EQ(dos::get_free_space(1).ax, 0xFFFF);
    EXPECT_EQ(t->host().keys_left(), 0u);
}

}  // namespace
