// FORMINC's six selections: geometry, the drive each one takes and the
// messages of the diskette cycle.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "tests/support/test_machine.hpp"

using namespace vellidor;
using testing_support::TempDir;
using testing_support::TestMachine;

namespace {

struct GeometryCase {
    char key;
    uint8_t sectors, end_track, fmt_type, gap;
};

TEST(Selection, EachKeySetsItsGeometryAndStartsAtCylinder0) {
    const GeometryCase cases[] = {{'0', 18, 79, 4, 0x6C}, {'1', 15, 79, 3, 0x54}, {'2', 9, 79, 4, 0x6C},
                                  {'3', 9, 39, 2, 0x50},  {'4', 9, 79, 4, 0x6C},  {'5', 9, 39, 2, 0x50}};
    for (const GeometryCase& c : cases) {
        TestMachine t;
        S.CUR_TRACK = 33;
        APPLY_SELECTION(uint8_t(c.key));
        EXPECT_EQ(S.X, c.key - '0');
        EXPECT_EQ(S.CUR_SECT, c.sectors) << c.key;
        EXPECT_EQ(S.END_TRACK, c.end_track) << c.key;
        EXPECT_EQ(S.FMT_TYPE, c.fmt_type) << c.key;
        EXPECT_EQ(S.GAP, c.gap) << c.key;
        EXPECT_EQ(S.CUR_TRACK, 0) << c.key;
    }
}

TEST(Selection, Selection720KUsesGap6ChOnPurpose) {
    TestMachine t;
    for (char key : {'2', '4'}) {
        APPLY_SELECTION(uint8_t(key));
        EXPECT_EQ(S.GAP, 0x6C) << "the 1.44 MB gap, not 50h";
    }
}

TEST(Selection, Selection5UsesDasdType2OnPurpose) {
    TestMachine t;
    APPLY_SELECTION('5');
    EXPECT_EQ(S.FMT_TYPE, 2) << "as selection 3, not 1";
}

TEST(Selection, DriveType0CountsAsFiveAndAQuarterOnPurpose) {
    TestMachine t;
    S.PRIM_DRIVE = 0;
    S.SEC_DRIVE = 0;
    for (char key : {'1', '3', '5'}) {
        S.CUR_DISK = 1;
        APPLY_SELECTION(uint8_t(key));
        EXPECT_EQ(S.CUR_DISK, 0) << key;
        EXPECT_EQ(S.FRM_ERR, 0) << key;
    }
}

TEST(Selection, MessagesHaveTheLengthsTheirBlanksAreSizedTo) {
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(std::strlen(MOUNT_MSG[i]), 53u) << i;
        EXPECT_EQ(std::strlen(DOING_MSG[i]), 40u) << i;
        EXPECT_EQ(std::strlen(ANOTHER_MSG_TABLE[i]), 64u) << i;
    }
    EXPECT_EQ(std::strlen(BLANK), 53u);
}

struct DriveCase {
    const char* name;
    uint8_t prim, sec;
    char key;
    uint8_t cur_disk_before, cur_disk, frm_err;
};
void PrintTo(const DriveCase& c, std::ostream* out) { *out << c.name; }

const char* const MEDIA[6] = {"3 1/2 HD", "5 1/4 HD", "3 1/2 DD", "5 1/4 DD", "3 1/2 DD", "5 1/4 DD"};

class DriveChoice : public ::testing::TestWithParam<DriveCase> {};

// DETER_DRIVE picks the drive by class (3 1/2 or 5 1/4), A: first, and the
// three messages name the selection's media and the drive in CUR_DISK.
TEST_P(DriveChoice, PicksTheDriveAndItsMessages) {
    const DriveCase& c = GetParam();
    TestMachine t;
    S.PRIM_DRIVE = c.prim;
    S.SEC_DRIVE = c.sec;
    S.CUR_DISK = c.cur_disk_before;
    S.FRM_ERR = 7;

    const char* another = APPLY_SELECTION(uint8_t(c.key));

    EXPECT_EQ(S.CUR_DISK, c.cur_disk);
    EXPECT_EQ(S.FRM_ERR, c.frm_err);
    const std::string media = MEDIA[c.key - '0'], drive = c.cur_disk == 0 ? "A:" : "B:";
    EXPECT_EQ(std::string(another), "Format Another " + media + " Diskette In Drive " + drive + " ? - ESC To Reselect");
    EXPECT_EQ(std::string(MOUNT_MSG[MESSAGE_INDEX()]), "Mount " + media + " Diskette In Drive " + drive + " - ESC To Reselect");
    EXPECT_EQ(std::string(DOING_MSG[MESSAGE_INDEX()]), "Formatting " + media + " Diskette In Drive " + drive);
}

INSTANTIATE_TEST_SUITE_P(
    Configurations, DriveChoice,
    ::testing::Values(
        // A: with type 0 (no answer) takes every 5 1/4 selection.
        DriveCase{"AType0Key1", 0, 0, '1', 1, 0, 0}, DriveCase{"AType0Key3", 0, 0, '3', 1, 0, 0},
        DriveCase{"AType0Key5", 0, 0, '5', 1, 0, 0}, DriveCase{"AType0Key0NoDrive", 0, 0, '0', 1, 1, 1},
        // A: 1.44 MB and no B: (type 0): 5 1/4 selections choose B:.
        DriveCase{"A144Key0", 4, 0, '0', 1, 0, 0}, DriveCase{"A144Key2", 4, 0, '2', 1, 0, 0},
        DriveCase{"A144Key4", 4, 0, '4', 1, 0, 0}, DriveCase{"A144Key1", 4, 0, '1', 0, 1, 0},
        DriveCase{"A144Key3", 4, 0, '3', 0, 1, 0}, DriveCase{"A144Key5", 4, 0, '5', 0, 1, 0},
        // A: 1.2 MB, B: 1.44 MB.
        DriveCase{"A12B144Key0", 2, 4, '0', 0, 1, 0}, DriveCase{"A12B144Key2", 2, 4, '2', 0, 1, 0},
        DriveCase{"A12B144Key4", 2, 4, '4', 0, 1, 0}, DriveCase{"A12B144Key1", 2, 4, '1', 1, 0, 0},
        DriveCase{"A12B144Key3", 2, 4, '3', 1, 0, 0}, DriveCase{"A12B144Key5", 2, 4, '5', 1, 0, 0},
        // Two 3 1/2 drives and a 5 1/4 selection: FRM_ERR, CUR_DISK as it was.
        DriveCase{"Two35Key3KeepsA", 4, 3, '3', 0, 0, 1}, DriveCase{"Two35Key3KeepsB", 4, 3, '3', 1, 1, 1},
        DriveCase{"A360Key1", 1, 0, '1', 1, 0, 0},
        // Only the class counts, never the capacity: a 720 KB A: takes 1.44 MB.
        DriveCase{"A720Key0", 3, 1, '0', 1, 0, 0}, DriveCase{"A720B360Key5", 3, 1, '5', 0, 1, 0},
        // Type 200, above 2 unsigned, is a 3 1/2 drive here.
        DriveCase{"AType200Key0", 200, 0, '0', 1, 0, 0}),
    [](const auto& p) { return std::string(p.param.name); });

struct CycleCase {
    const char* name;
    pc::FloppyConfig a, b;
    const char* keys;
    const char* question;
    char drive_code;
};
void PrintTo(const CycleCase& c, std::ostream* out) { *out << c.name; }

class SelectionInTheProgram : public ::testing::TestWithParam<CycleCase> {};

// The program shows the drive code during the cycle, formats a blank
// diskette in the drive (no system transfer, no label) and then asks the
// "Format Another" question of the selection and drive on row 26.
TEST_P(SelectionInTheProgram, AsksFormatAnotherForTheRightDiskette) {
    const CycleCase& c = GetParam();
    TempDir images;
    pc::MachineConfig config = TestMachine::default_config();
    config.floppies = {c.a, c.b};
    if (config.floppies[0].fitted) config.floppies[0].image = (images / "a.img").string();
    if (config.floppies[1].fitted) config.floppies[1].image = (images / "b.img").string();
    TestMachine t(c.keys, config, TestMachine::Tracing::on);
    ASSERT_EQ(t.run_program(), 3);  // waiting for the answer

    EXPECT_EQ(t.text_at(26, 9, 64), c.question);
    EXPECT_EQ(t.colours_at(26, 9, 6), "EEEEEE");
    const std::vector<std::string> trace = t.trace_lines();
    auto code = std::find(trace.rbegin(), trace.rend(), "10/02 BH=00 DH=13 DL=3C -> -");
    ASSERT_NE(code, trace.rend());
    char drawn[40];
    std::snprintf(drawn, sizeof drawn, "10/09 AL=%02X BH=00 BL=0F CX=0001 -> -", c.drive_code);
    // The last write at row 19, column 60 erases the code; the one before it drew it.
    code = std::find(code + 1, trace.rend(), "10/02 BH=00 DH=13 DL=3C -> -");
    ASSERT_NE(code, trace.rend());
    EXPECT_EQ(*(code - 1), drawn) << "the drive code in DRV_CODE_ATTR";
}

INSTANTIATE_TEST_SUITE_P(
    Keys, SelectionInTheProgram,
    ::testing::Values(
        CycleCase{"A144Key0", {true, 4, false, ""}, {}, "0 Enter n Enter",
                  "Format Another 3 1/2 HD Diskette In Drive A: ? - ESC To Reselect", 'A'},
        // A B: that answers drive type 0 counts as 5 1/4 inch (with no B:
        // at all the mount prompt would stand for ever: the drive never
        // becomes ready).
        CycleCase{"A144BType0Key3TakesB", {true, 4, false, ""}, {true, 0, false, ""}, "3 Enter n Enter",
                  "Format Another 5 1/4 DD Diskette In Drive B: ? - ESC To Reselect", 'B'},
        CycleCase{"A12B144Key0", {true, 2, false, ""}, {true, 4, false, ""}, "0 Enter n Enter",
                  "Format Another 3 1/2 HD Diskette In Drive B: ? - ESC To Reselect", 'B'},
        CycleCase{"A12B144Key1", {true, 2, false, ""}, {true, 4, false, ""}, "1 Enter n Enter",
                  "Format Another 5 1/4 HD Diskette In Drive A: ? - ESC To Reselect", 'A'},
        CycleCase{"A144B720Key5", {true, 4, false, ""}, {true, 3, false, ""}, "5 Enter n Enter",
                  "Format Another 5 1/4 DD Diskette In Drive B: ? - ESC To Reselect", 'B'},
        // No drive suits selection 3: the cycle goes on with the drive of the
        // previous selection (A: after selection 2).
        CycleCase{"Two35KeepsThePreviousDriveOnPurpose", {true, 4, false, ""}, {true, 3, false, ""},
                  "2 Esc 3 Enter n Enter", "Format Another 5 1/4 DD Diskette In Drive A: ? - ESC To Reselect", 'A'}),
    [](const auto& p) { return std::string(p.param.name); });

}  // namespace
