// The whole format of a diskette as a user runs it: every selection's image
// byte for byte (first and further diskettes), accepted by mtools and
// fsck.fat; the percent number and bar cylinder by cylinder; retries and bad
// tracks; the insertion check; waits on an empty drive or a protected
// diskette.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>

#include "main/program.hpp"
#include "platform/media/images/image_diskette.hpp"
#include "platform/media/open_diskette.hpp"
#include "tests/support/test_machine.hpp"
#include "tests/support/trace_reader.hpp"

using namespace pc;
using testing_support::Bytes;
using testing_support::CommandRun;
using testing_support::fsck_complaints;
using testing_support::read_bytes;
using testing_support::run_command;
using testing_support::TempDir;
using testing_support::TraceLine;
using testing_support::read_trace;
using testing_support::TestMachine;
using testing_support::write_bytes;

namespace {

// The boot-sector parameter records, written out from their fields.
struct Record {
    uint8_t sectors_per_cluster;
    uint16_t root_entries, total_sectors;
    uint8_t media, sectors_per_fat, sectors_per_track;
    uint32_t serial;
};
constexpr Record RECORDS[6] = {
    {2, 112, 720, 0xFD, 2, 9, 0x326718CC},  {2, 112, 720, 0xFD, 2, 9, 0x366308D8},
    {2, 112, 1440, 0xF9, 3, 9, 0x26680FCB}, {2, 112, 1440, 0xF9, 3, 9, 0x261D0ADD},
    {1, 224, 2400, 0xF9, 7, 15, 0x025A13F4}, {1, 224, 2880, 0xF0, 9, 18, 0x39520FD9},
};

void put16(std::vector<uint8_t>& b, size_t at, uint16_t v) {
    b[at] = uint8_t(v);
    b[at + 1] = uint8_t(v >> 8);
}
void put_text(std::vector<uint8_t>& b, size_t at, const char* text) { std::memcpy(b.data() + at, text, std::strlen(text)); }

std::vector<uint8_t> expected_boot_sector(const Record& r, const char* system_name = "DOS 6.22") {
    std::vector<uint8_t> b(512, 0);
    b[0] = 0xEB, b[1] = 0x3C, b[2] = 0x90;
    put_text(b, 0x03, system_name);
    put16(b, 0x0B, 512);
    b[0x0D] = r.sectors_per_cluster;
    put16(b, 0x0E, 1);
    b[0x10] = 2;
    put16(b, 0x11, r.root_entries);
    put16(b, 0x13, r.total_sectors);
    b[0x15] = r.media;
    put16(b, 0x16, r.sectors_per_fat);
    put16(b, 0x18, r.sectors_per_track);
    put16(b, 0x1A, 2);
    b[0x26] = 0x29;
    for (int i = 0; i < 4; ++i) b[0x27 + size_t(i)] = uint8_t(r.serial >> (8 * i));
    put_text(b, 0x2B, "           ");
    put_text(b, 0x36, "FAT12   ");
    std::memcpy(b.data() + 0x3E, vellidor::BOOT_SECTOR_IMAGE + 0x3E, 352);
    put_text(b, 0x19E, "\r\nNon-System disk or disk error\r\nReplace and press any key when ready\r\n");
    put_text(b, 0x1E6, "IBMBIO  COMIBMDOS  COM");
    b[0x1FE] = 0x55, b[0x1FF] = 0xAA;
    return b;
}

// The whole image after a clean format: boot sector, two FATs, an empty
// root directory, every other sector filled with F6h.
std::vector<uint8_t> expected_image(const Record& r) {
    std::vector<uint8_t> image(size_t(r.total_sectors) * 512, 0xF6);
    std::vector<uint8_t> boot = expected_boot_sector(r);
    std::copy(boot.begin(), boot.end(), image.begin());
    const size_t fats_and_root = 2u * r.sectors_per_fat + r.root_entries / 16u;
    std::fill(image.begin() + 512, image.begin() + std::ptrdiff_t((1 + fats_and_root) * 512), 0);
    for (size_t fat : {size_t(1), size_t(1) + r.sectors_per_fat}) {
        image[fat * 512] = r.media;
        image[fat * 512 + 1] = image[fat * 512 + 2] = 0xFF;
    }
    return image;
}

MachineConfig drive_a(uint8_t bios_type, const std::string& image) {
    MachineConfig c = TestMachine::default_config();
    c.floppies[0] = FloppyConfig{true, bios_type, false, image};
    return c;
}

// fsck.fat -n, minfo, mdir and mlabel on `image`; empty when all accept it.
// fsck.fat 4.2 calls an 11-space boot-sector label not valid: that note,
// and nothing else, is tolerated (fsck_complaints).
std::string peer_tools_complaints(const std::filesystem::path& image) {
    std::string complaints;
    const std::string img = image.string();
    for (const std::string& line : fsck_complaints(image)) complaints += "fsck.fat: " + line + "\n";
    auto complain = [&](const std::string& tool, const CommandRun& run, const char* wanted = nullptr) {
        if (run.status != 0 || (wanted && run.output.find(wanted) == std::string::npos))
            complaints += tool + ": " + run.output;
    };
    complain("minfo", run_command("minfo -i " + img + " ::"));
    complain("mdir", run_command("mdir -i " + img + " ::"), "No files");
    const std::string copy = img + ".label";
    std::filesystem::copy_file(image, copy, std::filesystem::copy_options::overwrite_existing);
    complain("mlabel", run_command("mlabel -i " + copy + " ::TESTLABEL"));
    complain("mlabel -s", run_command("mlabel -s -i " + copy + " ::"), "TESTLABEL");
    complain("fsck.fat after mlabel", run_command("fsck.fat -n " + copy));
    std::filesystem::remove(copy);
    return complaints;
}

struct SelectionCase {
    const char* name;
    char key;
    uint8_t bios_type;
    int first_record, further_record;
    const char* mount_message;
};

class EverySelection : public ::testing::TestWithParam<SelectionCase> {};

TEST_P(EverySelection, FirstAndFurtherDisketteAreByteForByteAndPeerToolsAcceptThem) {
    const SelectionCase& c = GetParam();
    TempDir dir;
    const auto first = dir / "first.img", further = dir / "further.img";
    TestMachine t(std::string(1, c.key) + " Enter n Enter {eject A} {insert A " + further.string() +
                              "} Enter Enter n Enter Esc Esc",
                          drive_a(c.bios_type, first.string()));
    ASSERT_EQ(t.run_program(), 0);
    EXPECT_EQ(read_bytes<Bytes>(first), expected_image(RECORDS[c.first_record]));
    EXPECT_EQ(read_bytes<Bytes>(further), expected_image(RECORDS[c.further_record]));
    EXPECT_EQ(peer_tools_complaints(first), "");
    EXPECT_EQ(peer_tools_complaints(further), "");
    const auto& rows = t.host().row26();
    EXPECT_NE(std::find(rows.begin(), rows.end(), c.mount_message), rows.end());
    EXPECT_EQ(std::count(rows.begin(), rows.end(), "There Were No Errors Reported On This Diskette"), 2);
}

// Selections 4 and 5 change X after the first diskette (4 to 2, 5 to 3), so
// further diskettes take another record and serial number: on purpose.
INSTANTIATE_TEST_SUITE_P(
    Table, EverySelection,
    ::testing::Values(
        SelectionCase{"Selection0On144m", '0', 4, 5, 5, "Mount 3 1/2 HD Diskette In Drive A: - ESC To Reselect"},
        SelectionCase{"Selection1On12m", '1', 2, 4, 4, "Mount 5 1/4 HD Diskette In Drive A: - ESC To Reselect"},
        SelectionCase{"Selection2On144m", '2', 4, 2, 2, "Mount 3 1/2 DD Diskette In Drive A: - ESC To Reselect"},
        SelectionCase{"Selection3On12mDoubleStepped", '3', 2, 0, 0,
                      "Mount 5 1/4 DD Diskette In Drive A: - ESC To Reselect"},
        SelectionCase{"Selection4On720kChangesXTo2OnPurpose", '4', 3, 3, 2,
                      "Mount 3 1/2 DD Diskette In Drive A: - ESC To Reselect"},
        SelectionCase{"Selection5On360kChangesXTo3OnPurpose", '5', 1, 1, 0,
                      "Mount 5 1/4 DD Diskette In Drive A: - ESC To Reselect"}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// Every selection in every drive kind. Both drives are of the kind: a
// selection of the drive's size goes to A:, one of the other size to B:
// (where the drive code stands at start, since no drive suits it), as the
// 1.2 MB selection goes to a 3 1/2 inch drive. Where the drive records the
// format, the image has the selection's size and the peer tools accept it;
// where the raw image cannot record the rate the drive wrote at, the run
// ends with a note; where the drive cannot record the format, the result is
// the bad-sector message.
struct DriveKindCase {
    char key;
    uint8_t bios_type;
    bool takes, note;
};

class EveryDriveKind : public ::testing::TestWithParam<DriveKindCase> {};

std::string drive_kind_case_name(const DriveKindCase& c) {
    const char* kinds[] = {"", "360k", "12m", "720k", "144m"};
    return std::string("Selection") + c.key + "In" + kinds[c.bios_type];
}

TEST_P(EveryDriveKind, FormatsWhatItCanRecordToAnImageThePeerToolsAccept) {
    const DriveKindCase& c = GetParam();
    TempDir dir;
    MachineConfig config = drive_a(c.bios_type, (dir / "a.img").string());
    config.floppies[1] = FloppyConfig{true, c.bios_type, false, (dir / "b.img").string()};
    // The bad-sector message waits for a key.
    TestMachine t(std::string(1, c.key) + (c.takes ? " Enter n Enter Esc Esc" : " Enter Enter n Enter Esc Esc"),
                          config);
    ASSERT_EQ(t.run_program(), 0);
    const bool five_inch_selection = c.key == '1' || c.key == '3' || c.key == '5';
    const auto image = dir / (five_inch_selection == (c.bios_type <= 2) ? "a.img" : "b.img");
    constexpr int record_of[] = {5, 4, 2, 0, 3, 1};
    const Record& r = RECORDS[record_of[c.key - '0']];
    const auto& rows = t.host().row26();
    const auto notes = t.machine().floppies().closing_notes();
    if (!c.takes) {
        EXPECT_NE(std::find(rows.begin(), rows.end(), "Bad Sectors On Diskette - Format Again"), rows.end());
        return;
    }
    EXPECT_NE(std::find(rows.begin(), rows.end(), "There Were No Errors Reported On This Diskette"), rows.end());
    ASSERT_TRUE(std::filesystem::exists(image));
    EXPECT_EQ(std::filesystem::file_size(image), size_t(r.total_sectors) * 512);
    EXPECT_EQ(peer_tools_complaints(image), "");
    ASSERT_EQ(notes.size(), c.note ? 1u : 0u);
    if (c.note) {
        EXPECT_NE(notes[0].find("which the file does not record"), std::string::npos) << notes[0];
    }
    // Every track as the format laid it down: the selection's sectors, its
    // gap and the table's fill byte, at the drive's rate (the raw file's
    // own, but where the note says otherwise).
    constexpr uint8_t gap_of[] = {0x6C, 0x54, 0x6C, 0x50, 0x6C, 0x50};
    const auto& diskette = dynamic_cast<const ImageDiskette&>(t.machine().floppies().diskette(image.filename() == "b.img"));
    const Geometry* layout = geometry_of_size(size_t(r.total_sectors) * 512);
    ASSERT_NE(layout, nullptr);
    ASSERT_EQ(diskette.tracks().cylinders, layout->cylinders);
    for (const media::Track& track : diskette.tracks().tracks) {
        EXPECT_TRUE(track.formatted);
        EXPECT_EQ(track.sectors.size(), r.sectors_per_track);
        EXPECT_EQ(track.gap3, gap_of[c.key - '0']);
        EXPECT_EQ(track.fill, 0xF6);
        EXPECT_EQ(track.rate == layout->rate, !c.note);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, EveryDriveKind,
    ::testing::Values(
        // 360 KB drive: only its own diskettes.
        DriveKindCase{'0', 1, false, false}, DriveKindCase{'1', 1, false, false}, DriveKindCase{'2', 1, false, false},
        DriveKindCase{'3', 1, true, false}, DriveKindCase{'4', 1, false, false}, DriveKindCase{'5', 1, true, false},
        // 1.2 MB drive: its own, and the 3 1/2 inch selections at high density.
        DriveKindCase{'0', 2, true, false}, DriveKindCase{'1', 2, true, false}, DriveKindCase{'2', 2, true, true},
        DriveKindCase{'3', 2, true, false}, DriveKindCase{'4', 2, true, true}, DriveKindCase{'5', 2, true, false},
        // 720 KB drive: double density only.
        DriveKindCase{'0', 3, false, false}, DriveKindCase{'1', 3, false, false}, DriveKindCase{'2', 3, true, false},
        DriveKindCase{'3', 3, true, false}, DriveKindCase{'4', 3, true, false}, DriveKindCase{'5', 3, true, false},
        // 1.44 MB drive: everything; the 5 1/4 inch selections at high density.
        DriveKindCase{'0', 4, true, false}, DriveKindCase{'1', 4, true, false}, DriveKindCase{'2', 4, true, false},
        DriveKindCase{'3', 4, true, true}, DriveKindCase{'4', 4, true, false}, DriveKindCase{'5', 4, true, true}),
    [](const auto& param_info) { return drive_kind_case_name(param_info.param); });

// The data check reads the diskette at the rate the selection set and, when
// nothing verifies there, at the drive's other rate: a diskette of either
// density that holds files asks, one without files does not.
struct DensityCase {
    const char* name;
    char key;
    uint8_t bios_type;
    unsigned kilobytes;
    bool files;  // and so the question
};

class DataCheckDensity : public ::testing::TestWithParam<DensityCase> {};

TEST_P(DataCheckDensity, DisketteOfEitherDensityWithFilesAsks) {
    const DensityCase& c = GetParam();
    TempDir dir;
    const auto image = dir / "d.img";
    write_bytes(dir / "f.txt", std::vector<uint8_t>(700, 'x'));
    const CommandRun made = run_command("mformat -C -f " + std::to_string(c.kilobytes) + " -i " + image.string() +
                                        " ::" + (c.files ? " && mcopy -i " + image.string() + " " +
                                                               (dir / "f.txt").string() + " ::" : ""));
    ASSERT_EQ(made.status, 0) << made.output;
    TestMachine t(std::string(1, c.key) + (c.files ? " Enter y n Enter Esc Esc" : " Enter n Enter Esc Esc"),
                          drive_a(c.bios_type, image.string()));
    ASSERT_EQ(t.run_program(), 0);
    const auto& rows = t.host().row26();
    EXPECT_EQ(std::count(rows.begin(), rows.end(), "Diskette Contains Data - Continue ? ( Y or N )"), c.files ? 1 : 0);
    constexpr int record_of[] = {5, 4, 2, 0, 3, 1};
    EXPECT_EQ(std::filesystem::file_size(image), size_t(RECORDS[record_of[c.key - '0']].total_sectors) * 512);
    EXPECT_EQ(peer_tools_complaints(image), "");
    // The whole diskette is the new format: a 360 KB one formatted
    // double-stepped over a 1.2 MB one keeps nothing of the old tracks.
    const auto notes = t.machine().floppies().closing_notes();
    EXPECT_TRUE(notes.empty()) << notes.front();
}

INSTANTIATE_TEST_SUITE_P(
    Table, DataCheckDensity,
    ::testing::Values(DensityCase{"Diskette720kUnderSelection0", '0', 4, 720, true},
                      DensityCase{"Blank720kUnderSelection0", '0', 4, 720, false},
                      DensityCase{"Diskette144mUnderSelection0", '0', 4, 1440, true},
                      DensityCase{"Diskette144mUnderSelection2", '2', 4, 1440, true},
                      DensityCase{"Blank144mUnderSelection2", '2', 4, 1440, false},
                      DensityCase{"Diskette720kUnderSelection2", '2', 4, 720, true},
                      DensityCase{"Diskette144mUnderSelection4", '4', 4, 1440, true},
                      DensityCase{"Diskette720kUnderSelection4", '4', 4, 720, true},
                      DensityCase{"Diskette360kUnderSelection1", '1', 2, 360, true},
                      DensityCase{"Blank360kUnderSelection1", '1', 2, 360, false},
                      DensityCase{"Diskette12mUnderSelection1", '1', 2, 1200, true},
                      DensityCase{"Diskette12mUnderSelection3", '3', 2, 1200, true},
                      DensityCase{"Diskette360kUnderSelection3", '3', 2, 360, true},
                      DensityCase{"Diskette12mUnderSelection5", '5', 2, 1200, true}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(SystemName, IsDosAndTheRunningVersion) {
    struct Case {
        uint8_t major, minor;
        const char* name;
    };
    // A version too long for "DOS M.NN" loses the space, then its last digits.
    for (const Case& c : {Case{6, 22, "DOS 6.22"}, Case{5, 0, "DOS 5.00"}, Case{3, 30, "DOS 3.30"},
                          Case{4, 1, "DOS 4.01"}, Case{10, 0, "DOS10.00"}, Case{99, 99, "DOS99.99"},
                          Case{100, 5, "DOS100.0"}, Case{6, 255, "DOS6.255"}, Case{255, 255, "DOS255.2"}}) {
        TestMachine t("", drive_a(4, ""));
        t.machine().dos().set_version(c.major, c.minor);
        vellidor::S.X = 0;
        vellidor::S.CUR_DISK = 0;
        vellidor::UPDATE_BOOT();
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(vellidor::BOOT_SECTOR + 3), 8), c.name);
    }
}

// A run after a format starts as the first did: reset_state puts back the
// address fields and the boot sector the format wrote into.
TEST(ResetState, PutsBackTheAddressFieldsAndTheBootSectorAFormatChanged) {
    TempDir dir;
    TestMachine t("0 Enter n Enter Esc Esc", drive_a(4, (dir / "a.img").string()));
    ASSERT_EQ(t.run_program(), 0);
    const std::vector<uint8_t> boot_image(vellidor::BOOT_SECTOR_IMAGE, vellidor::BOOT_SECTOR_IMAGE + 512);
    ASSERT_NE(std::vector<uint8_t>(vellidor::BOOT_SECTOR, vellidor::BOOT_SECTOR + 512), boot_image);
    ASSERT_EQ(vellidor::ADR_FIELD[0], 79);  // C of the last cylinder
    vellidor::reset_state();
    for (int i = 0; i < 18; ++i)
        EXPECT_EQ(std::vector<uint8_t>(vellidor::ADR_FIELD + 4 * i, vellidor::ADR_FIELD + 4 * i + 4),
                  (std::vector<uint8_t>{0, 0, uint8_t(i + 1), 2}))
            << i;
    EXPECT_EQ(std::vector<uint8_t>(vellidor::BOOT_SECTOR, vellidor::BOOT_SECTOR + 512), boot_image);
}

// --- the trace of a run, for what happens between two key reads ---

struct Progress {
    std::string percent;
    std::vector<unsigned> columns;  // pixel columns painted, in order, with 15 rows each
    bool rows_225_to_239 = true;
};

// The percent number and bar drawn after each cylinder's last format call.
std::vector<Progress> progress_by_cylinder(const std::vector<TraceLine>& trace) {
    std::vector<Progress> out;
    Progress* now = nullptr;
    for (const TraceLine& l : trace) {
        if (l.interrupt == 0x13 && l.function == 0x05) {
            now = nullptr;
            if (l.in.at("DH") == 1) now = &out.emplace_back();
        } else if (now && l.interrupt == 0x10 && l.function == 0x09) {
            if (now->columns.empty()) now->percent += char(l.in.at("AL"));
        } else if (now && l.interrupt == 0x10 && l.function == 0x0C) {
            const unsigned x = l.in.at("CX"), y = l.in.at("DX");
            if (now->columns.empty() || now->columns.back() != x) now->columns.push_back(x);
            now->rows_225_to_239 = now->rows_225_to_239 && y >= 225 && y <= 239;
        } else if (l.interrupt == 0x13 && l.function == 0x03) {
            now = nullptr;  // the boot sector: the format is over
        }
    }
    return out;
}

// What one cylinder shows when its format is done: the percent written and
// the bar's columns painted (none when the percent did not move).
struct CylinderShown {
    unsigned cylinder;
    const char* percent;
    unsigned first_column, last_column;
};

struct ProgressCase {
    const char* name;
    char key;
    uint8_t bios_type;
    unsigned cylinders;
    std::vector<CylinderShown> shown;  // the cylinders checked, worked out by hand
};

class PercentAndBar : public ::testing::TestWithParam<ProgressCase> {};

TEST_P(PercentAndBar, FollowEachCylinderDrawingOnlyNewColumns) {
    const ProgressCase& c = GetParam();
    TempDir dir;
    MachineConfig config = drive_a(c.bios_type, (dir / "d.img").string());
    config.trace_file = (dir / "trace.txt").string();
    {
        TestMachine t(std::string(1, c.key) + " Enter n Enter Esc Esc", config);
        ASSERT_EQ(t.run_program(), 0);
    }
    const auto progress = progress_by_cylinder(read_trace(dir / "trace.txt"));
    ASSERT_EQ(progress.size(), c.cylinders);
    for (const CylinderShown& want : c.shown) {
        const auto& got = progress.at(want.cylinder);
        EXPECT_EQ(got.percent, want.percent) << "cylinder " << want.cylinder;
        ASSERT_FALSE(got.columns.empty()) << "cylinder " << want.cylinder;
        EXPECT_EQ(got.columns.front(), want.first_column) << "cylinder " << want.cylinder;
        EXPECT_EQ(got.columns.back(), want.last_column) << "cylinder " << want.cylinder;
    }
    // Between them, each cylinder paints the columns after the last one
    // painted, one after another, within rows 225 to 239.
    unsigned next = 251;
    for (unsigned cylinder = 0; cylinder < c.cylinders; ++cylinder) {
        for (unsigned x : progress[cylinder].columns) EXPECT_EQ(x, next++) << "cylinder " << cylinder;
        EXPECT_TRUE(progress[cylinder].rows_225_to_239) << "cylinder " << cylinder;
    }
    EXPECT_EQ(next, 551u) << "the bar ends at column 550";
}

// A cylinder of 80 is 1.25 % (36 of 2880 sectors, 30 of 2400), of 40 2.5 %
// (18 of 720); the percent is rounded down, the bar 3 columns a percent.
INSTANTIATE_TEST_SUITE_P(
    Table, PercentAndBar,
    ::testing::Values(
        ProgressCase{"HighDensity144", '0', 4, 80,
                     {{0, "1", 251, 253}, {1, "2", 254, 256}, {2, "3", 257, 259}, {3, "5", 260, 265},
                      {39, "50", 395, 400}, {78, "98", 542, 544}, {79, "100", 545, 550}}},
        ProgressCase{"HighDensity12", '1', 2, 80,
                     {{0, "1", 251, 253}, {3, "5", 260, 265}, {79, "100", 545, 550}}},
        ProgressCase{"FortyCylinders360", '5', 1, 40,
                     {{0, "2", 251, 256}, {1, "5", 257, 265}, {2, "7", 266, 271}, {38, "97", 536, 541},
                      {39, "100", 542, 550}}}),
    [](const auto& p) { return std::string(p.param.name); });

// --- retries, bad tracks and the result messages ---

class FormatResult : public ::testing::Test {
protected:
    TempDir dir;
    std::filesystem::path image = dir / "d.img";

    // Formats selection 0 with these bad tracks; returns the run's trace.
    std::vector<TraceLine> run(const std::vector<BadTrack>& bad,
                               const std::string& keys = "0 Enter Enter n Enter Esc Esc") {
        MachineConfig config = drive_a(4, image.string());
        config.floppies[0].bad_tracks = bad;
        config.trace_file = (dir / "trace.txt").string();
        {
            TestMachine t(keys, config);
            EXPECT_EQ(t.run_program(), 0);
            rows = t.host().row26();
            retry_total = vellidor::S.RETRY_TOTAL;
            bad_spot = vellidor::S.BAD_SPOT_FLAG;
            table = {t.machine().memory().read8(layout::diskette_parameter_table.linear() + 4),
                     t.machine().memory().read8(layout::diskette_parameter_table.linear() + 7)};
        }
        return read_trace(dir / "trace.txt");
    }
    static size_t formats_of(const std::vector<TraceLine>& trace, unsigned cylinder, unsigned head) {
        return size_t(std::count_if(trace.begin(), trace.end(), [&](const TraceLine& l) {
            return l.interrupt == 0x13 && l.function == 0x05 && l.in.at("CH") == cylinder && l.in.at("DH") == head;
        }));
    }
    bool shown(const std::string& message) const { return std::find(rows.begin(), rows.end(), message) != rows.end(); }

    std::vector<std::string> rows;
    uint8_t retry_total = 0, bad_spot = 0;
    std::array<uint8_t, 2> table{};
};

TEST_F(FormatResult, HeadThatFailsOnceIsOneRetry) {
    auto trace = run({{5, 0, 1}}, "0 Enter n Enter Esc Esc");
    EXPECT_EQ(retry_total, 1);
    EXPECT_EQ(bad_spot, 0);
    EXPECT_EQ(formats_of(trace, 5, 0), 2u);
    EXPECT_TRUE(shown("There Were Some Retries On This Diskette ?"));
    EXPECT_EQ(read_bytes<Bytes>(image), expected_image(RECORDS[5]));
}

TEST_F(FormatResult, HeadZeroThatNeverFormatsSkipsHeadOneAndFlagsTheDiskette) {
    write_bytes(image, std::vector<uint8_t>(geometry_1440k.size_bytes(), 0xAA));  // an old diskette
    auto trace = run({{5, 0, 0}}, "0 Enter f Enter n Enter Esc Esc");
    EXPECT_EQ(retry_total, 3);
    EXPECT_EQ(bad_spot, 0xFF);
    EXPECT_EQ(formats_of(trace, 5, 0), 3u);
    EXPECT_EQ(formats_of(trace, 5, 1), 0u);
    EXPECT_EQ(formats_of(trace, 6, 0), 1u);  // and the format goes on
    EXPECT_TRUE(shown("Bad Sectors On Diskette - Format Again"));
    EXPECT_FALSE(shown("There Were Some Retries On This Diskette ?"));
    // Each counted failure is followed by two resets; the FATs are as on any diskette.
    auto bytes = read_bytes<Bytes>(image);
    std::vector<uint8_t> expected = expected_image(RECORDS[5]);
    const size_t head0 = 5 * 36 * 512, head1 = head0 + 18 * 512;
    std::fill(expected.begin() + std::ptrdiff_t(head0), expected.begin() + std::ptrdiff_t(head1), 0x00);
    std::fill(expected.begin() + std::ptrdiff_t(head1), expected.begin() + std::ptrdiff_t(head1 + 18 * 512), 0xAA);
    EXPECT_EQ(bytes, expected);
}

TEST_F(FormatResult, RetriesAndABadHeadOneShowOnlyTheBadSectorMessage) {
    auto trace = run({{2, 1, 2}, {70, 1, 0}});
    EXPECT_EQ(retry_total, 2 + 3);
    EXPECT_EQ(bad_spot, 0xFF);
    EXPECT_EQ(formats_of(trace, 70, 1), 3u);
    EXPECT_TRUE(shown("Bad Sectors On Diskette - Format Again"));
    size_t resets = size_t(std::count_if(trace.begin(), trace.end(), [](const TraceLine& l) {
        return l.interrupt == 0x13 && l.function == 0x00;
    }));
    EXPECT_EQ(resets, 2u * 5);
}

TEST_F(FormatResult, TheRetryCountStopsAtFFhAndNeverReadsAsNoErrors) {
    // 128 heads that each fail twice: 256 failed calls, and no bad spot.
    std::vector<BadTrack> bad;
    for (uint8_t cylinder = 0; cylinder < 64; ++cylinder)
        for (uint8_t head = 0; head < 2; ++head) bad.push_back({cylinder, head, 2});
    auto trace = run(bad, "0 Enter n Enter Esc Esc");
    EXPECT_EQ(formats_of(trace, 63, 1), 3u);
    EXPECT_EQ(retry_total, 0xFF);
    EXPECT_EQ(bad_spot, 0);
    EXPECT_TRUE(shown("There Were Some Retries On This Diskette ?"));
    EXPECT_FALSE(shown("There Were No Errors Reported On This Diskette"));
}

TEST_F(FormatResult, ParameterTableCarriesGapAndSectorsOnlyWhileFormatting) {
    MachineConfig config = drive_a(2, image.string());
    config.trace_file = (dir / "trace.txt").string();
    TestMachine t("1 Enter n Enter Esc Esc", config);
    ASSERT_EQ(t.run_program(), 0);
    const uint32_t at = layout::diskette_parameter_table.linear();
    EXPECT_EQ(t.machine().memory().read8(at + 4), 0x12);
    EXPECT_EQ(t.machine().memory().read8(at + 7), 0x6C);
    // Each track got the selection's 15 sectors, not the table's usual 18.
    auto d = open_diskette(image.string());
    std::vector<uint8_t> data(512);
    EXPECT_EQ(d->read_sector({79, 1}, media::DataRate::k500, {79, 1, 15, 2}, data), DiskStatus::ok);
    EXPECT_EQ(std::filesystem::file_size(image), geometry_1200k.size_bytes());
}

// The 1.2 MB selection in a 3 1/2 inch drive (two 3 1/2 inch drives: no
// drive suits it, so it goes to the drive of the selection before): its DASD
// call fails, and the image over a 1.44 MB one is the 1.2 MB image its
// tracks make.
TEST_F(FormatResult, TwelveMegabyteSelectionInA144mDriveLeavesA12mImage) {
    const CommandRun made = run_command("mkfs.fat -C " + image.string() + " 1440");
    ASSERT_EQ(made.status, 0) << made.output;
    MachineConfig config = drive_a(4, image.string());
    config.floppies[1] = FloppyConfig{true, 4, false, ""};
    TestMachine t("0 Enter n Enter Esc 1 Enter n Enter Esc Esc", config);
    ASSERT_EQ(t.run_program(), 0);
    EXPECT_EQ(read_bytes<Bytes>(image), expected_image(RECORDS[4]));
    EXPECT_EQ(peer_tools_complaints(image), "");
    EXPECT_TRUE(t.machine().floppies().closing_notes().empty());
}

TEST_F(FormatResult, HighDensityFormatInA720kDriveIsBadSectorsAndNoCrash) {
    TestMachine t("0 Enter Enter n Enter Esc Esc", drive_a(3, image.string()));
    // A 720 KB drive counts as a 3 1/2 drive for selection 0: its format fails track by track.
    ASSERT_EQ(t.run_program(), 0);
    EXPECT_EQ(vellidor::S.BAD_SPOT_FLAG, 0xFF);
    const auto& shown = t.host().row26();
    EXPECT_NE(std::find(shown.begin(), shown.end(), "Bad Sectors On Diskette - Format Again"), shown.end());
}

// --- the insertion check ---

class InsertionCheck : public ::testing::Test {
protected:
    TempDir dir;
    std::filesystem::path image = dir / "d.img";
    void sh(const std::string& command) {
        const CommandRun run = run_command(command);
        ASSERT_EQ(run.status, 0) << command << "\n" << run.output;
    }
    // An image holding a file, made by mtools.
    void image_with_a_file() {
        std::filesystem::remove(image);
        write_bytes(dir / "f.txt", std::vector<uint8_t>(700, 'x'));
        sh("mformat -C -f 1440 -i " + image.string() + " :: && mcopy -i " + image.string() + " " +
           (dir / "f.txt").string() + " ::");
    }
    std::vector<std::string> run(const std::string& keys, MachineConfig config, int expected_status = 0) {
        config.trace_file = (dir / "trace.txt").string();
        TestMachine t(keys, config);
        EXPECT_EQ(t.run_program(), expected_status);
        return t.host().row26();
    }
    static constexpr const char* QUESTION = "Diskette Contains Data - Continue ? ( Y or N )";
    static constexpr const char* MOUNT = "Mount 3 1/2 HD Diskette In Drive A: - ESC To Reselect";
    static constexpr const char* PROMPT = "Enter Diskette Type  ( 0-5 ) - ESC or ENTER To End";
    static constexpr const char* ANOTHER = "Format Another 3 1/2 HD Diskette In Drive A: ? - ESC To Reselect";
};

TEST_F(InsertionCheck, EscAtTheMountPromptTouchesNoDiskette) {
    auto rows = run("0 Esc Esc", drive_a(4, image.string()));
    EXPECT_EQ(rows, (std::vector<std::string>{PROMPT, MOUNT, PROMPT}));
    for (const TraceLine& l : read_trace(dir / "trace.txt"))
        if (l.interrupt == 0x13) {
            EXPECT_EQ(l.function, 0x08);
        }
    EXPECT_FALSE(std::filesystem::exists(image));
}

TEST_F(InsertionCheck, EmptyDriveRepeatsTheMountPrompt) {
    auto rows = run("0 Enter F1 Esc Esc", drive_a(4, ""));
    EXPECT_EQ(rows, (std::vector<std::string>{PROMPT, MOUNT, MOUNT, MOUNT, PROMPT}));
}

TEST_F(InsertionCheck, BlankUnreadableOrEmptyDisketteIsFormattedWithoutTheQuestion) {
    // Blank, garbage of a diskette's size, unreadable cylinder 0, formatted without files.
    std::vector<uint8_t> garbage(geometry_1440k.size_bytes());
    for (size_t i = 0; i < garbage.size(); ++i) garbage[i] = uint8_t(i * 2654435761u >> 13);
    write_bytes(dir / "garbage.img", garbage);
    sh("mkfs.fat -C " + (dir / "empty.img").string() + " 1440 >/dev/null");
    // DOS cannot use the garbage's boot sector: its free-space query meets a
    // critical error, answered Fail.
    struct Case {
        const char *name, *keys;
    };
    for (const Case& c : {Case{"blank.img", "0 Enter n Enter Esc Esc"},
                          Case{"garbage.img", "0 Enter f n Enter Esc Esc"},
                          Case{"empty.img", "0 Enter n Enter Esc Esc"}}) {
        auto rows = run(c.keys, drive_a(4, (dir / c.name).string()));
        EXPECT_EQ(std::count(rows.begin(), rows.end(), QUESTION), 0) << c.name;
        EXPECT_EQ(read_bytes<Bytes>(dir / c.name), expected_image(RECORDS[5])) << c.name;
    }
    {
        // Cylinder 0 fails the BIOS verify, so DOS is never asked: no critical error.
        MachineConfig config = drive_a(4, "");
        TestMachine t("0 Enter n Enter Esc Esc", config);
        auto unreadable = std::make_unique<MemoryDiskette>(geometry_1440k, std::vector<uint8_t>{});
        std::vector<SectorId> odd;
        for (uint8_t r = 0; r < 18; ++r) odd.push_back({0, 0, uint8_t(0x81 + r), 2});
        unreadable->format_track({0, 0}, {}, odd);
        t.machine().floppies().insert(0, std::move(unreadable));
        ASSERT_EQ(t.run_program(), 0);
        EXPECT_EQ(std::count(t.host().row26().begin(), t.host().row26().end(), QUESTION), 0);
        EXPECT_EQ(vellidor::S.BAD_SPOT_FLAG, 0);
    }
}

TEST_F(InsertionCheck, DisketteWithFilesAsksAndOnlyYesFormatsIt) {
    struct Case {
        const char* keys;
        size_t questions;
        bool formatted;
    };
    for (const Case& c : {Case{"0 Enter y n Enter Esc Esc", 1, true}, Case{"0 Enter Y n Enter Esc Esc", 1, true},
                          Case{"0 Enter n Esc", 1, false}, Case{"0 Enter N Esc", 1, false},
                          Case{"0 Enter Esc Esc", 1, false}, Case{"0 Enter x F1 y n Enter Esc Esc", 3, true}}) {
        image_with_a_file();
        const auto before = read_bytes<Bytes>(image);
        auto rows = run(c.keys, drive_a(4, image.string()));
        EXPECT_EQ(size_t(std::count(rows.begin(), rows.end(), QUESTION)), c.questions) << c.keys;
        EXPECT_EQ(read_bytes<Bytes>(image) != before, c.formatted) << c.keys;
        // Declined: straight back to the selection prompt.
        if (!c.formatted) EXPECT_EQ(rows.back(), PROMPT) << c.keys;
        else EXPECT_NE(std::find(rows.begin(), rows.end(), ANOTHER), rows.end()) << c.keys;
    }
}

TEST_F(InsertionCheck, ClustersMarkedBadCountAsData) {
    sh("mformat -C -f 1440 -i " + image.string() + " ::");
    auto bytes = read_bytes<Bytes>(image);
    bytes[512 + 15] = 0xF7;  // cluster 10 (even): the low 12 bits of the word at 15
    bytes[512 + 16] = uint8_t((bytes[512 + 16] & 0xF0) | 0x0F);
    write_bytes(image, bytes);
    auto rows = run("0 Enter n Esc", drive_a(4, image.string()));
    EXPECT_EQ(std::count(rows.begin(), rows.end(), QUESTION), 1);
}

// --- waits on the user at the drive ---

TEST_F(InsertionCheck, ProtectedDisketteWaitsUncountedWithANoticeUntilTheTabMoves) {
    MachineConfig config = drive_a(4, image.string());
    config.floppies[0].write_protected = true;
    auto rows = run("0 Enter {protect A off} n Enter Esc Esc", config);
    EXPECT_NE(std::find(rows.begin(), rows.end(), "Diskette In Drive A: Is Write Protected"), rows.end());
    EXPECT_NE(std::find(rows.begin(), rows.end(), "There Were No Errors Reported On This Diskette"), rows.end());
    EXPECT_EQ(read_bytes<Bytes>(image), expected_image(RECORDS[5]));
    // When the wait ends, the formatting message stands again before the percent.
    std::string text;
    enum { waiting, ended, done } state = waiting;
    for (const TraceLine& l : read_trace(dir / "trace.txt")) {
        if (l.interrupt == 0x13 && l.function == 0x05 && l.out.at("AH") == 0) state = state == waiting ? ended : done;
        if (state == ended && l.interrupt == 0x10 && l.function == 0x09) text += char(l.in.at("AL"));
    }
    EXPECT_NE(text.find("Formatting 3 1/2 HD Diskette In Drive A:"), std::string::npos) << text;
}

TEST_F(InsertionCheck, ScriptUsedUpDuringAWaitEndsTheRunWithStatus3) {
    MachineConfig config = drive_a(4, image.string());
    config.floppies[0].write_protected = true;
    // The first wait takes the diskette out; then the drive is empty and no one acts.
    auto rows = run("0 Enter {eject A}", config, 3);
    ASSERT_GE(rows.size(), 2u);
    EXPECT_EQ(rows[rows.size() - 2], "Diskette In Drive A: Is Write Protected");
    EXPECT_EQ(rows.back(), "Drive A: Not Ready - Insert The Diskette");
    EXPECT_FALSE(std::filesystem::exists(image));
}

// The choice left open after an early return of the format (Esc at its own
// mount prompt): back to the selection prompt as after Esc at the first one,
// with no result message, since nothing was formatted.
TEST_F(InsertionCheck, EscAtTheFormatsOwnMountPromptGoesBackToTheSelection) {
    image_with_a_file();
    const auto before = read_bytes<Bytes>(image);
    MachineConfig config = drive_a(4, image.string());
    {
        TestMachine t("0 Enter {eject A} y Esc Esc", config);
        ASSERT_EQ(t.run_program(), 0);
        EXPECT_EQ(t.host().row26(), (std::vector<std::string>{PROMPT, MOUNT, QUESTION, MOUNT, PROMPT}));
        EXPECT_EQ(t.machine().memory().read8(layout::diskette_parameter_table.linear() + 4), 0x12);
    }
    EXPECT_EQ(read_bytes<Bytes>(image), before);
    // Not Esc: the check is made again on the diskette now in the drive.
    TestMachine t("0 Enter {eject A} y {insert A " + (dir / "new.img").string() + "} Enter n Enter Esc Esc",
                          config);
    ASSERT_EQ(t.run_program(), 0);
    EXPECT_EQ(read_bytes<Bytes>(dir / "new.img"), expected_image(RECORDS[5]));
}

}  // namespace

// The trace's listener gets each call it asked for as a typed record: the
// format's tracks (AL, CH, DH and DL in; AH and the carry out, set for the
// bad track's three attempts) and the keys read (AL out).
TEST(TraceListener, GetsTheFormatsTracksAndTheKeysAsTypedRecords) {
    TempDir dir;
    MachineConfig config = drive_a(4, (dir / "a.img").string());
    config.floppies[0].bad_tracks.push_back({5, 1, 0});
    TestMachine t("0 Enter Enter n Enter Esc Esc", config);
    std::vector<pc::CallRecord> tracks;
    std::string keys;
    t.machine().listened_trace().listen(
        [&](const pc::CallRecord& r) {
            if (r.interrupt == 0x13) tracks.push_back(r);
            else keys += char(r.out.al());
        },
        {0x1305, 0x2107});
    ASSERT_EQ(t.run_program(), 0);
    ASSERT_EQ(tracks.size(), 162u);
    EXPECT_EQ(keys.substr(0, 4), "0\r\rn");
    unsigned failed = 0;
    for (const pc::CallRecord& r : tracks) {
        EXPECT_EQ(r.in.al(), 18);
        EXPECT_EQ(r.in.dl(), 0);
        const bool bad = r.in.ch() == 5 && r.in.dh() == 1;
        EXPECT_EQ(r.out.carry, bad);
        EXPECT_EQ(r.out.ah(), bad ? 0x04 : 0x00);
        failed += bad;
    }
    EXPECT_EQ(failed, 3u);
    EXPECT_EQ(tracks.back().in.ch(), 79);
    EXPECT_EQ(tracks.back().in.dh(), 1);
}
