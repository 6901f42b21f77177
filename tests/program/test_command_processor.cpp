// FORMSYS's location of the command processor: GET_COM_VAR walks the
// program's environment block token by token for COMSPEC, or takes the
// default root of the start drive.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "launcher/launcher.hpp"
#include "platform/services.hpp"
#include "tests/support/test_machine.hpp"

using namespace vellidor;
using testing_support::run_command;
using testing_support::run_vellidor;
using testing_support::TempDir;
using testing_support::TestMachine;

namespace {

struct EnvCase {
    const char* name;
    std::vector<std::string> environment;
    uint8_t start_drive;      // OLD_DRIVE_NUM
    std::string search_root;  // the three bytes GET_COM_VAR fills ("" up to a zero)
    std::string command_directory;
};
void PrintTo(const EnvCase& c, std::ostream* out) { *out << c.name; }

class EnvironmentWalk : public ::testing::TestWithParam<EnvCase> {};

TEST_P(EnvironmentWalk, GivesTheSearchRoot) {
    const EnvCase& c = GetParam();
    pc::MachineConfig config = TestMachine::default_config();
    config.environment = c.environment;
    TestMachine t("", config);
    std::memset(S.SEARCH_ROOT, 0, sizeof S.SEARCH_ROOT);
    std::memset(S.COM_DIR, 0x5A, sizeof S.COM_DIR);
    S.OLD_DRIVE_NUM = c.start_drive;

    GET_COM_VAR();

    EXPECT_EQ(std::string(S.SEARCH_ROOT), c.search_root);
    EXPECT_EQ(S.SEARCH_ROOT[3], 0);
    EXPECT_EQ(std::string(S.COM_DIR), c.command_directory);
    EXPECT_EQ(S.ENV_SEGMENT, pc::mem::read16({pc::dos::get_psp(), 0x2C}));
    EXPECT_EQ(S.OLD_DRIVE_NUM, c.start_drive) << "nothing written past the buffers";
}

const std::string LONG(200, 'x');

INSTANTIATE_TEST_SUITE_P(
    Cases, EnvironmentWalk,
    ::testing::Values(
        EnvCase{"FirstStringSetsComspec", {"COMSPEC=C:\\COMMAND.COM"}, 2, "C:\\", "C:\\COMMAND.COM"},
        EnvCase{"ASubdirectoryOfD", {"PATH=C:\\DOS", "COMSPEC=D:\\DOS\\COMMAND.COM"}, 2, "D:\\", "D:\\DOS"},
        EnvCase{"NoComspecFromA", {"PATH=C:\\"}, 0, "A:\\", "A:\\"},
        EnvCase{"NoComspecFromB", {"PATH=C:\\"}, 1, "B:\\", "B:\\"},
        EnvCase{"NoComspecFromC", {"PATH=C:\\"}, 2, "C:\\", "C:\\"},
        EnvCase{"NoComspecFromD", {"PATH=C:\\"}, 3, "C:\\", "C:\\"},
        EnvCase{"NoComspecFromZ", {"PATH=C:\\"}, 25, "C:\\", "C:\\"},
        EnvCase{"AnEmptyEnvironment", {}, 0, "A:\\", "A:\\"},
        EnvCase{"AStringLongerThanTheTokenBufferBefore", {"X=" + LONG, "COMSPEC=E:\\CMD.COM"}, 2, "E:\\",
                "E:\\CMD.COM"},
        // Only a token's first bytes are kept: COMSPEC= deep in one is no token of its own.
        EnvCase{"ComspecDeepInALongTokenIsNone", {"X=" + LONG + "COMSPEC=E:\\CMD.COM"}, 2, "C:\\", "C:\\"},
        EnvCase{"ATokenAfterASpaceIsExaminedOnItsOwn", {"PROMPT=$P$G COMSPEC=E:\\X\\CMD.COM"}, 2, "E:\\", "E:\\X"},
        EnvCase{"AnEarlierComspecIsFoundFirst", {"COMSPEC=C:\\COMMAND.COM", "NOTE=see COMSPEC=E:\\X.COM"}, 2, "C:\\",
                "C:\\COMMAND.COM"},
        EnvCase{"TheNameIsUpperCase", {"comspec=E:\\X.COM"}, 2, "C:\\", "C:\\"},
        EnvCase{"ATokenShorterThanEightBytesNeverMatches", {"COMSPEC"}, 0, "A:\\", "A:\\"},
        EnvCase{"AnEmptyValue", {"COMSPEC="}, 2, "", ""},
        EnvCase{"AValueNamingNoDrive", {"COMSPEC=COMMAND.COM"}, 2, "COM", "COMMAND.COM"},
        // Cut to the 63 characters the command directory holds.
        EnvCase{"AValueLongerThan63", {"COMSPEC=F:" + LONG}, 2, "F:x", "F:" + std::string(61, 'x')},
        EnvCase{"ATokenLongerThanTheTokenBuffer", {"COMSPEC=G:\\" + LONG + "\\CMD.COM"}, 2, "G:\\",
                "G:\\" + std::string(60, 'x')}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(EnvironmentWalk, GetEnvSegmentReadsTheWordAt2ChOfThePsp) {
    TestMachine t;
    const uint16_t psp = pc::dos::get_psp();
    pc::mem::write8({psp, 0x2C}, 0x34);
    pc::mem::write8({psp, 0x2D}, 0x12);
    EXPECT_EQ(GET_ENV_SEGMENT(), 0x1234);
    EXPECT_EQ(S.ENV_SEGMENT, 0x1234);
}

// --env as a user gives it: the third search finds the system on D:.
TEST(EnvironmentWalk, TheLaunchersEnvironmentNamesTheThirdDrive) {
    TempDir dir;
    std::filesystem::create_directories(dir / "c");
    std::filesystem::create_directories(dir / "d" / "DOS");
    testing_support::write_bytes(dir / "d" / "IO.SYS", "io");
    testing_support::write_bytes(dir / "d" / "MSDOS.SYS", "msdos");
    testing_support::write_bytes(dir / "d" / "DOS" / "COMMAND.COM", "command");
    EXPECT_EQ(run_vellidor({"--drive-c", "c", "--drive-d", "d", "--env", "PATH=C:\\", "--env",
                            "COMSPEC=D:\\DOS\\COMMAND.COM", "--keys", "0 Enter y Enter"},
                           dir.path()),
              launcher::exit_input_ended);
    const std::string listing = run_command("mdir -a -b -i '" + (dir / "a.img").string() + "' ::").output;
    EXPECT_EQ(listing, "::/IO.SYS\n::/MSDOS.SYS\n::/COMMAND.COM\n");
}

}  // namespace
