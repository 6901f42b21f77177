// The command line of the front ends: which one a run gets and when it is
// refused, --help with every default, the man page, and the installation.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "tests/support/desktop.hpp"
#include "tests/support/golden.hpp"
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
    std::string man((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    for (size_t at; (at = man.find("\\-")) != std::string::npos;) man.erase(at, 1);  // roff's \- is -
    // An option is in the man page when its name stands there whole.
    auto in_man = [&](const std::string& name) {
        for (size_t at = man.find(name); at != std::string::npos; at = man.find(name, at + 1)) {
            const char next = at + name.size() < man.size() ? man[at + name.size()] : ' ';
            if (!std::isalnum(static_cast<unsigned char>(next)) && next != '-') return true;
        }
        return false;
    };

    int options = 0;
    std::istringstream lines(help);
    for (std::string line; std::getline(lines, line);) {
        const size_t dashes = line.find("--");
        if (dashes == std::string::npos || line.find_first_not_of(" -h,") < dashes) continue;
        const size_t end = line.find_first_of(" =", dashes);
        const std::string name = line.substr(dashes, end - dashes);
        ++options;
        if (name != "--help") {
            EXPECT_TRUE(line.find('=') != std::string::npos || line.find("default") != std::string::npos) << line;
        }
        // The man page gives --drive-d ... --drive-z as one entry.
        const bool further_drive = name.size() == 9 && name.rfind("--drive-", 0) == 0 && name[8] > 'd' && name[8] < 'z';
        if (!further_drive) {
            EXPECT_TRUE(in_man(name)) << name;
        }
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
    EXPECT_TRUE(std::filesystem::exists(prefix / "bin" / VELLIDOR_MODULE_DIR / "vellidor-sdl.so"));
    // The installed program needs nothing else: the font is built in.
    TempDir run;
    const std::string text = (run / "screen.txt").string();
    output_of({(prefix / "bin/vellidor").string(), "--drive-c", run.path().string(), "--keys", "{text " + text + "} Esc"},
              &status);
    EXPECT_EQ(status, 0);
    EXPECT_NE(read_screen_text(text).at(1).find("Format Diskettes"), std::string::npos);
    // It finds the window's module where it was installed: what it misses
    // is only the display.
    const std::string error = output_of(
        {"sh", "-c", "'" + (prefix / "bin/vellidor").string() + "' --frontend sdl 2>&1"}, &status,
        {"DISPLAY", "WAYLAND_DISPLAY"});
    EXPECT_EQ(status, 2);
    EXPECT_NE(error.find("--frontend sdl: no display"), std::string::npos) << error;
}

TEST(LauncherFrontends, ReadmePicturesAreWhatTheProgramDrawsNow) {
    TempDir out;
    int status = -1;
    output_of({"sh", std::string(VELLIDOR_SOURCE_DIR) + "/docs/make-pictures.sh", VELLIDOR_BINARY, out.path().string()},
              &status);
    ASSERT_EQ(status, 0);
    for (const char* name : {"main-screen.png", "formatting.png", "colour-editor.png"}) {
        const auto made = read_png(out / name);
        const auto kept = read_png(std::filesystem::path(VELLIDOR_SOURCE_DIR) / "docs" / name);
        ASSERT_TRUE(made && kept) << name;
        EXPECT_EQ(made->width, 640) << name;
        EXPECT_TRUE(made->rgb == kept->rgb) << "docs/" << name << " is out of date: run docs/make-pictures.sh";
    }
}
