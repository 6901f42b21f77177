// VELLIDOR.INI byte for byte: the 128-byte record in file order, loaded once
// at start-up and written by the colour editor; short, long, empty, read-only
// and hostile files.
#include <gtest/gtest.h>

#include <algorithm>

#include "main/program.hpp"
#include "platform/services.hpp"
#include "tests/support/colour_scheme.hpp"
#include "tests/support/test_machine.hpp"

using testing_support::ProgramRuns;
using testing_support::read_bytes;
using testing_support::SmallTmpfs;
using testing_support::TestMachine;
using testing_support::write_bytes;
using testing_support::SCHEME_DEFAULTS;
using testing_support::scheme_in_memory;
using vellidor::S;
namespace fs = std::filesystem;

namespace {

// Background 1 with the default foregrounds.
const std::string BACKGROUND_1("\x10\x1C\x1F\x0C\x0B\x1E\x1E\x1B\x1F\x03\x0F\x0C\x1E\x1E\x1F\x1F\x1E\x1D\x1E\x1F\x13", 21);

std::string with_zero_tail(const std::string& scheme) { return scheme + std::string(107, '\0'); }

std::vector<std::string> file_calls(const std::vector<std::string>& trace) {
    std::vector<std::string> calls;
    for (const std::string& line : trace)
        if (line.rfind("21/3", 0) == 0 || line.rfind("21/40", 0) == 0)
            if (line.rfind("21/3B", 0) != 0) calls.push_back(line);
    return calls;
}

class SettingsFile : public ::testing::Test {
protected:
    ProgramRuns runs;
    fs::path ini() const { return runs.c("VELLIDOR.INI"); }
};

TEST_F(SettingsFile, MissingFileIsCreatedAs128BytesOfDefaultsAndZeros) {
    EXPECT_EQ(runs.run("Alt+C Enter Esc Esc", true), 0);
    EXPECT_EQ(read_bytes(ini()), with_zero_tail(SCHEME_DEFAULTS));
    EXPECT_EQ(file_calls(runs.trace()), (std::vector<std::string>{
                  "21/3D AL=90 DS:DX=\"C:\\VELLIDOR.INI\" -> AX=0002 CF=1",
                  "21/3D AL=91 DS:DX=\"C:\\VELLIDOR.INI\" -> AX=0002 CF=1",
                  "21/3C CX=0000 DS:DX=\"C:\\VELLIDOR.INI\" -> AX=0005 CF=0",
                  "21/40 BX=0005 CX=0080 -> AX=0080 CF=0",
                  "21/3E BX=0005 -> AX=0000 CF=0",
              }));
}

TEST_F(SettingsFile, BackgroundOneWithDefaultForegroundsIsStoredExactly) {
    runs.run("Alt+C 1 Enter Esc Esc");
    EXPECT_EQ(read_bytes(ini()), with_zero_tail(BACKGROUND_1));
}

TEST_F(SettingsFile, LoadTakesEachOffsetIntoItsSchemeByte) {
    std::string bytes(128, '\0');
    for (int i = 0; i < 128; ++i) bytes[size_t(i)] = char(0x40 + i);
    write_bytes(ini(), bytes);
    runs.run("");
    EXPECT_EQ(S.BACK_ATTR, 0x40);
    EXPECT_EQ(S.BOX_1_ATTR, 0x43);
    EXPECT_EQ(S.PIXEL_ATTR, 0x44);
    EXPECT_EQ(S.PERC_BACK_ATTR, 0x49);
    EXPECT_EQ(S.BOX_2_ATTR, 0x4B);
    EXPECT_EQ(S.DRV_CODE_ATTR, 0x4E);
    EXPECT_EQ(S.RESERVED_ATTR, 0x54);
    EXPECT_EQ(scheme_in_memory(), bytes.substr(0, 21));
    EXPECT_EQ(S.BORDER_ATTR, 0x07) << "not in the file";
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(S.COLOR_REC), sizeof S.COLOR_REC), bytes);
}

TEST_F(SettingsFile, LongerFileHasOnly128BytesReadAndItsTailUntouched) {
    std::string bytes = BACKGROUND_1;
    for (int i = 21; i < 128; ++i) bytes += char(i * 7);
    bytes += std::string(172, '\xEE');
    write_bytes(ini(), bytes);
    EXPECT_EQ(runs.run("Alt+C 2 Enter Esc Esc", true), 0);
    const std::string saved = read_bytes(ini());
    ASSERT_EQ(saved.size(), 300u);
    EXPECT_EQ(saved.substr(21), bytes.substr(21)) << "reserved bytes written back, bytes past 127 never touched";
    EXPECT_EQ(saved.substr(0, 3), "\x20\x2C\x2F");
    const auto calls = file_calls(runs.trace());
    EXPECT_EQ(std::count_if(calls.begin(), calls.end(), [](const std::string& l) { return l.rfind("21/3F", 0) == 0; }), 1);
    EXPECT_EQ(calls.at(1), "21/3F BX=0005 CX=0080 -> AX=0080 CF=0");
}

// A file shorter than the record gives the scheme bytes it has, the
// defaults for the rest (not black on black), and zeros in the record past
// its end; the next save writes a whole record over it.
TEST_F(SettingsFile, FileShorterThanTheRecordGivesItsBytesAndTheDefaultsForTheRest) {
    for (const size_t size : {0, 1, 5, 20, 21, 50, 127}) {
        SCOPED_TRACE(testing::Message() << size << " bytes");
        std::string bytes = BACKGROUND_1 + std::string(107, '\x55');
        bytes.resize(size);
        write_bytes(ini(), bytes);
        EXPECT_EQ(runs.run(""), 3);  // at the selection prompt
        const size_t held = std::min<size_t>(size, 21);
        EXPECT_EQ(scheme_in_memory(), BACKGROUND_1.substr(0, held) + SCHEME_DEFAULTS.substr(held));
        const std::string record = bytes + std::string(128 - size, '\0');
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(S.COLOR_REC), sizeof S.COLOR_REC), record);
        const auto& pixels = runs.last().machine().vga().framebuffer();
        EXPECT_GT(std::count(pixels.begin(), pixels.end(), uint8_t(0x0E)), 1000) << "yellow text is drawn";
        EXPECT_EQ(read_bytes(ini()), bytes) << "loading changes nothing";
        EXPECT_EQ(runs.run("Alt+C Alt+D Esc Esc"), 0);
        EXPECT_EQ(read_bytes(ini()), SCHEME_DEFAULTS + record.substr(21));
    }
}

// On a full disk a save leaves the whole record or the file as it was, never
// a short file (which used to give black on black at every later start).
TEST(SettingsFileOnAFullDisk, SaveLeavesTheWholeRecordOrTheFileAsItWas) {
    testing_support::TempDir dir;
    SmallTmpfs disk(dir / "small");
    if (!disk.mounted()) GTEST_SKIP() << "no tmpfs to fill: mounting one needs root";
    ProgramRuns runs;
    pc::MachineConfig config = TestMachine::default_config();
    config.host_directories[2] = (dir / "small").string();
    const fs::path ini = dir / "small" / "VELLIDOR.INI";
    const std::string edit = "Alt+C 2 Enter Esc Esc";
    const std::string BACKGROUND_2 = "\x20\x2C\x2F" + BACKGROUND_1.substr(3, 2) + "\x2E\x2E\x2B\x2F" +
                                     BACKGROUND_1.substr(9, 3) + "\x2E\x2E\x2F\x2F\x2E\x2D\x2E\x2F\x23";

    // A whole record takes the new one in its own place.
    write_bytes(ini, with_zero_tail(BACKGROUND_1) + "tail");
    disk.fill();
    EXPECT_EQ(runs.run(edit, false, config), 0);
    EXPECT_EQ(read_bytes(ini), with_zero_tail(BACKGROUND_2) + "tail");

    // No file: the one made for the save does not get its record and goes.
    fs::remove(ini);
    disk.fill();
    EXPECT_EQ(runs.run(edit, false, config), 0);
    EXPECT_FALSE(fs::exists(ini));
    EXPECT_EQ(S.BACK_ATTR, 0x20) << "the edited colours stay in use";

    // An empty file stays as it was, and gives the defaults.
    write_bytes(ini, "");
    EXPECT_EQ(runs.run(edit, false, config), 0);
    EXPECT_EQ(read_bytes(ini), "");
    EXPECT_EQ(runs.run("", false, config), 3);
    EXPECT_EQ(scheme_in_memory(), SCHEME_DEFAULTS);
}

TEST_F(SettingsFile, ReadOnlyFileLeavesTheSaveSilentAndTheEditKept) {
    write_bytes(ini(), with_zero_tail(BACKGROUND_1));
    fs::permissions(ini(), fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    EXPECT_EQ(runs.run("Alt+C 2 Enter Esc", true), 3);
    EXPECT_EQ(read_bytes(ini()), with_zero_tail(BACKGROUND_1));
    EXPECT_EQ(S.BACK_ATTR, 0x20) << "the edited scheme is drawn with";
    const pc::Rgb6 back = runs.last().machine().vga().dac(0);
    EXPECT_EQ(back, (pc::Rgb6{0x00, 0x2A, 0x00}));
    const auto calls = file_calls(runs.trace());
    ASSERT_EQ(calls.size(), 5u);
    EXPECT_EQ(calls[3], "21/3D AL=91 DS:DX=\"C:\\VELLIDOR.INI\" -> AX=0005 CF=1");
    EXPECT_EQ(calls[4], "21/3C CX=0000 DS:DX=\"C:\\VELLIDOR.INI\" -> AX=0005 CF=1");
}

TEST_F(SettingsFile, SettingsPathThatCannotBeBuiltLeavesTheDefaults) {
    // A settings file stands in the current directory, but the path was
    // never built (a current drive outside A: to Z:): nothing finds it.
    write_bytes(ini(), with_zero_tail(BACKGROUND_1));
    TestMachine t("", [&] {
        pc::MachineConfig config = TestMachine::default_config();
        config.host_directories[2] = runs.drive_c().path().string();
        return config;
    }());
    ASSERT_EQ(S.INI_FILE[0], 0);
    vellidor::GET_CUSTOM_COLORS();
    EXPECT_EQ(scheme_in_memory(), SCHEME_DEFAULTS);
    S.BACK_ATTR = 0x30;
    vellidor::SAVE_CUSTOM_COLORS();
    EXPECT_EQ(read_bytes(ini()), with_zero_tail(BACKGROUND_1));
    EXPECT_EQ(std::distance(fs::directory_iterator(runs.drive_c().path()), fs::directory_iterator{}), 1);
}

TEST_F(SettingsFile, StartDirectoryHoldsTheFile) {
    fs::create_directory(runs.c("WORK"));
    write_bytes(ini(), with_zero_tail(BACKGROUND_1));
    pc::MachineConfig config = TestMachine::default_config();
    config.start_directory = "WORK";
    runs.run("Alt+C Alt+D Esc", false, config);
    EXPECT_EQ(std::string(S.INI_FILE), "C:\\WORK\\VELLIDOR.INI");
    EXPECT_EQ(read_bytes(runs.c("WORK") / "VELLIDOR.INI"), with_zero_tail(SCHEME_DEFAULTS));
    EXPECT_EQ(read_bytes(ini()), with_zero_tail(BACKGROUND_1)) << "the root's file is not this run's";
}

// Any bytes at all become the scheme. Two files for each value v: every
// scheme byte v, and byte k = 37v + 59k (mod 256); each of them puts every
// value in every offset. The first kind opens the editor, accepts two values
// as they stand (a background of 9 to 15 among them), leaves and ends; the
// second leaves at once and must find the scheme exactly as loaded.
TEST_F(SettingsFile, HostileFilesNeitherCrashNorChangeWhenLeftAtOnce) {
    for (int pattern = 0; pattern < 2; ++pattern)
        for (int v = 0; v < 256; ++v) {
            std::string bytes(128, '\0');
            for (int k = 0; k < 128; ++k) bytes[size_t(k)] = char(pattern == 0 ? v : 37 * v + 59 * k);
            SCOPED_TRACE(testing::Message() << "pattern " << pattern << " value " << v);
            write_bytes(ini(), bytes);
            if (pattern == 0) {
                ASSERT_EQ(runs.run("Alt+C Enter Enter Esc Esc"), 0);
            } else {
                ASSERT_EQ(runs.run("Alt+C Esc Esc"), 0);
                ASSERT_EQ(scheme_in_memory(), bytes.substr(0, 21));
                ASSERT_EQ(read_bytes(ini()), bytes) << "and nothing saved";
            }
            ASSERT_EQ(runs.last().machine().vga().mode(), 0x03);
        }
}

// Where the screen is drawn, from the calls themselves: every pixel and
// every cursor position inside the 640 x 480, 80 x 30 screen.
TEST_F(SettingsFile, HostileFilesDrawOnlyWithinTheScreen) {
    for (const char fill : {'\x00', '\x0F', '\x80', '\x8F', '\xF0', '\xFF'}) {
        SCOPED_TRACE(testing::Message() << "every byte " << int(uint8_t(fill)));
        write_bytes(ini(), std::string(128, fill));
        ASSERT_EQ(runs.run("Alt+C Enter Enter Esc Esc", true), 0);
        int pixels = 0, cursors = 0;
        for (const std::string& line : runs.trace()) {
            unsigned x = 0, y = 0, row = 0, column = 0;
            if (std::sscanf(line.c_str(), "10/0C AL=%*x BH=%*x CX=%x DX=%x", &x, &y) == 2) {
                ++pixels;
                ASSERT_LT(x, 640u) << line;
                ASSERT_LT(y, 480u) << line;
            }
            if (std::sscanf(line.c_str(), "10/02 BH=%*x DH=%x DL=%x", &row, &column) == 2) {
                ++cursors;
                ASSERT_LT(row, 30u) << line;
                ASSERT_LT(column, 80u) << line;
            }
        }
        EXPECT_GT(pixels, 2 * 11328) << "two dot patterns at least";
        EXPECT_GT(cursors, 1000);
    }
}

}  // namespace
