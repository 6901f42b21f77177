// FAT disk images as drives C: to Z: (--drive-c IMAGE): a hard-disk image
// whose MBR holds a FAT partition, or an unpartitioned FAT image; what DOS
// writes there mtools reads, nothing lands outside the partition, and files
// that are no FAT volume are refused before anything runs.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "launcher/launcher.hpp"
#include "platform/dos/disk_image.hpp"
#include "platform/base/machine_stop.hpp"
#include "platform/services.hpp"
#include "tests/support/test_machine.hpp"

using namespace pc;
using testing_support::quoted;
using testing_support::read_bytes;
using testing_support::run_command;
using testing_support::run_vellidor;
using testing_support::TempDir;
using testing_support::TestMachine;
using testing_support::write_bytes;
namespace fs = std::filesystem;

namespace {

const uint8_t* data(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

constexpr uint32_t PARTITION_START = 2048, PARTITION_SECTORS = 16384;  // 1 MB in, 8 MB long

// A 10 MB hard-disk image: an MBR whose second entry is a FAT16 partition at
// 1 MB (the first entry a Linux one), and 1 MB of guard bytes behind it.
fs::path partitioned_image(const TempDir& dir, uint8_t type = 0x06) {
    const fs::path image = dir / "hd.img";
    EXPECT_EQ(run_command("truncate -s 10M " + quoted(image)).status, 0);
    EXPECT_EQ(run_command("mkfs.fat -F 16 -s 2 --offset " + std::to_string(PARTITION_START) + " " + quoted(image) +
                          " " + std::to_string(PARTITION_SECTORS / 2))
                  .status,
              0);
    std::string bytes = read_bytes(image);
    auto entry = [&](int index, uint8_t kind, uint32_t start, uint32_t count) {
        char* e = bytes.data() + 0x1BE + 16 * index;
        e[4] = char(kind);
        for (int i = 0; i < 4; ++i) e[8 + i] = char(start >> (8 * i)), e[12 + i] = char(count >> (8 * i));
    };
    entry(0, 0x83, 20000 - 1000, 500);
    entry(1, type, PARTITION_START, PARTITION_SECTORS);
    bytes[510] = char(0x55), bytes[511] = char(0xAA);
    std::fill(bytes.begin() + (PARTITION_START + PARTITION_SECTORS) * 512, bytes.end(), char(0xA5));
    write_bytes(image, bytes);
    return image;
}

std::string mtools_image(const fs::path& image) { return quoted(image) + "@@" + std::to_string(PARTITION_START * 512); }

TEST(DiskImages, APartitionedImageIsADriveWithItsFirstFatPartition) {
    TempDir dir;
    const fs::path image = partitioned_image(dir);
    write_bytes(dir / "readme", "from mtools");
    ASSERT_EQ(run_command("mmd -i " + mtools_image(image) + " ::/DOS").status, 0);
    ASSERT_EQ(run_command("mcopy -i " + mtools_image(image) + " " + quoted(dir / "readme") + " ::/DOS/README.TXT").status, 0);
    const std::string before = read_bytes(image);

    pc::MachineConfig config = TestMachine::default_config();
    config.host_directories[3] = image.string();
    {
        TestMachine t("", config);
        DosReturn h = dos::open_file("D:\\DOS\\README.TXT", 0x90);
        ASSERT_FALSE(h.carry);
        uint8_t buffer[64] = {};
        EXPECT_EQ(dos::read_file(h.ax, 64, buffer).ax, 11);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer)), "from mtools");
        dos::close_file(h.ax);
        ASSERT_FALSE(dos::set_current_directory("D:\\DOS").carry);
        h = dos::create_file("D:NEW.TXT", 0);
        ASSERT_FALSE(h.carry);
        const std::string text(30000, 'n');
        EXPECT_EQ(dos::write_file(h.ax, uint16_t(text.size()), data(text)).ax, text.size());
        dos::close_file(h.ax);
        const dos::FreeSpace space = dos::get_free_space(4);
        EXPECT_EQ(space.ax, 2);
        EXPECT_GT(space.dx, 4085) << "FAT16";
    }
    EXPECT_EQ(run_command("mtype -i " + mtools_image(image) + " ::/DOS/NEW.TXT").output, std::string(30000, 'n'));
    const std::string after = read_bytes(image);
    EXPECT_EQ(after.substr(0, PARTITION_START * 512), before.substr(0, PARTITION_START * 512)) << "MBR and gap";
    const size_t end = size_t(PARTITION_START + PARTITION_SECTORS) * 512;
    EXPECT_EQ(after.substr(end), before.substr(end)) << "the guard bytes behind the partition";
    write_bytes(dir / "partition.img", after.substr(PARTITION_START * 512, size_t(PARTITION_SECTORS) * 512));
    auto check = run_command("fsck.fat -n " + quoted(dir / "partition.img"));
    EXPECT_EQ(check.status, 0) << check.output;
}

TEST(DiskImages, AnUnpartitionedImageIsADriveAsAWhole) {
    TempDir dir;
    const fs::path image = dir / "flat.img";
    ASSERT_EQ(run_command("mkfs.fat -C -F 12 " + quoted(image) + " 2048").status, 0);
    pc::MachineConfig config = TestMachine::default_config();
    config.host_directories[2] = image.string();
    config.start_drive = 'C';
    TestMachine t("", config);
    DosReturn h = dos::create_file("C:\\HELLO.TXT", 0);
    ASSERT_FALSE(h.carry);
    dos::write_file(h.ax, 5, data("hello"));
    dos::close_file(h.ax);
    EXPECT_EQ(run_command("mtype -i " + quoted(image) + " ::/HELLO.TXT").output, "hello");
}

TEST(DiskImages, AnImageItsOwnerMayNotWriteIsWriteProtected) {
    TempDir dir;
    const fs::path image = dir / "flat.img";
    ASSERT_EQ(run_command("mkfs.fat -C -F 12 " + quoted(image) + " 1440").status, 0);
    fs::permissions(image, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
    pc::MachineConfig config = TestMachine::default_config();
    config.host_directories[4] = image.string();
    TestMachine t("f", config);
    bios::set_video_mode(0x12);
    const DosReturn h = dos::create_file("E:\\NEW.TXT", 0);
    EXPECT_TRUE(h.carry);
    EXPECT_EQ(h.ax, 0x53);
    EXPECT_NE(t.row_text(1).find("Write protect error writing drive E"), std::string::npos) << t.row_text(1);
}

struct Refused {
    const char* name;
    std::string (*bytes)(const TempDir& dir);
    const char* named;
};
void PrintTo(const Refused& r, std::ostream* out) { *out << r.name; }

class BadImages : public ::testing::TestWithParam<Refused> {};

TEST_P(BadImages, AreRefusedWithAMessageBeforeAnythingRuns) {
    TempDir dir;
    write_bytes(dir / "bad.img", GetParam().bytes(dir));
    std::string error;
    EXPECT_EQ(run_vellidor({"--drive-d", "bad.img", "--keys", "Esc", "--trace", "t.txt"}, dir.path(), &error),
              launcher::exit_bad_options);
    EXPECT_NE(error.find("bad.img"), std::string::npos) << error;
    EXPECT_NE(error.find(GetParam().named), std::string::npos) << error;
    EXPECT_TRUE(!fs::exists(dir / "t.txt") || fs::file_size(dir / "t.txt") == 0) << "no call was made";
}

std::string with_partition(const TempDir& dir, uint8_t type, void (*damage)(std::string&)) {
    std::string bytes = read_bytes(partitioned_image(dir, type));
    damage(bytes);
    return bytes;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BadImages,
    ::testing::Values(
        Refused{"Empty", [](const TempDir&) { return std::string(); }, "empty"},
        Refused{"Noise", [](const TempDir&) {
                    std::string s(65536, '\0');
                    for (size_t i = 0; i < s.size(); ++i) s[i] = char(i * 131 + 7);
                    s[510] = 0;
                    return s;
                }, "no FAT volume"},
        Refused{"DamagedBootSector", [](const TempDir&) {
                    std::string image(1474560, '\0');
                    image[0] = char(0xEB), image[0x0B] = 0, image[0x0C] = 2, image[0x0D] = 3;  // 3 per cluster
                    image[510] = char(0x55), image[511] = char(0xAA);
                    return image;
                }, "partition table holds no FAT12 or FAT16"},
        Refused{"NoFatPartition", [](const TempDir& dir) { return with_partition(dir, 0x83, [](std::string&) {}); },
                "no FAT12 or FAT16 partition"},
        Refused{"Fat32Partition", [](const TempDir& dir) { return with_partition(dir, 0x0C, [](std::string&) {}); },
                "no FAT12 or FAT16 partition"},
        Refused{"PartitionBootSectorZeroed", [](const TempDir& dir) {
                    return with_partition(dir, 0x06, [](std::string& s) {
                        std::fill_n(s.begin() + PARTITION_START * 512, 512, '\0');
                    });
                }, "partition 2"},
        Refused{"PartitionBeyondTheEnd", [](const TempDir& dir) {
                    return with_partition(dir, 0x06, [](std::string& s) { s.resize(PARTITION_START * 512); });
                }, "beyond the end"}),
    [](const auto& p) { return std::string(p.param.name); });

}  // namespace
