// The DOS kernel over a host directory: change and read the current
// directory (INT 21h 3Bh, 47h) without ever leaving the drive's directory,
// and the other DOS services and memory the program relies on.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "platform/base/machine_stop.hpp"
#include "platform/services.hpp"
#include "tests/support/test_machine.hpp"

using namespace pc;
using testing_support::TempDir;
using testing_support::TestMachine;

namespace {

namespace fs = std::filesystem;

// Six directories of eight letters: 53 characters with their backslashes.
std::string eight_deep(int components) {
    std::string path = "ABCDEFGH";
    for (int i = 1; i < components; ++i) path += "\\ABCDEFGH";
    return path;
}
const std::string LONGEST = eight_deep(6) + "\\ABCDEFG.H";      // 63 characters
const std::string TOO_LONG = eight_deep(6) + "\\ABCDEFG.HI";    // 64

// Drive C: holds WORK\INNER, lower, etc, MiXed, LONGNAME, a file, a link to a
// directory outside the drive, a link to a directory inside it, a host name
// that is no 8.3 name, and directories of 63 and 64 characters. Beside the
// drive lies the directory the outward link points at.
class DosPaths : public ::testing::Test {
protected:
    DosPaths() : t("", config()) {}

    pc::MachineConfig config() {
        fs::create_directories(root / "WORK" / "INNER");
        fs::create_directories(root / "lower");
        fs::create_directories(root / "etc");
        fs::create_directories(root / "MiXed");
        fs::create_directories(root / "LONGNAME");
        fs::create_directories(root / "long_directory_name");
        fs::create_directories(outside / "SECRET");
        for (std::string chain : {LONGEST, TOO_LONG}) {
            std::replace(chain.begin(), chain.end(), '\\', '/');
            fs::create_directories(root / chain);
        }
        std::ofstream(root / "FILE.TXT") << "x";
        fs::create_directory_symlink(outside.path(), root / "OUT");
        fs::create_directory_symlink(root / "WORK", root / "LINK");
        pc::MachineConfig c = TestMachine::default_config();
        c.host_directories[2] = root.path().string();
        return c;
    }

    static std::string current() {
        char buffer[64] = {};
        DosReturn r = dos::get_current_directory(0, buffer);
        EXPECT_FALSE(r.carry);
        return buffer;
    }

    TempDir outside, root;
    TestMachine t;
};

struct PathCase {
    const char* name;
    const char* from;  // current directory first
    std::string path;
    const char* reached;  // nullptr: refused as a missing path
};
void PrintTo(const PathCase& c, std::ostream* out) { *out << c.name; }

class ChangeDirectory : public DosPaths, public ::testing::WithParamInterface<PathCase> {};

TEST_P(ChangeDirectory, ReachesOnlyDirectoriesOfTheDrive) {
    const PathCase& c = GetParam();
    ASSERT_FALSE(dos::set_current_directory(c.from).carry);
    const std::string before = current();

    DosReturn r = dos::set_current_directory(c.path.c_str());

    if (c.reached) {
        EXPECT_FALSE(r.carry);
        EXPECT_EQ(current(), c.reached);
    } else {
        EXPECT_TRUE(r.carry);
        EXPECT_EQ(r.ax, 0x0003) << "path not found, as for any missing path";
        EXPECT_EQ(current(), before);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Paths, ChangeDirectory,
    ::testing::Values(
        PathCase{"Absolute", "\\", "\\WORK", "WORK"},
        PathCase{"WithDrive", "\\", "C:\\WORK\\INNER", "WORK\\INNER"},
        PathCase{"Relative", "\\WORK", "INNER", "WORK\\INNER"},
        PathCase{"RelativeWithDrive", "\\WORK", "c:INNER", "WORK\\INNER"},
        PathCase{"SlashesAndTrailingBackslash", "\\", "/WORK/INNER\\", "WORK\\INNER"},
        PathCase{"DotDot", "\\WORK\\INNER", "..", "WORK"},
        PathCase{"DotAndDotDotInside", "\\", "\\WORK\\..\\WORK\\.\\INNER", "WORK\\INNER"},
        PathCase{"BackToRoot", "\\WORK\\INNER", "..\\..", ""},
        PathCase{"Root", "\\WORK", "\\", ""},
        PathCase{"LowerCaseHostName", "\\", "\\LOWER", "LOWER"},
        PathCase{"NamesFoldToUpperCase", "\\", "\\mixed", "MIXED"},
        PathCase{"LongNameCutToEightAsDosDoes", "\\", "\\LONGNAMEXYZ", "LONGNAME"},
        PathCase{"DotDotAboveTheRoot", "\\", "..", nullptr},
        PathCase{"DotDotAboveTheRootFromInside", "\\WORK", "..\\..", nullptr},
        PathCase{"DotDotAboveTheRootThenBackIn", "\\", "\\..\\WORK", nullptr},
        PathCase{"LinkPointingOut", "\\", "\\OUT", nullptr},
        PathCase{"ThroughLinkPointingOut", "\\", "\\OUT\\SECRET", nullptr},
        PathCase{"LinkPointingInside", "\\", "\\LINK", nullptr},
        PathCase{"HostNameThatIsNo83Name", "\\", "\\long_directory_name", nullptr},
        // A host path is only ever a DOS path on the drive.
        PathCase{"HostAbsolutePathIsADosPathOnTheDrive", "\\", "/etc", "ETC"},
        PathCase{"AbsoluteHostPathWithDrive", "\\", "C:/tmp", nullptr},
        PathCase{"AFileIsNoDirectory", "\\", "\\FILE.TXT", nullptr},
        PathCase{"Missing", "\\", "\\NOSUCH", nullptr},
        PathCase{"Empty", "\\WORK", "", nullptr},
        PathCase{"Wildcard", "\\", "\\WO*K", nullptr},
        PathCase{"QuestionMark", "\\", "\\W?RK", nullptr},
        PathCase{"Pipe", "\\", "\\WO|RK", nullptr},
        PathCase{"LessThan", "\\", "\\WO<RK", nullptr},
        PathCase{"TwoDots", "\\", "\\A.B.C", nullptr},
        PathCase{"ThreeDots", "\\WORK\\INNER", "...", nullptr},
        PathCase{"ControlCharacter", "\\", "\\WO\x01RK", nullptr},
        PathCase{"UnmappedDrive", "\\", "Q:\\", nullptr},
        PathCase{"LongerThanDosKeeps", "\\", "\\" + TOO_LONG, nullptr}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(DosPaths, TheLongestDirectoryDosKeepsIsReached) {
    ASSERT_EQ(LONGEST.size(), 63u);
    ASSERT_FALSE(dos::set_current_directory(("\\" + LONGEST).c_str()).carry);
    EXPECT_EQ(current(), LONGEST);
    EXPECT_EQ(dos::set_current_directory("..\\ABCDEFG.HI").ax, 0x0003) << "64 characters";
    EXPECT_EQ(current(), LONGEST);
}

TEST_F(DosPaths, AbsolutePathOfTheHostDirectoryItselfIsRefused) {
    const std::string host = (root / "WORK").string();
    EXPECT_EQ(dos::set_current_directory(host.c_str()).ax, 0x0003);
}

TEST_F(DosPaths, CurrentDirectoryOfEachDrive) {
    ASSERT_FALSE(dos::set_current_directory("\\WORK").carry);
    char buffer[64];
    DosReturn r = dos::get_current_directory(3, buffer);  // C:
    EXPECT_FALSE(r.carry);
    EXPECT_EQ(r.ax, 0x0100);
    EXPECT_STREQ(buffer, "WORK");
    r = dos::get_current_directory(1, buffer);  // A:, the diskette drive
    EXPECT_FALSE(r.carry);
    EXPECT_STREQ(buffer, "");
    r = dos::get_current_directory(5, buffer);  // E:, no drive
    EXPECT_TRUE(r.carry);
    EXPECT_EQ(r.ax, 0x000F);
}

TEST_F(DosPaths, SelectDiskChangesOnlyToDrivesThatExist) {
    EXPECT_EQ(dos::get_current_drive(), 2);
    EXPECT_EQ(dos::select_disk(16), 26) << "AL = number of drives (LASTDRIVE=Z)";
    EXPECT_EQ(dos::get_current_drive(), 2) << "Q: is no drive";
    dos::select_disk(0);
    EXPECT_EQ(dos::get_current_drive(), 0);
}

TEST(DosServices, VersionIsTheConfiguredOne) {
    {
        TestMachine t;
        EXPECT_EQ(dos::get_version().major, 6);
        EXPECT_EQ(dos::get_version().minor, 22);
    }
    pc::MachineConfig config = TestMachine::default_config();
    config.dos_major = 3;
    config.dos_minor = 30;
    TestMachine t("", config);
    EXPECT_EQ(dos::get_version().major, 3);
    EXPECT_EQ(dos::get_version().minor, 30);
}

TEST(DosServices, TerminateEndsTheProgramWithItsExitCode) {
    TestMachine t;
    EXPECT_EQ(t.machine().run([] { dos::terminate(7); }), 7);
}

TEST(DosServices, PspHoldsTheEnvironmentSegmentAtOffset2Ch) {
    pc::MachineConfig config = TestMachine::default_config();
    config.environment = {"COMSPEC=D:\\DOS\\COMMAND.COM", "PATH=C:\\"};
    TestMachine t("", config);
    const uint16_t psp = dos::get_psp();
    EXPECT_EQ(mem::read8({psp, 0}), 0xCD);
    EXPECT_EQ(mem::read8({psp, 1}), 0x20);
    const uint16_t environment = mem::read16({psp, 0x2C});
    std::string block;
    for (uint16_t i = 0; i < 64; ++i) block += char(mem::read8({environment, i}));
    // The strings, an empty one, the word 0001h and the program's path.
    const std::string expected("COMSPEC=D:\\DOS\\COMMAND.COM\0PATH=C:\\\0\0\x01\0C:\\VELLIDOR.EXE\0", 54);
    EXPECT_EQ(block.substr(0, expected.size()), expected);
    EXPECT_EQ(t.machine().dos().dta(), (FarPtr{psp, 0x80}));
}

TEST(DosServices, DefaultEnvironmentNamesTheCommandProcessor) {
    TestMachine t;
    const uint16_t environment = mem::read16({dos::get_psp(), 0x2C});
    std::string first;
    for (uint16_t i = 0; mem::read8({environment, i}) != 0; ++i) first += char(mem::read8({environment, i}));
    EXPECT_EQ(first, "COMSPEC=C:\\COMMAND.COM");
}

TEST(DosServices, Vector1EhPointsAtTheDisketteParameterTable) {
    TestMachine t;
    const FarPtr table = dos::get_interrupt_vector(0x1E);
    EXPECT_EQ(table, (FarPtr{0xF000, 0xEFC7}));
    EXPECT_EQ(mem::read16({0, 0x1E * 4}), 0xEFC7) << "the vector in the table at 0000:0000";
    EXPECT_EQ(mem::read16({0, 0x1E * 4 + 2}), 0xF000);
    EXPECT_EQ(mem::read8({table.segment, uint16_t(table.offset + 3)}), 0x02) << "512-byte sectors";
    EXPECT_EQ(mem::read8({table.segment, uint16_t(table.offset + 4)}), 18) << "sectors per track";
    EXPECT_EQ(mem::read8({table.segment, uint16_t(table.offset + 7)}), 0x6C) << "gap length for format";
    mem::write8({table.segment, uint16_t(table.offset + 7)}, 0x50);
    EXPECT_EQ(mem::read8({table.segment, uint16_t(table.offset + 7)}), 0x50) << "read and written in place";
}

}  // namespace
