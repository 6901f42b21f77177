// The `vellidor` command line, run as a user runs it: exit statuses, bad
// options, key scripts, screen outputs and the trace.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>

#include "platform/media/images/hfe.hpp"
#include "platform/media/images/imd.hpp"
#include "tests/support/golden.hpp"
#include "tests/support/test_machine.hpp"
#include "tests/support/trace_reader.hpp"

using testing_support::CommandRun;
using testing_support::read_bytes;
using testing_support::read_png;
using testing_support::read_screen_text;
using testing_support::run_command;
using testing_support::run_vellidor;
using testing_support::SmallTmpfs;
using testing_support::TempDir;
using testing_support::TraceLine;
using testing_support::read_trace;

namespace {

namespace fs = std::filesystem;

// Two ways of saving the screen are compared here. The {shot} and {text} directives write their
// files at that point of the script, before Esc is read, while --screenshot and --screen-text
// write theirs at the end of the run. Esc makes the program end by itself, which gives status 0; a
// script that runs out gives 3.
TEST(Launcher, DefaultMachineShowsTheMainScreenAndEscExitsWithZero) {
    TempDir dir;
    const int status = run_vellidor({"--frontend", "headless", "--keys", "{shot main.png} {text main.txt} Esc",
                                     "--screenshot", "end.png", "--screen-text", "end.txt"},
                                    dir.path());
    EXPECT_EQ(status, 0);

    const auto shot = read_png(dir / "main.png");
    // The golden image is read from the source tree and compared pixel for pixel, so a deliberate
    // change to the main screen needs a new golden file as well.
    const auto golden = read_png(fs::path(VELLIDOR_SOURCE_DIR) / "tests/golden/main-screen.png");
    ASSERT_TRUE(shot && golden);
    EXPECT_EQ(shot->rgb, golden->rgb);
    const std::vector<std::string> text = read_screen_text(dir / "main.txt");
    // The fixed size also guards the indexes below: row n of the characters is text[n], and its
    // colours are text[31 + n].
    ASSERT_EQ(text.size(), 61u) << "30 rows, --, 30 rows of colours";
    EXPECT_EQ(text[30], "--");
    EXPECT_NE(text[6].find("A:  3 1/2 - 1.44MB Drive - Use Selections 0,2 or 4"), std::string::npos);
    EXPECT_NE(text[26].find("Enter Diskette Type  ( 0-5 ) - ESC or ENTER To End"), std::string::npos);
    // Index 57 is the colour row that belongs to screen row 26, the prompt checked just above.
    // Five columns from column 16 on must have colour E.
    EXPECT_EQ(text[31 + 26].substr(16, 5), "EEEEE");
    // At the end the PC is back in text mode; the outputs show the last key read.
    EXPECT_EQ(read_bytes(dir / "end.txt"), read_bytes(dir / "main.txt"));
    EXPECT_EQ(read_bytes(dir / "end.png"), read_bytes(dir / "main.png"));
}

TEST(Launcher, UsedUpScriptEndsWithStatus3AndTheScreenOfTheLastKeyRead) {
    TempDir dir;
    // The selection and a key at the mount prompt: the blank a.img is
    // formatted; no transfer, no label, and the run ends at the "Format
    // Another" question.
    EXPECT_EQ(run_vellidor({"--keys", "0 Enter n Enter", "--screen-text", "end.txt"}, dir.path()), 3);
    const std::vector<std::string> text = read_screen_text(dir / "end.txt");
    ASSERT_GT(text.size(), 26u);
    EXPECT_NE(text[26].find("Format Another 3 1/2 HD Diskette In Drive A: ? - ESC To Reselect"), std::string::npos);
    // With no keys at all, the first read of a key already finds the script used up. Other tests
    // rely on this: a run without --keys stops at the main screen with status 3.
    EXPECT_EQ(run_vellidor({}, dir.path()), 3) << "no script at all";
}

TEST(Launcher, DriveOptionsReachTheBios) {
    struct Case {
        std::vector<std::string> options;
        std::string row6, row8;
    };
    // Kinds are taken in either letter case, and a bare number is a drive type, so 4 shows the
    // same line as 1.44m. An error on drive A: leaves both rows as dots, even though B: is given a
    // good kind; type 255 leaves only its own row as dots.
    const Case cases[] = {
        {{"--drive-a", "1.2m", "--drive-b", "720K"}, "A:  5 1/4 - 1.2MB Drive", "B:  3 1/2 - 720KB Drive"},
        {{"--drive-a", "360k:disk.img", "--drive-b", "1.44m"}, "A:  5 1/4 - 360KB Drive", "B:  3 1/2 - 1.44MB Drive"},
        {{"--drive-a", "error", "--drive-b", "1.44m"}, "▒▒▒", "▒▒▒"},
        {{"--drive-a", "4", "--drive-b", "255"}, "A:  3 1/2 - 1.44MB Drive", "▒▒▒"},
    };
    for (const Case& c : cases) {
        TempDir dir;
        std::vector<std::string> args = c.options;
        args.insert(args.end(), {"--screen-text", "s.txt"});
        EXPECT_EQ(run_vellidor(args, dir.path()), 3);
        const std::vector<std::string> text = read_screen_text(dir / "s.txt");
        // The row tests below use rfind with position 0, which asks whether the row begins with
        // the text. They compare whole UTF-8 strings because a shaded box character takes three
        // bytes, so byte offsets are not screen columns.
        ASSERT_GT(text.size(), 8u);
        // Columns 4 to 6 are the box line and dots, then the drive line or more dots.
        EXPECT_EQ(text[6].rfind("    ▒▒▒" + c.row6, 0), 0u) << text[6];
        EXPECT_EQ(text[8].rfind("    ▒▒▒" + c.row8, 0), 0u) << text[8];
    }
}

TEST(Launcher, StartsInTheDirectoryGivenOnAnyMappedDrive) {
    TempDir dir, other;
    fs::create_directories(other / "work" / "disks");
    // The path is given in mixed case and with a trailing backslash, while the host directories
    // are lower case. DOS function 47h must then report it in upper case, without drive or outer
    // backslashes. DL=04 is drive D:, since DOS counts A: as 1 in this call, and CF=0 means
    // success.
    EXPECT_EQ(run_vellidor({"--drive-d", other.path().string(), "--start", "d:\\WORK\\disks\\", "--keys", "Esc",
                            "--trace", "t.txt"},
                           dir.path()),
              0);
    EXPECT_NE(read_bytes(dir / "t.txt").find("21/47 DL=04 -> AX=0100 CF=0 DS:SI=\"WORK\\DISKS\""), std::string::npos);
}

struct BadOptions {
    // Also becomes the last part of the test's name, so it must be unique in the list and made of
    // letters, digits or underscores, as GoogleTest demands.
    const char* name;
    std::vector<std::string> arguments;
    // A piece of text that must occur in the message. It is often the offending word, but it can
    // be part of the explanation, such as "is a directory".
    const char* named;  // what the message must name
};
// GoogleTest finds this by argument-dependent lookup and uses it to print the parameter; without
// it a failure would show the raw bytes of the struct.
void PrintTo(const BadOptions& c, std::ostream* out) { *out << c.name; }

class LauncherRefuses : public ::testing::TestWithParam<BadOptions> {};

TEST_P(LauncherRefuses, WithAMessageAndStatus2BeforeAnythingRuns) {
    const BadOptions& c = GetParam();
    TempDir dir;
    // Two cases use this directory, one as a diskette image and one as a key file. For the other
    // cases it makes no difference.
    fs::create_directories(dir / "keys.dir");
    std::vector<std::string> args = c.arguments;
    // The output options come after the bad ones, so each case also asks for files that a run
    // would leave behind. The --trace here also lets the --trace-only cases reach their own
    // message, since --trace-only without --trace is refused for that reason alone.
    args.insert(args.end(), {"--screen-text", "s.txt", "--trace", "t.txt"});
    std::string error;
    EXPECT_EQ(run_vellidor(args, dir.path(), &error), 2);
    EXPECT_EQ(error.rfind("vellidor: ", 0), 0u) << error;
    EXPECT_NE(error.find(c.named), std::string::npos) << error;
    EXPECT_FALSE(fs::exists(dir / "s.txt"));
    // The trace file may already have been opened when the options are refused, so an empty file
    // passes; one line in it would mean the PC had started.
    EXPECT_TRUE(!fs::exists(dir / "t.txt") || fs::file_size(dir / "t.txt") == 0) << "no call was made";
}

// Several cases sit just past a limit that other tests accept: type 256 against 255, and version
// 3.3 against 3.30. In "13,14" the first item is good, so the message must name '14' and not the
// whole list.
INSTANTIATE_TEST_SUITE_P(
    Options, LauncherRefuses,
    ::testing::Values(
        BadOptions{"UnknownOption", {"--bogus"}, "--bogus"},
        BadOptions{"StrayArgument", {"stray"}, "stray"},
        BadOptions{"UnknownDriveKind", {"--drive-a", "5.25"}, "5.25"},
        BadOptions{"MalformedDriveShowsItsForm", {"--drive-a", "5.25:x.img"}, "give KIND[:IMAGE] or IMAGE"},
        BadOptions{"ImageWithoutKindThatIsNoDiskette", {"--drive-a", "keys.dir"}, "is a directory"},
        BadOptions{"UnknownOptionNamesTheClosest", {"--drive-aa", "x.img"}, "(did you mean --drive-a?)"},
        BadOptions{"DriveTypeAbove255", {"--drive-b", "256"}, "256"},
        BadOptions{"NegativeDriveType", {"--drive-b", "-1"}, "-1"},
        BadOptions{"EmptyDriveKind", {"--drive-a", ":a.img"}, "--drive-a"},
        BadOptions{"KindWithSuffix", {"--drive-a", "1.44mb"}, "1.44mb"},
        BadOptions{"ImageInNoDrive", {"--drive-b", "none:b.img"}, "--drive-b"},
        BadOptions{"StartOnUnmappedDrive", {"--start", "Q:\\"}, "Q:"},
        BadOptions{"StartInMissingDirectory", {"--start", "C:\\MISSING"}, "MISSING"},
        BadOptions{"StartAboveTheRoot", {"--start", "C:\\.."}, "to start in"},
        BadOptions{"StartWithoutDrive", {"--start", "WORK"}, "--start"},
        BadOptions{"MissingHostDirectory", {"--drive-c", "no-such-dir"}, "no-such-dir"},
        BadOptions{"MissingKeysFile", {"--keys-file", "missing.txt"}, "missing.txt"},
        BadOptions{"KeysFileIsADirectory", {"--keys-file", "keys.dir"}, "keys.dir"},
        BadOptions{"KeysAndKeysFile", {"--keys", "Esc", "--keys-file", "k.txt"}, "--keys-file"},
        BadOptions{"UnknownKeyToken", {"--keys", "Esc Foo Enter"}, "Foo"},
        BadOptions{"UnknownKeyName", {"--keys", "Ctrl+1"}, "Ctrl+1"},
        BadOptions{"UnknownDirective", {"--keys", "{bogus x.png}"}, "{bogus x.png}"},
        BadOptions{"DirectiveWithoutFile", {"--keys", "{shot}"}, "{shot}"},
        BadOptions{"UnclosedQuote", {"--keys", "\"abc"}, "\"abc"},
        BadOptions{"UntypeableCharacter", {"--keys", "\"a\tb\""}, "cannot type"},
        BadOptions{"VersionWithoutMinor", {"--dos-version", "6"}, "--dos-version"},
        BadOptions{"VersionOneDigitMinor", {"--dos-version", "3.3"}, "3.3"},
        BadOptions{"VersionNotANumber", {"--dos-version", "x.22"}, "x.22"},
        BadOptions{"EmptyEnvironmentString", {"--env", ""}, "--env"},
        BadOptions{"UnknownFrontEnd", {"--frontend", "curses"}, "curses"},
        BadOptions{"TraceOnlyAnInterruptThePcDoesNotServe", {"--trace-only", "13,14"}, "'14'"},
        BadOptions{"TraceOnlyEmptyItem", {"--trace-only", "13,,21"}, "--trace-only"}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(Launcher, UnknownOptionsAreNamedInTheOrderGivenWithTheClosestKnownOne) {
    TempDir dir;
    std::string error;
    // All three unknown options are reported in one run. The words sdl and stray are not reported
    // beside them, and the =real part is left out of the name. A suggestion appears only where a
    // known option is close, so --bogus gets none.
    EXPECT_EQ(run_vellidor({"--frontnd", "sdl", "--keys", "Esc", "--bogus", "stray", "--drive-spede=real"}, dir.path(),
                           &error),
              2);
    EXPECT_EQ(error,
              "vellidor: unknown option --frontnd (did you mean --frontend?)\n"
              "vellidor: unknown option --bogus\n"
              "vellidor: unknown option --drive-spede (did you mean --drive-speed?)\n"
              "vellidor: see vellidor --help\n");
    // One word is the image for drive A:; a second is one too many.
    EXPECT_EQ(run_vellidor({"--keys", "Esc", "one.img", "two"}, dir.path(), &error), 2);
    EXPECT_EQ(error, "vellidor: unexpected argument 'two'\nvellidor: see vellidor --help\n");
    EXPECT_EQ(run_vellidor({"--keys", "Esc", "one.img", "--drive-a", "two.img"}, dir.path(), &error), 2);
    EXPECT_EQ(error, "vellidor: IMAGE and --drive-a both name drive A:'s diskette: give one of them\n");
}

// The command line read word by word: what --help and --version go with,
// values given with = or in the next word whatever it starts with, and a
// value missing, repeated or not a number.
struct Parsing {
    const char* name;
    std::vector<std::string> arguments;
    int status;
    // An empty string is stricter than a prefix: it demands that nothing at all is written to
    // standard output.
    const char* out;  // the start of standard output
    const char* err;  // all of standard error
};
void PrintTo(const Parsing& c, std::ostream* out) { *out << c.name; }

class LauncherParses : public ::testing::TestWithParam<Parsing> {};

TEST_P(LauncherParses, AsTheUserWroteIt) {
    const Parsing& c = GetParam();
    TempDir dir;
    // Standard error goes to a file of its own so that the captured output holds standard output
    // alone and the two can be checked apart. The name .err is relative, so the cd must come
    // first. Each word is quoted for the shell, so that an empty or odd argument arrives as one
    // word.
    std::string command = "cd " + testing_support::quoted(dir.path()) + " && (" +
                          testing_support::quoted(std::string(VELLIDOR_BINARY));
    for (const std::string& argument : c.arguments) command += " " + testing_support::quoted(argument);
    command += " </dev/null 2>.err)";
    const CommandRun run = run_command(command);
    EXPECT_EQ(run.status, c.status);
    // Only the beginning is compared, so the help text can grow without a change here.
    if (*c.out) EXPECT_EQ(run.output.substr(0, std::strlen(c.out)), c.out);
    else EXPECT_EQ(run.output, "");
    EXPECT_EQ(read_bytes(dir / ".err"), c.err);
}

INSTANTIATE_TEST_SUITE_P(
    CommandLine, LauncherParses,
    ::testing::Values(
        Parsing{"HelpPassesOverUnknownOptionsAndArguments", {"--bogus", "stray", "--help"}, 0, "VELLIDOR 0.1 - ", ""},
        Parsing{"ShortHelpWithMoreLetters", {"-hx"}, 0, "VELLIDOR 0.1 - ", ""},
        Parsing{"HelpDoesNotPassOverAMissingValue", {"--help", "--drive-a"}, 2, "",
                "vellidor: --drive-a: the value KIND[:IMAGE] is missing\nvellidor: see vellidor --help\n"},
        Parsing{"FormatHelpWithoutImage", {"format", "--bogus", "-h"}, 0, "Formats diskette images one after", ""},
        Parsing{"FormatHelpDoesNotPassOverABadNumber", {"format", "--help", "--count", "x"}, 2, "",
                "vellidor format: --count: expected a number, not 'x'\nvellidor format: IMAGE is required\n"
                "vellidor format: see vellidor format --help\n"},
        Parsing{"VersionGoesWithOtherOptions", {"--version", "--keys", "Esc", "--drive-b=720k"}, 0, "vellidor 0.1\n",
                ""},
        Parsing{"VersionDoesNotPassOverAnUnknownOption", {"--version", "--bogus"}, 2, "",
                "vellidor: unknown option --bogus\nvellidor: see vellidor --help\n"},
        Parsing{"FlagSetToNo", {"--version=no", "--keys", "Esc"}, 0, "", ""},
        Parsing{"FlagSetToNeitherYesNorNo", {"--version=maybe"}, 2, "",
                "vellidor: --version: expected yes or no (1 or 0) after =, not 'maybe'\nvellidor: see vellidor --help\n"},
        Parsing{"ValuesAfterEquals", {"--drive-b=720k:b.img", "--keys=Esc"}, 0, "", ""},
        Parsing{"EmptyValueAfterEquals", {"--keys=", "--help"}, 2, "",
                "vellidor: --keys: the value SCRIPT is missing\nvellidor: see vellidor --help\n"},
        Parsing{"MissingValueAtTheEnd", {"--keys", "Esc", "--drive-a"}, 2, "",
                "vellidor: --drive-a: the value KIND[:IMAGE] is missing\nvellidor: see vellidor --help\n"},
        Parsing{"OneValueOptionGivenTwice", {"--drive-a", "a.img", "--keys", "Esc", "--drive-a", "a.img"}, 2, "",
                "vellidor: --drive-a: given more than once; it takes one KIND[:IMAGE]\nvellidor: see vellidor --help\n"},
        Parsing{"ValueThatLooksLikeAnOption", {"--keys", "--version"}, 2, "",
                "vellidor: unknown key in key script: --version\n"},
        Parsing{"DashAloneIsAValue", {"--drive-b", "-", "--keys", "Esc"}, 2, "",
                "vellidor: --drive-b: unknown drive kind '-': give KIND[:IMAGE] or IMAGE, KIND one of none, 360k, "
                "1.2m, 720k, 1.44m, auto, error or a type 0-255, IMAGE a diskette image such as disk.img\n"},
        Parsing{"DoubleDashIsNoOption", {"--", "--keys", "Esc"}, 2, "",
                "vellidor: unknown option --\nvellidor: see vellidor --help\n"},
        Parsing{"UnknownShortOption", {"-x"}, 2, "",
                "vellidor: unknown option -x (did you mean -h?)\nvellidor: see vellidor --help\n"},
        Parsing{"FormatSelectionNotANumber", {"format", "--selection", "x", "a.img"}, 2, "",
                "vellidor format: --selection: expected a number, not 'x'\nvellidor format: see vellidor format --help\n"},
        Parsing{"FormatCountBelowZero", {"format", "--count=-1", "d%d.img"}, 2, "",
                "vellidor format: --count: expected a number, not '-1'\nvellidor format: see vellidor format --help\n"},
        Parsing{"FormatLabelStartingWithADash", {"format", "--label", "-x", "--selection", "2.0", "a.img"}, 2, "",
                "vellidor format: --selection: expected a number, not '2.0'\n"
                "vellidor format: see vellidor format --help\n"},
        Parsing{"FormatWithoutImage", {"format"}, 2, "",
                "vellidor format: IMAGE is required\nvellidor format: see vellidor format --help\n"},
        Parsing{"FormatWithTwoImages", {"format", "a.img", "b.img"}, 2, "",
                "vellidor format: unexpected argument 'b.img'\nvellidor format: see vellidor format --help\n"}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(Launcher, VersionAndKeysFromStandardInput) {
    TempDir dir;
    const CommandRun version = run_command("'" + std::string(VELLIDOR_BINARY) + "' --version");
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.output, "vellidor 0.1\n");
    // Lines that begin with # are comments.
    const CommandRun piped = run_command("cd '" + dir.path().string() +
                                         "' && printf '# the main screen\\n{text s.txt}\\n  # then out\\nEsc\\n' | '" +
                                         VELLIDOR_BINARY + "' --keys-file -");
    // A pipeline's status is that of its last command, so this is the status of vellidor and not
    // of printf. The second comment in the script is indented, which shows that blanks before the
    // # are allowed.
    EXPECT_EQ(piped.status, 0) << piped.output;
    EXPECT_NE(read_bytes(dir / "s.txt").find("Enter Diskette Type"), std::string::npos);
}

// --drive-a IMAGE alone, as emulators take an image: the drive is the kind
// its diskette needs; a new image gets the default 1.44 MB drive.
TEST(Launcher, ImageWithoutAKindGetsTheDriveItsDisketteNeeds) {
    // Each pair holds the mformat options that make the diskette and the drive line expected for
    // it. An empty first string means that no image is made beforehand.
    const std::pair<const char*, const char*> cases[] = {
        {"", "A:  3 1/2 - 1.44MB Drive"},       {"-f 720", "A:  3 1/2 - 720KB Drive"},
        {"-f 1200", "A:  5 1/4 - 1.2MB Drive"}, {"-f 360", "A:  5 1/4 - 360KB Drive"},
        {"-f 1440", "A:  3 1/2 - 1.44MB Drive"},
    };
    for (const auto& [made_by, drive_line] : cases) {
        TempDir dir;
        if (*made_by) {
            // The -C option makes mformat create the image file itself. The test needs mtools
            // installed; without it the assertion stops the test here.
            ASSERT_EQ(run_command("mformat -C " + std::string(made_by) + " -i '" + (dir / "s1.img").string() + "' ::").status, 0);
        }
        // vellidor IMAGE is vellidor --drive-a IMAGE.
        for (const std::vector<std::string>& given :
             {std::vector<std::string>{"--drive-a", "s1.img"}, {"--drive-a", "s%d.img"}, {"s1.img"}}) {
            // All three spellings must lead to the same s1.img: in s%d.img the number of the first
            // diskette is 1. If s1.img does not exist, each of them must show the default drive.
            std::vector<std::string> arguments = given;
            arguments.insert(arguments.end(), {"--screen-text", "s.txt"});
            EXPECT_EQ(run_vellidor(arguments, dir.path()), 3);
            const std::vector<std::string> text = read_screen_text(dir / "s.txt");
            ASSERT_GT(text.size(), 6u);
            EXPECT_NE(text[6].find(drive_line), std::string::npos) << made_by << " " << given.back() << ": " << text[6];
        }
        // The three runs stop at the main screen, so none of them may create the image. It exists
        // afterwards exactly when mformat made it.
        EXPECT_EQ(fs::exists(dir / "s1.img"), *made_by != 0) << "the image is made by the first format only";
    }
}

// One damaged sector in an IMD or HFE image (its data unreadable, or its ID
// gone), on the first track, on a cylinder past 40 or in the boot sector,
// leaves the drive the kind the rest of the diskette needs; and `vellidor
// format --overwrite` formats it as that kind.
TEST(Launcher, DamagedImageKeepsTheKindOfDriveItsDisketteNeeds) {
    // The sector is the number in its ID, counted from 1, not its place on the track. With id_lost
    // the whole sector is taken away; otherwise it stays and only its data is marked unreadable.
    struct Damage {
        const char* what;
        unsigned cylinder, sector;
        bool id_lost;
    };
    // Cylinder 40 matters because a 40-track diskette ends at cylinder 39, so anything found there
    // tells of an 80-track one. Sector 1 of cylinder 0 is the boot sector.
    const Damage damages[] = {
        {"data of sector 5, first track", 0, 5, false}, {"ID of sector 5, first track", 0, 5, true},
        {"data of sector 1, cylinder 40", 40, 1, false},  {"ID of sector 1, cylinder 40", 40, 1, true},
        {"data of the boot sector", 0, 1, false},
    };
    struct Kind {
        const char* kind;
        const char* keys;
        const char* drive_line;
        const char* selection;
    };
    // The keys are the menu selection, a key at the mount prompt, n for no transfer, Enter for no
    // label, and two Esc to leave the question and then the menu. The program then ends by itself
    // with status 0.
    const Kind kinds[] = {{"1.44m", "0 Enter n Enter Esc Esc", "A:  3 1/2 - 1.44MB Drive", "\"selection\":0"},
                          {"720k", "4 Enter n Enter Esc Esc", "A:  3 1/2 - 720KB Drive", "\"selection\":4"}};
    for (const Kind& kind : kinds)
        for (const std::string ending : {".imd", ".hfe"}) {
            TempDir dir;
            const bool imd = ending == ".imd";
            ASSERT_EQ(run_vellidor({"--drive-a", std::string(kind.kind) + ":good" + ending, "--keys", kind.keys},
                                   dir.path()),
                      0);
            const std::string good = read_bytes(dir / ("good" + ending));
            // This is only a view of the bytes in good, so good must stay alive and unchanged
            // until the image has been read.
            const std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(good.data()), good.size());
            const pc::media::DisketteTracks whole = imd ? pc::media::read_imd(bytes) : pc::media::read_hfe(bytes);
            for (const Damage& damage : damages) {
                SCOPED_TRACE(std::string(kind.kind) + " " + ending + ": " + damage.what);
                // Each damage is done to a fresh copy of the undamaged tracks, so the cases do not
                // add up.
                pc::media::DisketteTracks damaged = whole;
                // It has to be a reference: the erase and the status change below must reach
                // damaged, which is what gets written out. Head 0 is used for every case.
                auto& sectors = damaged.at(damage.cylinder, 0).sectors;
                const auto sector = std::find_if(sectors.begin(), sectors.end(), [&](const pc::media::Sector& s) {
                    return s.id.sector == damage.sector;
                });
                ASSERT_NE(sector, sectors.end());
                // Erasing makes the iterator invalid, so it must not be used after this statement.
                if (damage.id_lost) sectors.erase(sector);
                else sector->status = pc::media::SectorStatus::data_error;
                const std::vector<uint8_t> file = imd ? pc::media::write_imd(damaged) : pc::media::write_hfe(damaged);
                const fs::path image = dir / ("x" + ending);
                // The stream is a temporary, destroyed at the end of the statement. That flushes
                // and closes the file before vellidor opens it.
                std::ofstream(image, std::ios::binary | std::ios::trunc)
                    .write(reinterpret_cast<const char*>(file.data()), std::streamsize(file.size()));
                EXPECT_EQ(run_vellidor({"--drive-a", image.filename().string(), "--screen-text", "s.txt"}, dir.path()), 3);
                const std::vector<std::string> text = read_screen_text(dir / "s.txt");
                ASSERT_GT(text.size(), 6u);
                EXPECT_NE(text[6].find(kind.drive_line), std::string::npos) << text[6];
                // Only the two damages on cylinder 40 are formatted as well. No --selection is
                // given, so the selection in the result log is the one the program worked out from
                // the damaged image: 0 for 1.44 MB, 4 for 720 KB.
                if (damage.cylinder == 40) {
                    EXPECT_EQ(run_vellidor({"format", "--overwrite", "--result-log", "l.json", image.filename().string()},
                                           dir.path()),
                              0);
                    EXPECT_NE(read_bytes(dir / "l.json").find(kind.selection), std::string::npos) << read_bytes(dir / "l.json");
                }
            }
        }
}

// The message says what is wrong: too long, whether the directory is there
// or not. What counts is the directory DOS makes of it ("." and ".."
// resolved), and 63 characters are fine.
TEST(Launcher, StartDirectoryLongerThanDosKeepsIsRefusedAsTooLong) {
    TempDir dir;
    std::string dos = "ABCDEFGH";  // eight components: 71 characters
    // Eight names of 8 characters and seven backslashes make 8 * 8 + 7 = 71.
    for (int i = 1; i < 8; ++i) dos += "\\ABCDEFGH";
    auto make = [&](std::string path) {
        std::replace(path.begin(), path.end(), '\\', '/');
        fs::create_directories(dir / path);
    };
    make(dos);
    // The first path exists and the second does not, yet both must get the message about length
    // and not the one about a directory that cannot be started in.
    for (const std::string& start : {dos, "MISSING\\" + dos}) {
        std::string error;
        EXPECT_EQ(run_vellidor({"--start", "C:\\" + start, "--keys", "Esc"}, dir.path(), &error), 2) << start;
        EXPECT_NE(error.find("is too long: DOS keeps at most 63 characters"), std::string::npos) << error;
        EXPECT_EQ(error.find("to start in"), std::string::npos) << error;
    }
    // The first 53 characters are six whole components, 6 * 8 + 5. The backslash and ABCDE.FGH add
    // 10, which gives exactly the limit of 63.
    const std::string longest = dos.substr(0, 53) + "\\ABCDE.FGH";  // 63 characters
    ASSERT_EQ(longest.size(), 63u);
    std::string error;
    // This run must come before make(longest): it shows that a path of 63 characters is refused
    // only because it is missing. Once the directory is made, the same command succeeds.
    EXPECT_EQ(run_vellidor({"--start", "C:\\" + longest, "--keys", "Esc"}, dir.path(), &error), 2);
    EXPECT_NE(error.find("to start in"), std::string::npos) << "not there, but not too long: " << error;
    make(longest);
    EXPECT_EQ(run_vellidor({"--start", "C:\\" + longest, "--keys", "Esc"}, dir.path()), 0);
    // As typed this is longer than 71 characters, but the three ".." leave five components, 5 * 8
    // + 4 = 44 characters, so it is accepted.
    EXPECT_EQ(run_vellidor({"--start", "C:\\" + dos + "\\..\\..\\..", "--keys", "Esc"}, dir.path()), 0);
}

TEST(Launcher, KeysFileAndDosVersionAreAccepted) {
    TempDir dir;
    // Keys may be parted by line ends and indented, and a quoted text may stand among key names.
    std::ofstream(dir / "keys.txt") << "F1\n  \"9\"\n";
    EXPECT_EQ(run_vellidor({"--keys-file", "keys.txt", "--dos-version", "3.30"}, dir.path()), 0);
}

// Every line: interrupt/function, the registers in, "->", the registers out.
TEST(Launcher, TraceHasOneLinePerCallWithInterruptAndFunction) {
    TempDir dir;
    ASSERT_EQ(run_vellidor({"--keys", "0 Enter n Enter Esc Esc", "--trace", "t.txt"}, dir.path()), 0);
    std::ifstream in(dir / "t.txt");
    // Upper-case digits only: a trace in lower-case hex would fail the check below.
    auto hex = [](char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); };
    std::map<std::string, int> functions;
    std::string line, last;
    while (std::getline(in, line)) {
        const size_t arrow = line.find(" -> ");
        // The size is tested first because the indexes up to 6 rely on it. A line such as "21/4C
        // AL=00 -> -" has the interrupt at 0, the function at 3 and the registers from 6 on;
        // something must stand on both sides of the arrow.
        ASSERT_TRUE(line.size() > 6 && hex(line[0]) && hex(line[1]) && line[2] == '/' && hex(line[3]) &&
                    hex(line[4]) && line[5] == ' ' && line[6] != ' ' && arrow != std::string::npos &&
                    arrow > 6 && arrow + 4 < line.size())
            << line;
        // The first five characters, such as 13/05, are the key for counting.
        ++functions[line.substr(0, 5)];
        last = line;
    }
    // The sum is 27880 pixel writes. Any change to what is drawn on the way through this script
    // changes it, so work the terms out again rather than pasting in a new total.
    EXPECT_EQ(functions["10/0C"], 11328 + 2 * 577 + 2 * 576 + 2 * 178 + 2 * 195 + 3 * 4500)
        << "dots, box lines, the bar background twice and the bar once";
    // One format call for each track: 80 cylinders times 2 heads.
    EXPECT_EQ(functions["13/05"], 160) << "every track of the 1.44 MB diskette";
    EXPECT_EQ(functions["21/3B"], 1);
    EXPECT_EQ(functions["13/08"], 2);
    EXPECT_EQ(functions["21/07"], 5);
    // Function 4Ch ends the program and does not return, so the trace shows a dash where the
    // registers out would be. AL=00 is the exit code.
    EXPECT_EQ(last, "21/4C AL=00 -> -");

    // The same run on a fresh diskette, only INT 13h and 21h: the same calls
    // of theirs, no pixel writes.
    TempDir fresh;
    // An interrupt may be written with or without the h. The fresh directory is needed because the
    // first run left a formatted a.img behind, and a diskette that is no longer blank could lead
    // to other calls.
    ASSERT_EQ(run_vellidor({"--keys", "0 Enter n Enter Esc Esc", "--trace", "u.txt", "--trace-only", "13,21h"},
                           fresh.path()),
              0);
    std::map<std::string, int> kept;
    for (const TraceLine& l : read_trace(fresh / "u.txt")) ++kept[l.text.substr(0, 2)];
    // This must be checked before the loop, because kept[interrupt] adds a missing key and would
    // hide that an interrupt was absent.
    EXPECT_EQ(kept.size(), 2u);
    for (const char* interrupt : {"13", "21"}) {
        int all = 0;
        // Adds up the first run's counts for every function of this interrupt, to be compared with
        // the filtered trace.
        for (const auto& [call, count] : functions) all += call.rfind(interrupt, 0) == 0 ? count : 0;
        EXPECT_EQ(kept[interrupt], all) << interrupt;
    }
    std::string error;
    EXPECT_EQ(run_vellidor({"--keys", "Esc", "--trace-only", "13"}, dir.path(), &error), 2);
    EXPECT_NE(error.find("--trace-only goes with --trace FILE"), std::string::npos) << error;
}

// A trace or a result log that does not reach its file ends the run with
// status 1 and a message, as a screen file does; the run itself is done.
TEST(Launcher, TraceOrResultLogThatCannotBeWrittenEndsWithStatus1AndAMessage) {
    TempDir dir;
    SmallTmpfs disk(dir / "small");
    // On Linux every write to /dev/full fails with "No space left on device", so this case works
    // without root. The full tmpfs adds an ordinary file that meets the same error.
    std::vector<std::string> files = {"/dev/full"};
    if (disk.mounted()) {
        disk.fill();
        files.push_back((dir / "small" / "out.txt").string());
    } else {
        std::cerr << "only /dev/full: mounting a tmpfs to fill needs root\n";
    }
    struct Case {
        std::vector<std::string> arguments;  // the output file follows
        const char* said;
    };
    const Case cases[] = {
        {{"--keys", "0 Enter n Enter Esc Esc", "--trace"}, "vellidor: cannot write the trace file "},
        {{"--keys", "0 Enter n Enter Esc Esc", "--result-log"}, "vellidor: cannot write the result log "},
        {{"format", "a.img", "--result-log"}, "vellidor format: cannot write the result log "},
    };
    for (const Case& c : cases)
        for (const std::string& file : files) {
            std::vector<std::string> arguments = c.arguments;
            arguments.push_back(file);
            std::string error;
            EXPECT_EQ(run_vellidor(arguments, dir.path(), &error), 1) << arguments.front() << " " << file;
            // The message must hold the file's name and the system's reason, not only the fixed
            // text.
            EXPECT_NE(error.find(c.said + file + ": No space left on device"), std::string::npos) << error;
            // 80 cylinders * 2 heads * 18 sectors * 512 bytes. The first two cases name no image,
            // and their diskette is a.img too.
            EXPECT_EQ(fs::file_size(dir / "a.img"), 1'474'560u) << "the format was done";
            // Without this the next run would find a diskette already formatted, and the size
            // check could pass on the file left by an earlier run.
            fs::remove(dir / "a.img");
        }
}

// A key script is held in a few bytes a key: a 5 MB quoted text and two
// million key names stay far below what one step a key as a record of
// strings took (808 MB for the text). The largest child's peak is counted,
// and each script's run is the biggest one this test makes.
TEST(Launcher, LongKeyScriptsAreHeldInAFewBytesAKey) {
    TempDir dir;
    std::ofstream(dir / "text.txt") << '"' << std::string(5'000'000, 'A') << '"';
    std::ofstream names(dir / "names.txt");
    // Esc comes first, so the program ends at the first key it reads and the two million others
    // only have to be held.
    names << "Esc";
    for (int i = 0; i < 2'000'000; ++i) names << " Up";
    // This stream has a name and lives to the end of the test, so it must be closed here;
    // otherwise the end of the script could still be in its buffer when vellidor reads the file.
    names.close();
    for (const char* script : {"names.txt", "text.txt"}) {
        EXPECT_EQ(run_vellidor({"--keys-file", script}, dir.path()), 0) << script;
        rusage usage{};
        // The figure is the largest peak of all children waited for so far and never goes down.
        // The second check therefore covers both scripts, and a larger child run earlier in the
        // same process would count as well.
        ASSERT_EQ(::getrusage(RUSAGE_CHILDREN, &usage), 0);
        // Linux gives ru_maxrss in kilobytes, so the limit is 200 MB. For five million characters
        // that is about 42 bytes a key, with the whole rest of the program included.
        EXPECT_LT(usage.ru_maxrss, 200 * 1024) << script << ": kilobytes at the peak";
    }
}

}  // namespace
