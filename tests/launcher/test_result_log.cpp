// What a script can trust after a headless run: the result log's line for
// each diskette, and what standard error says when the key script and the
// program part (where the program stood, the steps of the script left).
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "tests/support/test_machine.hpp"

using namespace testing_support;
namespace fs = std::filesystem;

namespace {

// Stand-ins for the system files, in the current directory (C:).
void make_system(const TempDir& dir) {
    write_bytes(dir / "IO.SYS", std::string(4000, 'i'));
    write_bytes(dir / "MSDOS.SYS", std::string(3000, 'm'));
    write_bytes(dir / "COMMAND.COM", std::string(5000, 'c'));
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

}  // namespace

TEST(ResultLog, OneLinePerDisketteSayingWhatItGot) {
    struct Case {
        const char* name;
        std::vector<std::string> options;
        std::string keys;
        std::vector<std::vector<std::string>> lines;  // for each line, runs of fields it holds
    };
    const Case cases[] = {
        {"FormattedWithSystemAndLabel", {}, "0 Enter y \"WORK\" Enter Esc Esc",
         {{"{\"drive\":\"A:\",\"image\":\"a.img\",\"selection\":0,\"finished\":true,\"formatted\":true,"
           "\"not_written\":null,\"result\":\"There Were No Errors Reported On This Diskette\",\"data_question\":false,"
           "\"data_answer\":null,\"unreadable_data\":false,\"transfer_answer\":\"Y\","
           "\"system_files\":[\"IO.SYS\",\"MSDOS.SYS\",\"COMMAND.COM\"],\"label\":\"WORK\","
           "\"serial\":\"3952-0FD9\",\"tracks_formatted\":160,\"bad_sectors\":0}"}}},
        {"BadTrack", {"--bad-track", "A:5:0"}, "2 Enter Enter n Enter Esc Esc",
         {{"\"selection\":2,", "\"result\":\"Bad Sectors On Diskette - Format Again\"",
           "\"tracks_formatted\":158,\"bad_sectors\":18}"}}},
        {"Retries", {"--bad-track", "A:5:0:1"}, "0 Enter n Enter Esc Esc",
         {{"\"result\":\"There Were Some Retries On This Diskette ?\"", "\"bad_sectors\":0}"}}},
        // The second time a.img holds the system files: the data question.
        {"SkippedAtTheDataQuestionThenFormatted", {}, "0 Enter y Enter Esc 0 Enter n 0 Enter y n Enter Esc Esc",
         {{"\"system_files\":[\"IO.SYS\",\"MSDOS.SYS\",\"COMMAND.COM\"]"},
          {"\"finished\":true,\"formatted\":false,\"not_written\":null,\"result\":null,\"data_question\":true,\"data_answer\":\"N\","
           "\"unreadable_data\":false,\"transfer_answer\":null,\"system_files\":[],\"label\":\"\",\"serial\":\"3952-0FD9\","
           "\"tracks_formatted\":0,\"bad_sectors\":0}"},
          {"\"formatted\":true,\"not_written\":null,\"result\":\"There Were No Errors Reported On This Diskette\","
           "\"data_question\":true,\"data_answer\":\"Y\",\"unreadable_data\":false,\"transfer_answer\":\"N\",\"system_files\":[]"}}},
        {"EscAtTheMountPromptLeavesNoLine", {}, "0 Esc Esc", {}},
        {"UnfinishedWhenTheScriptRunsOutAtTheLabel", {"--drive-a", "none", "--drive-b", "720k:b.img"}, "4 Enter n",
         {{"{\"drive\":\"B:\",\"image\":\"b.img\",\"selection\":4,\"finished\":false,\"formatted\":true,"}}},
        {"TheSeriesImageFormatted", {"--drive-a", "s%d.img"}, "0 Enter n Enter {next A} Enter n Enter Esc Esc",
         {{"\"image\":\"s1.img\""}, {"\"image\":\"s2.img\""}}},
    };
    for (const Case& c : cases) {
        TempDir dir;
        make_system(dir);
        std::vector<std::string> args = c.options;
        args.insert(args.end(), {"--keys", c.keys, "--result-log", "log.json"});
        run_vellidor(args, dir.path());
        const std::vector<std::string> lines = lines_of(read_bytes(dir / "log.json"));
        ASSERT_EQ(lines.size(), c.lines.size()) << c.name << "\n" << read_bytes(dir / "log.json");
        for (size_t i = 0; i < lines.size(); ++i)
            for (const std::string& fields : c.lines[i])
                EXPECT_NE(lines[i].find(fields), std::string::npos) << c.name << ": " << fields << "\n" << lines[i];
    }
}

TEST(ResultLog, UnwritableLogIsABadOption) {
    TempDir dir;
    std::string error;
    EXPECT_EQ(run_vellidor({"--keys", "Esc", "--result-log", "no/such/dir/log.json"}, dir.path(), &error), 2);
    EXPECT_NE(error.find("--result-log: cannot write no/such/dir/log.json"), std::string::npos) << error;
}

TEST(ScriptEnd, StandardErrorSaysWhereTheProgramStoodOrWhatWasLeft) {
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        int status;
        std::string said;  // the whole of standard error
    };
    const Case cases[] = {
        // No terminal and no display here: no one to read keys from.
        {"NoScript", {}, 3,
         "vellidor: the program waits for a key at \"Enter Diskette Type  ( 0-5 ) - ESC or ENTER To End\", and "
         "there is no terminal or display to read keys from: give them with --keys or --keys-file, or format "
         "images with vellidor format (see vellidor format --help)\n"},
        {"NoScriptHeadless", {"--frontend", "headless"}, 3,
         "vellidor: the key script ran out at \"Enter Diskette Type  ( 0-5 ) - ESC or ENTER To End\"\n"},
        {"AtTheDataQuestion", {"--keys", "0 Enter y Enter Esc 0 Enter"}, 3,
         "vellidor: the key script ran out at \"Diskette Contains Data - Continue ? ( Y or N )\"\n"},
        {"InTheColourEditor", {"--keys", "Alt+C"}, 3,
         "vellidor: the key script ran out in the colour editor, at \"Background\"\n"},
        // The diskette taken out halfway through its format: what its file holds.
        {"AtAnEmptyDrive", {"--drive-speed", "real", "--keys", "0 Enter {wait 5} {eject A}"}, 3,
         "vellidor: the key script ran out while the program waits: drive A: holds no diskette\n"
         "vellidor: a.img: the raw image is in the 1.44 MB layout (1,474,560 bytes) and does not keep all the "
         "diskette holds: unformatted tracks, zeros in the file (cylinders 5-79). An .imd or .hfe image keeps every "
         "track as it was formatted.\n"},
        {"AtAProtectedDiskette", {"--write-protect", "A", "--keys", "0 Enter"}, 3,
         "vellidor: the key script ran out while the program waits: drive A: holds a write-protected diskette "
         "(a.img)\n"},
        {"StepsLeft", {"--keys", "Esc {shot x.png} Enter \"AB\""}, 0,
         "vellidor: the program ended with 4 steps of the key script left: {shot x.png} Enter A B\n"},
        {"NothingLeft", {"--keys", "Esc"}, 0, ""},
    };
    for (const Case& c : cases) {
        TempDir dir;
        make_system(dir);
        std::string error;
        EXPECT_EQ(run_vellidor(c.arguments, dir.path(), &error), c.status) << c.name;
        EXPECT_EQ(error, c.said) << c.name;
    }
}

// A run that stops while the format waits at an empty drive: the screen
// files show the notice it stopped at, not the screen of the last key.
TEST(ScriptEnd, ScreenFilesOfARunStoppedAtADriveShowItsNotice) {
    TempDir dir;
    run_vellidor({"--drive-speed", "real", "--keys", "0 Enter {wait 5} {eject A}", "--screen-text", "s.txt"},
                 dir.path());
    const std::vector<std::string> screen = read_screen_text(dir / "s.txt");
    ASSERT_GT(screen.size(), 26u);
    EXPECT_NE(screen[26].find("Drive A: Not Ready - Insert The Diskette"), std::string::npos) << screen[26];
}
