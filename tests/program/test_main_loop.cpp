// VELLIDOR's main control loop: the selection prompt and its keys, the exit
// that restores the start video state, the rebuild after Alt+C, the settings
// path and start directory, "Format Another", and the string helpers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "platform/services.hpp"
#include "tests/support/test_machine.hpp"

using namespace vellidor;
using testing_support::TempDir;
using testing_support::TestMachine;

namespace {

constexpr auto traced = TestMachine::Tracing::on;

size_t count(const std::vector<std::string>& lines, const std::string& prefix) {
    return size_t(std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.rfind(prefix, 0) == 0; }));
}

// The framebuffer at the selection prompt after `keys`.
std::vector<uint8_t> screen_at_prompt(const std::string& keys) {
    TestMachine t(keys);
    EXPECT_EQ(t.run_program(), 3);
    return t.machine().vga().framebuffer();
}

TEST(SelectionPrompt, AnyKeyButZeroToFiveAndAltCEndsTheProgram) {
    for (const char* key : {"Enter", "Esc", "a", "Z", "6", "9", "Space", "Tab", "Ctrl+A", "/"}) {
        TestMachine t(key, TestMachine::default_config(), traced);
        EXPECT_EQ(t.run_program(), 0) << key;
        EXPECT_EQ(t.machine().vga().mode(), 0x03) << key;
        EXPECT_EQ(t.machine().vga().overscan(), 0) << key;
        const std::vector<std::string> trace = t.trace_lines();
        ASSERT_FALSE(trace.empty());
        EXPECT_EQ(trace.back(), "21/4C AL=00 -> -") << key;
        EXPECT_EQ(count(trace, "10/02 BH=00 DH=1A DL=10"), 2u) << key << ": prompt written, then erased";
    }
}

TEST(SelectionPrompt, ExitRestoresBorderDacEntry0PaletteModeAndPageInOrder) {
    TestMachine t("Esc", TestMachine::default_config(), traced);
    pc::bios::set_dac_register(0, 1, 2, 3);
    ASSERT_EQ(t.run_program(), 0);
    std::vector<std::string> trace = t.trace_lines();
    trace.erase(trace.begin(), trace.end() - 6);
    const std::vector<std::string> expected = {
        "10/10 AL=01 BH=00 -> -",
        "10/10 AL=10 BX=0000 DH=01 CH=02 CL=03 -> -",
        "10/10 AL=00 BL=00 BH=00 -> -",
        "10/00 AL=03 -> -",
        "10/05 AL=00 -> -",
        "21/4C AL=00 -> -",
    };
    EXPECT_EQ(trace, expected);
}

TEST(SelectionPrompt, TheStartModeAndPageComeBackAtExit) {
    struct { uint8_t mode, page; } starts[] = {{0x00, 3}, {0x03, 2}, {0x01, 0}};
    for (auto start : starts) {
        TestMachine t("Enter");
        pc::bios::set_video_mode(start.mode);
        pc::bios::select_display_page(start.page);
        ASSERT_EQ(t.run_program(), 0);
        EXPECT_EQ(t.machine().vga().mode(), start.mode);
        EXPECT_EQ(t.machine().vga().active_page(), start.page);
    }
}

TEST(SelectionPrompt, FunctionAndCursorKeysOnlyWriteThePromptAgain) {
    const std::string keys = "F1 Up Down Left Right Alt+D";
    TestMachine t(keys, TestMachine::default_config(), traced);
    ASSERT_EQ(t.run_program(), 3);
    const std::vector<std::string> trace = t.trace_lines();
    auto first_read = std::find_if(trace.begin(), trace.end(), [](const std::string& l) { return l.rfind("21/07", 0) == 0; });
    for (auto line = first_read; line != trace.end(); ++line)
        EXPECT_TRUE(line->rfind("21/07", 0) == 0 || line->rfind("10/02 BH=00 DH=1A ", 0) == 0 ||
                    line->rfind("10/09 ", 0) == 0)
            << *line;
    EXPECT_EQ(count(trace, "10/02 BH=00 DH=1A DL=10"), 7u) << "the prompt, then once after each key";
    EXPECT_EQ(t.machine().vga().framebuffer(), screen_at_prompt(""));
}

TEST(SelectionPrompt, AltCRebuildsTheWholeScreenAndAsksForTheDrivesAgain) {
    TestMachine t("Alt+C Esc", TestMachine::default_config(), traced);
    ASSERT_EQ(t.run_program(), 3);
    const std::vector<std::string> trace = t.trace_lines();
    EXPECT_EQ(count(trace, "21/19"), 2u);
    EXPECT_EQ(count(trace, "21/47"), 2u);
    EXPECT_EQ(count(trace, "13/08 DL=00"), 2u);
    EXPECT_EQ(count(trace, "10/06"), 3u) << "main screen, editor, main screen";
    EXPECT_EQ(count(trace, "10/0C AL=0B"), 2u * 11328u + 8u * 16u)
        << "the dot pattern drawn again (and the editor's colour-11 cell)";
    EXPECT_EQ(count(trace, "10/00 AL=12"), 1u) << "the editor changed nothing: no second mode set";
    EXPECT_EQ(S.INIT_DONE, 1);
    EXPECT_EQ(t.machine().vga().framebuffer(), screen_at_prompt(""));
}

struct StartCase {
    const char* name;
    char drive;
    std::string directory;  // DOS path below the root
    std::string start_dir, ini_file;
};
void PrintTo(const StartCase& c, std::ostream* out) { *out << c.name; }

const std::string DEEP = "ABCDEFGH\\ABCDEFGH\\ABCDEFGH\\ABCDEFGH\\ABCDEFGH\\ABCDEFGH\\ABCDEFG.H";  // 63

class StartDirectory : public ::testing::TestWithParam<StartCase> {};

TEST_P(StartDirectory, GivesTheStartDirectoryAndTheSettingsPath) {
    const StartCase& c = GetParam();
    TempDir host;
    std::string host_path = c.directory;
    std::replace(host_path.begin(), host_path.end(), '\\', '/');
    std::filesystem::create_directories(host.path() / host_path);
    pc::MachineConfig config = TestMachine::default_config();
    config.host_directories[size_t(c.drive - 'A')] = host.path().string();
    config.start_drive = c.drive;
    config.start_directory = c.directory;
    TestMachine t("Esc", config);
    ASSERT_EQ(t.run_program(), 0);

    EXPECT_EQ(S.OLD_DRIVE_NUM, c.drive - 'A');
    EXPECT_EQ(std::string(S.START_DIR), c.start_dir);
    EXPECT_EQ(std::string(S.INI_FILE), c.ini_file);
}

INSTANTIATE_TEST_SUITE_P(
    Starts, StartDirectory,
    ::testing::Values(StartCase{"Root", 'C', "", "C:\\", "C:\\VELLIDOR.INI"},
                      StartCase{"Subdirectory", 'C', "WORK", "C:\\WORK", "C:\\WORK\\VELLIDOR.INI"},
                      StartCase{"TwoDeep", 'C', "WORK\\DISKS", "C:\\WORK\\DISKS", "C:\\WORK\\DISKS\\VELLIDOR.INI"},
                      StartCase{"OtherDrive", 'D', "", "D:\\", "D:\\VELLIDOR.INI"},
                      // The longest directory DOS keeps fills both buffers to their last byte.
                      StartCase{"SixtyThreeCharacters", 'C', DEEP, "C:\\" + DEEP, "C:\\" + DEEP + "\\VELLIDOR.INI"}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(StartDirectory, BuffersHoldTheLongestPaths) {
    EXPECT_EQ(DEEP.size(), 63u);
    EXPECT_EQ(sizeof S.START_DIR, 3 + DEEP.size() + 1);
    EXPECT_EQ(sizeof S.INI_FILE, 3 + DEEP.size() + 1 + 12 + 1);
}

TEST(FormatAnother, AnyKeyButEscFormatsAnotherOfTheSameSelection) {
    TempDir host;
    std::filesystem::create_directories(host / "WORK");
    pc::MachineConfig config = TestMachine::default_config();
    config.host_directories[2] = host.path().string();
    config.start_directory = "WORK";
    config.floppies[0].image = (host / "a.img").string();
    // The selection, a key at the mount prompt, no system transfer, no
    // label, 'n' to "Format Another", and the same for the next diskette.
    TestMachine t("0 Enter n Enter n Enter n Enter", config, traced);
    ASSERT_EQ(t.run_program(), 3);  // at the second "Format Another"

    const std::vector<std::string> trace = t.trace_lines();
    EXPECT_EQ(count(trace, "21/3B DS:DX=\"C:\\WORK\" -> AX=0000 CF=0"), 2u) << "back to the start directory each time";
    EXPECT_EQ(count(trace, "15/86"), 2u) << "a pause after each result message";
    EXPECT_EQ(count(trace, "21/07"), 6u) << "no selection prompt between the diskettes";
    EXPECT_EQ(count(trace, "13/05"), 2u * 160u) << "two whole formats";
    // Columns 4 and 76 are the lines of the bottom box.
    EXPECT_EQ(t.text_at(26, 5, 71),
              std::string(4, ' ') + "Format Another 3 1/2 HD Diskette In Drive A: ? - ESC To Reselect" + "   ");
    EXPECT_EQ(t.text_at(19, 60, 3), "   ") << "the drive code is erased";
    EXPECT_EQ(t.text_at(14, 26, 3), "   ");
    EXPECT_EQ(t.pixel(251, 225), 0x03) << "the bar background is painted again";
}

TEST(FormatAnother, EscGoesBackToTheSelectionPrompt) {
    TestMachine t("0 Esc");
    ASSERT_EQ(t.run_program(), 3);
    EXPECT_EQ(t.text_at(26, 16, 50), "Enter Diskette Type  ( 0-5 ) - ESC or ENTER To End");
    EXPECT_EQ(t.text_at(26, 9, 7), "       ");
    TestMachine then_exit("0 Esc Esc");
    EXPECT_EQ(then_exit.run_program(), 0);
}

// --- an extended key is one key at every single-key prompt ---

// DOS gives an extended key as 00h and then its scan code. Each of these
// keys has a scan code that would answer the next prompt if it were left
// with DOS: Shift+F6 59h "Y", Alt+2 79h "y", Alt+F7 6Eh "n", Alt+C 2Eh and
// F1 3Bh a key other than Esc. Each run ends at the prompt given, with the
// diskette formatted as often as given: the key was one key there, and the
// next prompt waits for its own.
struct ExtendedKeyCase {
    const char* name;
    const char* keys;
    bool files_on_diskette;
    bool bad_track;
    const char* waits_at;  // row 26 at the end
    size_t formats;
};
void PrintTo(const ExtendedKeyCase& c, std::ostream* out) { *out << c.name; }

constexpr const char* MOUNT = "Mount 3 1/2 HD Diskette In Drive A: - ESC To Reselect";
constexpr const char* QUESTION = "Diskette Contains Data - Continue ? ( Y or N )";
constexpr const char* TRANSFER = "Do You Want To Transfer System Files  ( Y or N )";
constexpr const char* ANOTHER = "Format Another 3 1/2 HD Diskette In Drive A: ? - ESC To Reselect";

class ExtendedKeys : public ::testing::TestWithParam<ExtendedKeyCase> {};

TEST_P(ExtendedKeys, AreOneKeyAndLeaveNothingForTheNextPrompt) {
    const ExtendedKeyCase& c = GetParam();
    TempDir dir;
    const std::filesystem::path image = dir / "a.img";
    if (c.files_on_diskette) {
        testing_support::write_bytes(dir / "f.txt", "the user's file");
        ASSERT_EQ(testing_support::run_command("mformat -C -f 1440 -i " + image.string() + " :: && mcopy -i " +
                                               image.string() + " " + (dir / "f.txt").string() + " ::")
                      .status,
                  0);
    }
    const std::string before = testing_support::read_bytes(image);
    pc::MachineConfig config = TestMachine::default_config();
    config.floppies[0].image = image.string();
    config.trace_file = (dir / "trace.txt").string();
    if (c.bad_track) config.floppies[0].bad_tracks = {{5, 0, 0}};
    std::vector<std::string> rows;
    {
        testing_support::TestMachine t(c.keys, config);
        ASSERT_EQ(t.run_program(), 3);
        rows = t.host().row26();
    }
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(rows.back(), c.waits_at);
    std::vector<std::string> trace;
    {
        std::ifstream in(dir / "trace.txt");
        for (std::string line; std::getline(in, line);) trace.push_back(line);
    }
    // A format is 160 calls; head 0 of cylinder 5 that never formats takes
    // three, and head 1 is skipped.
    EXPECT_EQ(count(trace, "13/05"), (c.bad_track ? 161 : 160) * c.formats);
    if (c.formats == 0) {
        EXPECT_EQ(testing_support::read_bytes(image), before) << "the user's files are still there";
    }
    EXPECT_EQ(count(trace, "21/4E"), 0u) << "no system transfer";
}

INSTANTIATE_TEST_SUITE_P(
    Prompts, ExtendedKeys,
    ::testing::Values(
        ExtendedKeyCase{"ShiftF6AtTheMountPrompt", "0 Shift+F6", true, false, QUESTION, 0},
        ExtendedKeyCase{"Alt2AtTheMountPrompt", "0 Alt+2", true, false, QUESTION, 0},
        ExtendedKeyCase{"ShiftF6AtTheDataQuestion", "0 Enter Shift+F6", true, false, QUESTION, 0},
        ExtendedKeyCase{"AltF7AtTheDataQuestion", "0 Enter Alt+F7", true, false, QUESTION, 0},
        ExtendedKeyCase{"ShiftF6AfterBadSectors", "0 Enter Shift+F6", false, true, TRANSFER, 1},
        ExtendedKeyCase{"Alt2AtTheTransferQuestion", "0 Enter Alt+2 Enter", false, false, ANOTHER, 1},
        ExtendedKeyCase{"AltCAtFormatAnother", "0 Enter n Enter Alt+C", false, false, MOUNT, 1},
        ExtendedKeyCase{"F1AtFormatAnother", "0 Enter n Enter F1", false, false, MOUNT, 1}),
    [](const auto& p) { return std::string(p.param.name); });

class StringHelpers : public ::testing::Test {
protected:
    void SetUp() override { std::memset(buffer, 0xEE, sizeof buffer); }
    uint8_t buffer[12];
};

TEST_F(StringHelpers, StrCopyStopsAfterTheZero) {
    const uint8_t source[] = "ABC\0XYZ";
    S.STRING_TO = &buffer[9];
    STR_COPY(source, &buffer[1]);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(&buffer[1])), "ABC");
    EXPECT_EQ(buffer[0], 0xEE);
    EXPECT_EQ(buffer[5], 0xEE);
}

TEST_F(StringHelpers, StrCopyStopsAfterTheByteAtTheBoundWithoutATerminator) {
    const uint8_t source[] = "ABCDEFGH";
    S.STRING_TO = &buffer[4];
    STR_COPY(source, &buffer[1]);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(&buffer[1]), 4), "ABCD");
    EXPECT_EQ(buffer[5], 0xEE);
    S.STRING_TO = &buffer[7];
    STR_COPY(source, &buffer[7]);
    EXPECT_EQ(buffer[7], 'A');
    EXPECT_EQ(buffer[8], 0xEE) << "a bound at the start copies one byte";
}

TEST_F(StringHelpers, StrNullClearsThroughTheBoundAndOneMore) {
    S.STRING_TO = &buffer[5];
    STR_NULL(&buffer[2]);
    const uint8_t expected[12] = {0xEE, 0xEE, 0, 0, 0, 0, 0, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE};
    EXPECT_EQ(std::memcmp(buffer, expected, sizeof buffer), 0);
}

}  // namespace
