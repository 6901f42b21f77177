// The drive and selection panel over every kind of drive configuration, and
// the BIOS drive parameters (INT 13h function 08h) beneath it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "platform/services.hpp"
#include "tests/support/test_machine.hpp"

using namespace vellidor;
using testing_support::TestMachine;

namespace {

pc::FloppyConfig none() { return {}; }
pc::FloppyConfig type(uint8_t bios_type) { return {true, bios_type, false, ""}; }
pc::FloppyConfig error() { return {true, 0, true, ""}; }

pc::MachineConfig drives(pc::FloppyConfig a, pc::FloppyConfig b) {
    pc::MachineConfig config = TestMachine::default_config();
    config.floppies = {a, b};
    return config;
}

size_t count(const std::vector<std::string>& lines, const std::string& prefix) {
    return size_t(std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.rfind(prefix, 0) == 0; }));
}

const char* const A_LINES[5] = {"", "A:  5 1/4 - 360KB Drive - Use Selection 5",
                                "A:  5 1/4 - 1.2MB Drive - Use Selections 1,3 or 5",
                                "A:  3 1/2 - 720KB Drive - Use Selection 4",
                                "A:  3 1/2 - 1.44MB Drive - Use Selections 0,2 or 4"};
const char* const B_LINES[5] = {"", "B:  5 1/4 - 360KB Drive - Use Selection 5",
                                "B:  5 1/4 - 1.2MB Drive - Use Selections 1,3 or 5",
                                "B:  3 1/2 - 720KB Drive - Use Selection 4",
                                "B:  3 1/2 - 1.44MB Drive - Use Selections 0,2 or 4"};
const char* const SELECTIONS[6] = {"0 = 3 1/2 1.44MB Diskette",      "1 = 5 1/4 1.2MB Diskette",
                                   "2 = 3 1/2 720KB Diskette",       "3 = 5 1/4 360KB Diskette",
                                   "4 = 3 1/2 720KB Diskette Drive", "5 = 5 1/4 360KB Diskette Drive"};
const char SELECTION_COLOURS[] = "FFEEDD";

struct PanelCase {
    const char* name;
    pc::FloppyConfig a, b;
    uint8_t prim, sec;
    int a_line, b_line;      // index into A_LINES / B_LINES, 0 for none
    bool b_asked;
    const char* selections;  // the selection lines shown
    const char* twice;       // the selection lines written twice
};
void PrintTo(const PanelCase& c, std::ostream* out) { *out << c.name; }

class Panel : public ::testing::TestWithParam<PanelCase> {};

TEST_P(Panel, ShowsTheFittedDrivesAndTheirSelections) {
    const PanelCase& c = GetParam();
    TestMachine t("", drives(c.a, c.b), TestMachine::Tracing::on);
    ASSERT_EQ(t.run_program(), 3);  // at the selection prompt

    EXPECT_EQ(S.PRIM_DRIVE, c.prim);
    EXPECT_EQ(S.SEC_DRIVE, c.sec);
    const std::vector<std::string> trace = t.trace_lines();
    EXPECT_EQ(count(trace, "13/08 DL=01"), c.b_asked ? 1u : 0u);

    // A row of the top box without a drive line shows only the dot pattern.
    auto expect_drive_line = [&](int row, const std::string& line) {
        const std::string shown = t.text_at(row, 7, 3);
        if (line.empty()) {
            EXPECT_EQ(shown, "▒▒▒") << "row " << row;
            return;
        }
        EXPECT_EQ(t.text_at(row, 7, int(line.size())), line);
        EXPECT_EQ(t.colours_at(row, 7, 2), "EE");
    };
    expect_drive_line(6, A_LINES[c.a_line]);
    expect_drive_line(8, B_LINES[c.b_line]);

    EXPECT_EQ(t.text_at(17, 7, 19), "Diskette Selections");
    EXPECT_EQ(t.text_at(3, 28, 26), "Available Drives and Types");
    const std::string shown = c.selections, twice = c.twice;
    for (int s = 0; s < 6; ++s) {
        const char digit = char('0' + s);
        const int row = 19 + s;
        const bool expected = shown.find(digit) != std::string::npos;
        EXPECT_EQ(t.text_at(row, 7, 30), expected ? std::string(SELECTIONS[s]) + std::string(30 - std::strlen(SELECTIONS[s]), ' ')
                                                 : std::string(30, ' '))
            << "selection " << s;
        if (expected) {
            EXPECT_EQ(t.colours_at(row, 7, 1), std::string(1, SELECTION_COLOURS[s])) << "selection " << s;
        }
        // Where a string's writing starts, the cursor is set to its first cell.
        char start[32];
        std::snprintf(start, sizeof start, "10/02 BH=00 DH=%02X DL=07", row);
        const size_t writes = twice.find(digit) != std::string::npos ? 2 : expected ? 1 : 0;
        EXPECT_EQ(count(trace, start), writes) << "selection " << s;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Drives, Panel,
    ::testing::Values(
        PanelCase{"A144B12", type(4), type(2), 4, 2, 4, 2, true, "012345", ""},
        PanelCase{"A720Only", type(3), none(), 3, 0, 3, 0, true, "24", ""},
        PanelCase{"A360Only", type(1), none(), 1, 0, 1, 0, true, "35", ""},
        PanelCase{"A12Only", type(2), none(), 2, 0, 2, 0, true, "135", ""},
        PanelCase{"A144Only", type(4), none(), 4, 0, 4, 0, true, "024", ""},
        PanelCase{"B720", type(4), type(3), 4, 3, 4, 3, true, "024", "24"},
        PanelCase{"B360", type(4), type(1), 4, 1, 4, 1, true, "02345", ""},
        PanelCase{"BothFiveAndAQuarter", type(2), type(1), 2, 1, 2, 1, true, "135", "35"},
        PanelCase{"AErrorIgnoresB", error(), type(4), 0, 0, 0, 0, false, "", ""},
        PanelCase{"AType0IgnoresB", type(0), type(4), 0, 0, 0, 0, false, "", ""},
        PanelCase{"ANotFittedIgnoresB", none(), type(4), 0, 0, 0, 0, false, "", ""},
        PanelCase{"AType6LeavesBUnasked", type(6), type(1), 6, 0, 0, 0, false, "24", ""},
        // The family rule compares the type as a signed byte: 200 counts as 5 1/4.
        PanelCase{"AType200CountsAsFiveAndAQuarter", type(200), type(4), 200, 0, 0, 0, false, "35", ""},
        PanelCase{"BError", type(4), error(), 4, 0, 4, 0, true, "024", ""},
        PanelCase{"BType0", type(4), type(0), 4, 0, 4, 0, true, "024", ""},
        PanelCase{"BType6", type(1), type(6), 1, 6, 1, 0, true, "2345", ""}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(DriveTypes, LeavesTheCallersAttribute) {
    TestMachine t;
    pc::bios::set_video_mode(0x12);
    S.ATTRIBUTE = 0x5A;
    DRIVE_TYPES();
    EXPECT_EQ(S.ATTRIBUTE, 0x5A);
    EXPECT_EQ(t.colours_at(6, 7, 1), "E");
}

struct ParametersCase {
    const char* name;
    pc::FloppyConfig drive;
    bool carry;
    uint8_t ah, bl, ch, cl, dh;
    bool table;  // ES:DI points at the diskette parameter table
};
void PrintTo(const ParametersCase& c, std::ostream* out) { *out << c.name; }

class DriveParameters : public ::testing::TestWithParam<ParametersCase> {};

TEST_P(DriveParameters, AnswerFromTheDriveConfiguration) {
    const ParametersCase& c = GetParam();
    TestMachine t("", drives(c.drive, type(4)));
    pc::bios::DriveParameters p = pc::bios::get_drive_parameters(0);
    EXPECT_EQ(p.status.carry, c.carry);
    EXPECT_EQ(p.status.ah, c.ah);
    EXPECT_EQ(p.bl, c.bl);
    EXPECT_EQ(p.ch, c.ch);
    EXPECT_EQ(p.cl, c.cl);
    EXPECT_EQ(p.dh, c.dh);
    if (!c.carry) {
        EXPECT_EQ(p.dl, c.drive.fitted ? 2 : 1) << "number of drives";
    }
    EXPECT_EQ(p.es_di, c.table ? pc::layout::diskette_parameter_table : pc::FarPtr{});
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, DriveParameters,
    ::testing::Values(ParametersCase{"K360", type(1), false, 0, 1, 39, 9, 1, true},
                      ParametersCase{"M12", type(2), false, 0, 2, 79, 15, 1, true},
                      ParametersCase{"K720", type(3), false, 0, 3, 79, 9, 1, true},
                      ParametersCase{"M144", type(4), false, 0, 4, 79, 18, 1, true},
                      ParametersCase{"NotFittedAnswersType0", none(), false, 0, 0, 0, 0, 0, false},
                      ParametersCase{"OtherType", type(6), false, 0, 6, 0, 0, 0, false},
                      ParametersCase{"Error", error(), true, 0x01, 0, 0, 0, 0, false}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(DriveParametersOfOtherDrives, FailForADriveNumberAbove1) {
    TestMachine t;
    pc::bios::DriveParameters p = pc::bios::get_drive_parameters(2);
    EXPECT_TRUE(p.status.carry);
    EXPECT_NE(p.status.ah, 0);
}

}  // namespace
