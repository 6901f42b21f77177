// The command line of the front ends: which one a run gets and when it is
// refused, --help with every default, the man page, and the installation.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>

#include "tests/support/desktop.hpp"
#include "tests/support/test_machine.hpp"

using namespace testing_support;

TEST(LauncherFrontends, ChoiceOfFrontEndAndItsRefusals) {
    struct Case {
        std::vector<std::string> arguments;
        int status;
        std::string message;
    };
    // run_vellidor runs with no terminal and no display.
    const Case cases[] = {
        {{}, 3, ""},  // auto finds neither: headless, with no keys
        {{"--keys", "Esc"}, 0, ""},
        {{"--frontend", "auto", "--keys", "Esc"}, 0, ""},
        {{"--frontend", "headless", "--keys", "Esc"}, 0, ""},
        {{"--frontend", "bogus"}, 2, "unknown front end 'bogus'"},
        {{"--frontend", "terminal"}, 2, "--frontend terminal: standard input and output are not a terminal"},
        {{"--frontend", "sdl"}, 2, "--frontend sdl: no display"},
        {{"--frontend", "terminal", "--keys", "Esc"}, 2, "go with --frontend headless"},
        {{"--frontend", "sdl", "--screenshot", "x.png"}, 2, "go with --frontend headless"},
        {{"--frame-log", "no/such/dir/log"}, 2, "--frame-log: cannot write no/such/dir/log"},
    };
    for (const Case& c : cases) {
        TempDir dir;
        std::string error;
        std::string shown;
        for (const auto& a : c.arguments) shown += a + " ";
        EXPECT_EQ(run_vellidor(c.arguments, dir.path(), &error), c.status) << shown << error;
        EXPECT_NE(error.find(c.message), std::string::npos) << shown << error;
    }
}

TEST(LauncherFrontends, HelpGivesEveryDefaultAndTheManPageEveryOption) {
    int status = -1;
    const std::string help = output_of({VELLIDOR_BINARY, "--help"}, &status);
    ASSERT_EQ(status, 0);
    std::ifstream in(std::string(VELLIDOR_SOURCE_DIR) + "/docs/vellidor.1");
    std::ostringstream text;
    text << in.rdbuf();
    const std::string man = std::regex_replace(text.str(), std::regex(R"(\\-)"), "-");

    const std::regex option(R"(^\s+(-h,)?(--[a-z-]+)(\s|=)(.*)$)");
    int options = 0;
    std::istringstream lines(help);
    for (std::string line; std::getline(lines, line);) {
        std::smatch m;
        if (!std::regex_match(line, m, option)) continue;
        ++options;
        const std::string name = m[2];
        if (name != "--help")
            EXPECT_TRUE(line.find('=') != std::string::npos || line.find("default") != std::string::npos) << line;
        // The man page gives --drive-d ... --drive-z as one entry.
        const bool further_drive = std::regex_match(name, std::regex("--drive-[e-y]"));
        if (!further_drive) EXPECT_TRUE(std::regex_search(man, std::regex(name + "([^a-z-]|$)"))) << name;
    }
    EXPECT_GE(options, 37);  // --help, A: to Z:, and the rest
}

TEST(LauncherFrontends, InstallPutsTheProgramAndTheManPageInPlace) {
    TempDir prefix;
    int status = -1;
    output_of({CMAKE_COMMAND, "--install", VELLIDOR_BUILD_DIR, "--prefix", prefix.path().string()}, &status);
    ASSERT_EQ(status, 0);
    EXPECT_TRUE(std::filesystem::exists(prefix / "share/man/man1/vellidor.1"));
    EXPECT_TRUE(std::filesystem::exists(prefix / "share/doc/vellidor/README.md"));
    // The installed program needs nothing else: the font is built in.
    TempDir run;
    const std::string text = (run / "screen.txt").string();
    output_of({(prefix / "bin/vellidor").string(), "--drive-c", run.path().string(), "--keys", "{text " + text + "} Esc"},
              &status);
    EXPECT_EQ(status, 0);
    EXPECT_NE(read_screen_text(text).at(1).find("Format Diskettes"), std::string::npos);
}
