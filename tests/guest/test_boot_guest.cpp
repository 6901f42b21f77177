// Diskettes made with FreeDOS's system files, booted in QEMU with its BIOS
// (SeaBIOS, tests/guest/guest.py --boot): for each selection a diskette made
// at the keys and one made by vellidor format, once with KERNEL.SYS
// fragmented by mtools, one whose KERNEL.SYS is gone, IMD and HFE images,
// and one made on a real drive (a guest of Debian's kernel, guest.py).
// KERNEL.SYS is the stand-in of kernel.asm, which says on the serial port
// where it was entered, with which BL and SS:BP, what the boot sector there
// holds and what it found of itself.
#include <gtest/gtest.h>

#include <algorithm>

#include "tests/support/test_machine.hpp"

using testing_support::fsck_complaints;
using testing_support::quoted;
using testing_support::read_bytes;
using testing_support::run_command;
using testing_support::run_vellidor;
using testing_support::TempDir;
using testing_support::write_bytes;
namespace fs = std::filesystem;

namespace {

const std::string guest_py = std::string(VELLIDOR_SOURCE_DIR) + "/tests/guest/guest.py";

struct Selection {
    char key;
    const char* drive;  // the kind of drive A: for the selection
    const char* qemu;   // QEMU's drive type for it
};
void PrintTo(const Selection& s, std::ostream* out) { *out << s.key; }

std::string hex(const std::string& bytes) {
    std::string out;
    char two[3];
    for (unsigned char c : bytes) {
        std::snprintf(two, sizeof two, "%02X", c);
        out += two;
    }
    return out;
}

class FreedosBoot : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directory(dir / "c");
        fs::copy_file(VELLIDOR_GUEST_KERNEL, dir / "c/KERNEL.SYS");
        std::string command;
        for (int i = 0; i < 60000; ++i) command += char(i * 7 + 3);
        write_bytes(dir / "c/COMMAND.COM", command);
    }

    // Boots QEMU from the image until the stand-in has said all, and checks
    // what it said: entered at 0060:0000 with BL = 0 (drive A:), SS:BP at
    // this diskette's boot sector, every byte of itself in place.
    void expect_kernel_boots(const fs::path& image, const char* qemu = "144") {
        SCOPED_TRACE(image.filename().string());
        EXPECT_EQ(fsck_complaints(image), std::vector<std::string>{});
        // The stand-in ends QEMU (status 33) once it has said all.
        const auto run = run_command("python3 " + guest_py + " --timeout 60 --until 'Non-System' --kind " + qemu +
                                     " --boot " + quoted(image));
        const std::string& said = run.output;
        EXPECT_EQ(run.status, 33) << said;
        const std::string kernel = read_bytes(dir / "c/KERNEL.SYS");
        unsigned sum = 0;
        for (unsigned char c : kernel) sum += c;
        char sum_text[8];
        std::snprintf(sum_text, sizeof sum_text, "%04X", sum & 0xFFFF);
        const std::string boot = read_bytes(image).substr(0, 512);
        // SS:BP is wherever the boot program put the sector: what it points
        // at counts.
        const std::string entry = "VELLIDOR-KERNEL cs:ip=0060:0000 bl=00 ss:bp=";
        const std::string found = " sig=55AA bpb=" + hex(boot.substr(0x0B, 0x3E - 0x0B)) + " sum=" + sum_text + " fill=ok";
        const size_t at = said.find(entry);
        ASSERT_NE(at, std::string::npos) << said;
        EXPECT_EQ(said.substr(at + entry.size() + 9, found.size()), found) << said;
    }

    TempDir dir;
};

class EachSelection : public FreedosBoot, public ::testing::WithParamInterface<Selection> {};

TEST_P(EachSelection, MadeAtTheKeysAndByVellidorFormatBootsTheKernelWhole) {
    const Selection& s = GetParam();
    const std::string key(1, s.key);
    ASSERT_EQ(run_vellidor({"--drive-a", std::string(s.drive) + ":keys.img", "--drive-c", "c", "--keys",
                            key + " Enter y \"FREEDOS\" Enter Esc Esc"},
                           dir.path()),
              0);
    std::string error;
    ASSERT_EQ(run_vellidor({"format", "--selection", key, "--label", "FREEDOS", "--system", "c", "format.img"},
                           dir.path(), &error),
              0)
        << error;
    for (const char* image : {"keys.img", "format.img"}) {
        const std::string listing = run_command("mdir -a -i " + quoted(dir / image) + " ::").output;
        EXPECT_NE(listing.find("KERNEL   SYS     40000"), std::string::npos) << listing;
        EXPECT_NE(listing.find("COMMAND  COM     60000"), std::string::npos) << listing;
        expect_kernel_boots(dir / image, s.qemu);
    }
}

INSTANTIATE_TEST_SUITE_P(Six, EachSelection,
                         ::testing::Values(Selection{'0', "1.44m", "144"}, Selection{'1', "1.2m", "120"},
                                           Selection{'2', "1.44m", "144"}, Selection{'3', "1.2m", "120"},
                                           Selection{'4', "720k", "144"}, Selection{'5', "360k", "120"}),
                         [](const auto& p) { return std::string("Selection") + p.param.key; });

// KERNEL.SYS copied again by mtools over holes left between other files:
// its clusters lie in five runs, and its entry comes after the label's.
TEST_F(FreedosBoot, AFragmentedKernelIsFollowedAlongItsChain) {
    const fs::path image = dir / "f.img";
    ASSERT_EQ(run_vellidor({"format", "--selection", "2", "--label", "FREEDOS", "--system", "c", "f.img"}, dir.path()), 0);
    const std::string i = " -i " + quoted(image) + " ";
    ASSERT_EQ(run_command("mdel" + i + "::/KERNEL.SYS ::/COMMAND.COM").status, 0);
    write_bytes(dir / "gap", std::string(4000, 'g'));
    for (int n = 0; n < 10; ++n) ASSERT_EQ(run_command("mcopy" + i + quoted(dir / "gap") + " ::/GAP" + std::to_string(n)).status, 0);
    ASSERT_EQ(run_command("mdel" + i + "::/GAP2 ::/GAP4 ::/GAP6 ::/GAP8").status, 0);
    ASSERT_EQ(run_command("mcopy" + i + quoted(dir / "c/KERNEL.SYS") + " ::/KERNEL.SYS").status, 0);
    const std::string runs = run_command("mshowfat" + i + "::/KERNEL.SYS").output;
    EXPECT_EQ(std::count(runs.begin(), runs.end(), '<'), 5) << runs;
    const std::string root = read_bytes(image).substr(7 * 512, 512);
    EXPECT_GT(root.find("KERNEL  SYS"), root.find("FREEDOS    ")) << "after the label";
    expect_kernel_boots(image);
}

TEST_F(FreedosBoot, WithoutKernelSysTheBootMessageShows) {
    const fs::path image = dir / "gone.img";
    ASSERT_EQ(run_vellidor({"format", "--system", "c", "gone.img"}, dir.path()), 0);
    ASSERT_EQ(run_command("mdel -i " + quoted(image) + " ::/KERNEL.SYS").status, 0);
    const std::string said =
        run_command("python3 " + guest_py + " --timeout 60 --until 'press any key' --boot " + quoted(image)).output;
    EXPECT_NE(said.find("Non-System disk or disk error\nReplace and press any key when ready"), std::string::npos) << said;
}

// IMD and HFE images, as MAME's floptool reads them back into raw ones.
TEST_F(FreedosBoot, ImdAndHfeImagesBootTheKernelWhole) {
    for (const auto& [image, selection] : {std::pair{"d.imd", "2"}, std::pair{"d.hfe", "0"}}) {
        ASSERT_EQ(run_vellidor({"format", "--selection", selection, "--system", "c", image}, dir.path()), 0) << image;
        const std::string kind = fs::path(image).extension().string().substr(1);
        const fs::path raw = dir / (kind + ".img");
        const auto back = run_command("floptool flopconvert " + kind + " pc " + quoted(dir / image) + " " + quoted(raw));
        ASSERT_EQ(back.status, 0) << back.output;
        expect_kernel_boots(raw);
    }
}

// A real drive: vellidor format in a guest of Debian's kernel, on /dev/fd0
// through its floppy driver, over a diskette used before.
TEST_F(FreedosBoot, MadeOnARealDriveBootsTheKernelWhole) {
    const fs::path image = dir / "real.img";
    ASSERT_EQ(run_command("mkfs.fat -C -n OLDDISK " + quoted(image) + " 1440").status, 0);
    std::string line = "python3 " + guest_py + " --timeout 150 --program " + VELLIDOR_BINARY;
    for (const char* name : {"KERNEL.SYS", "COMMAND.COM"})
        line += " --file " + quoted(dir / "c" / name) + "=fdos/" + name;
    const auto r = run_command(line + " --floppy " + quoted(image) +
                               " 'vellidor format --overwrite --label FREEDOS --system fdos /dev/fd0; echo \"format: $?\"'");
    EXPECT_NE(r.output.find("/dev/fd0: formatted, no errors; label FREEDOS; serial 3952-0FD9; system KERNEL.SYS "
                            "COMMAND.COM"),
              std::string::npos)
        << r.output;
    EXPECT_NE(r.output.find("format: 0"), std::string::npos) << r.output;
    expect_kernel_boots(image);
}

}  // namespace
