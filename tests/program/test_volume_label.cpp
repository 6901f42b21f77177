// VOLUME_LABEL: the question after the system transfer, the line typed, the
// path built from it and the label DOS makes of it, read back as mlabel and
// fsck.fat read it.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "launcher/launcher.hpp"
#include "tests/support/test_machine.hpp"

using namespace vellidor;
using testing_support::quoted;
using testing_support::fsck_complaints;
using testing_support::run_command;
using testing_support::run_vellidor;
using testing_support::TempDir;
using testing_support::TestMachine;
namespace fs = std::filesystem;

namespace {


// The label as mlabel shows it, without the padding; "" for none.
std::string label_of(const fs::path& image) {
    const std::string shown = run_command("mlabel -s -i " + quoted(image) + " ::").output;
    const std::string prefix = " Volume label is ";
    if (shown.rfind(prefix, 0) != 0) {
        EXPECT_EQ(shown, " Volume has no label\n");
        return "";
    }
    std::string label = shown.substr(prefix.size(), shown.find('\n') - prefix.size());
    while (!label.empty() && label.back() == ' ') label.pop_back();
    return label;
}

struct LabelCase {
    const char* name;
    char drive;         // the diskette formatted: A: or B:
    const char* typed;  // keys at the label prompt
    const char* path;   // the path of the create call; nullptr: no call
    const char* label;  // what mlabel reads back; nullptr: no label
};
void PrintTo(const LabelCase& c, std::ostream* out) { *out << c.name; }

class Labels : public ::testing::TestWithParam<LabelCase> {};

TEST_P(Labels, TheLineBecomesTheLabelAsDosMakesIt) {
    const LabelCase& c = GetParam();
    TempDir images;
    pc::MachineConfig config = TestMachine::default_config();
    // Key 0 takes A: when it is 1.44 MB, B: when A: is 5 1/4.
    config.floppies[0] = {true, uint8_t(c.drive == 'A' ? 4 : 2), false, (images / "a.img").string()};
    config.floppies[1] = {true, 4, false, (images / "b.img").string()};
    TestMachine t(std::string("0 Enter n ") + c.typed, config, TestMachine::Tracing::on);
    ASSERT_EQ(t.run_program(), launcher::exit_input_ended);
    ASSERT_EQ(t.text_at(26, 9, 14), "Format Another") << "no message for a label DOS refused";

    const std::vector<std::string> trace = t.trace_lines();
    auto create = std::find_if(trace.begin(), trace.end(), [](const std::string& l) { return l.rfind("21/3C", 0) == 0; });
    const fs::path image = images / (c.drive == 'A' ? "a.img" : "b.img");
    if (!c.path) {
        EXPECT_EQ(create, trace.end()) << "no DOS call for an empty line";
    } else {
        ASSERT_NE(create, trace.end());
        EXPECT_EQ(create->substr(0, create->find(" -> ")), std::string("21/3C CX=0008 DS:DX=\"") + c.path + "\"");
        if (c.label) {
            // The handle is closed at once, after DOS's own diskette accesses for the create.
            auto next = std::find_if(create + 1, trace.end(), [](const std::string& l) { return l.rfind("  ", 0) != 0; });
            ASSERT_NE(next, trace.end());
            EXPECT_EQ(*next, "21/3E BX=0005 -> AX=0000 CF=0");
        }
    }
    EXPECT_EQ(label_of(image), c.label ? c.label : "");
    EXPECT_EQ(fsck_complaints(image), std::vector<std::string>{});
    EXPECT_EQ(S.ATTRIBUTE, S.STATUS_ATTR) << "ATTRIBUTE put back";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Labels,
    ::testing::Values(
        LabelCase{"EnterAtOnce", 'A', "Enter", nullptr, nullptr},
        LabelCase{"Work", 'A', "\"WORK\" Enter", "A:\\WORK", "WORK"},
        LabelCase{"BackupDisk1OnB", 'B', "\"BACKUPDISK1\" Enter", "B:\\BACKUPDI.SK1", "BACKUPDISK1"},
        LabelCase{"ExactlyEightCharacters", 'A', "\"ABCDEFGH\" Enter", "A:\\ABCDEFGH", "ABCDEFGH"},
        LabelCase{"NineCharacters", 'A', "\"ABCDEFGHI\" Enter", "A:\\ABCDEFGH.I", "ABCDEFGHI"},
        LabelCase{"BackspacesTakeCharactersBack", 'A', "\"ABCD\" Backspace Backspace Enter", "A:\\AB", "AB"},
        LabelCase{"EscEndsTheLineAsEnterDoes", 'A', "\"WO\" Esc", "A:\\WO", "WO"},
        LabelCase{"AnExtendedKeyOnTheEmptyLine", 'A', "Down", nullptr, nullptr},
        LabelCase{"ATwelfthCharacterIsNotTaken", 'A', "\"ABCDEFGHIJKL\" Enter", "A:\\ABCDEFGH.IJK", "ABCDEFGHIJK"},
        LabelCase{"LowerCaseGoesToDosAsTyped", 'A', "\"work\" Enter", "A:\\work", "WORK"},
        LabelCase{"ASpaceInsideIsKept", 'A', "\"MY DISK\" Enter", "A:\\MY DISK", "MY DISK"},
        LabelCase{"ACharacterDosRefusesLeavesNoLabel", 'A', "\"A*B\" Enter", "A:\\A*B", nullptr},
        LabelCase{"TwoDotsLeaveNoLabel", 'A', "\"AB.CD.EF\" Enter", "A:\\AB.CD.EF", nullptr},
        // A backslash or a slash makes a path of a directory that is not
        // there: DOS refuses it, as any other character it refuses.
        LabelCase{"ABackslashLeavesNoLabel", 'A', "\"A\\B\" Enter", "A:\\A\\B", nullptr},
        LabelCase{"ASlashLeavesNoLabel", 'A', "\"A/B\" Enter", "A:\\A/B", nullptr}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(LabelPrompt, StandsOnRow26AndEchoesFromColumn54InTheOptionColour) {
    TestMachine t("0 Enter n \"WORK\"");
    ASSERT_EQ(t.run_program(), launcher::exit_input_ended);
    EXPECT_EQ(t.text_at(26, 17, 41), "Enter Volume Label ( 11 Characters ) WORK");
    EXPECT_EQ(t.colours_at(26, 17, 5), "FFFFF");
    EXPECT_EQ(t.colours_at(26, 54, 4), "FFFF");
    EXPECT_EQ(t.machine().vga().bell_count(), 0u);
    TestMachine twelve("0 Enter n \"ABCDEFGHIJKL\"");
    ASSERT_EQ(twelve.run_program(), launcher::exit_input_ended);
    EXPECT_EQ(twelve.machine().vga().bell_count(), 1u) << "the bell for the twelfth";
    EXPECT_EQ(twelve.text_at(26, 54, 12), "ABCDEFGHIJK ");
}

// Each diskette of a run gets its own label: every handle is closed.
TEST(LabelPrompt, ManyDiskettesInOneRunGetEachTheirLabel) {
    TempDir dir;
    std::string keys = "0";
    const char* const names[] = {"ONE", "TWO", "THREE", "FOUR", "FIVE", "SIX", "SEVEN", "EIGHT", "NINE", "TEN",
                                 "ELEVEN", "TWELVE", "THIRTEEN", "FOURTEEN", "FIFTEEN", "SIXTEEN"};
    for (int i = 0; i < 16; ++i) {
        if (i > 0) keys += " y {insert A d" + std::to_string(i) + ".img}";
        keys += std::string(" Enter n \"") + names[i] + "\" Enter";
    }
    keys += " Esc Esc";
    ASSERT_EQ(run_vellidor({"--drive-a", "1.44m:d0.img", "--keys", keys}, dir.path()), 0);
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(label_of(dir / ("d" + std::to_string(i) + ".img")), names[i]);
}

}  // namespace
