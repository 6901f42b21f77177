// The window front end on a real X server (Xvfb): it shows the same pixels
// as the headless screenshot of the same run, scaled by a whole multiple;
// keys typed into it (xdotool) drive the program; closing the window or a
// signal switches the PC off.
#include <gtest/gtest.h>

#include <csignal>

#include "launcher/launcher.hpp"
#include "tests/support/desktop.hpp"
#include "tests/support/golden.hpp"
#include "tests/support/test_machine.hpp"

using namespace testing_support;
using namespace std::chrono_literals;

namespace {

class WindowInXvfb : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* tool : {"Xvfb", "xdotool", "xwd"})
            if (!have_program(tool)) GTEST_SKIP() << tool << " is not installed";
        xvfb.emplace(1400, 1050);
        if (!xvfb->running()) GTEST_SKIP() << "Xvfb does not start here";
    }

    // vellidor in its window; SDL's X libraries keep some memory to the
    // end, which is theirs, so the leak check is off for this process.
    void start(std::vector<std::string> options = {}) {
        options.insert(options.begin(), {VELLIDOR_BINARY, "--frontend", "sdl"});
        program.emplace(options,
                        std::vector<std::string>{"DISPLAY=" + xvfb->display(), "WAYLAND_DISPLAY",
                                                 "ASAN_OPTIONS=detect_leaks=0"},
                        dir.path());
        ASSERT_TRUE(wait_until([&] { return find_window(); }, 10s));
        ASSERT_FALSE(window_picture().rgb.empty()) << "the window " << window << " takes no picture";
    }
    // The program's window, shown: SDL may make one and put another in its
    // place as it sets up its renderer, so the window is found again where
    // the one found first is gone.
    bool find_window() {
        const std::string found = x({"xdotool", "search", "--onlyvisible", "--name", "^VELLIDOR"});
        window = found.substr(0, found.find('\n'));
        return !window.empty();
    }
    std::string x(const std::vector<std::string>& command) { return output_of(command, nullptr, {"DISPLAY=" + xvfb->display()}); }

    // The window's picture; where xwd gives none (the window found is gone),
    // the window is found again and asked for a few seconds.
    pc::RgbImage window_picture() {
        pc::RgbImage picture;
        wait_until([&] {
            x({"xwd", "-silent", "-id", window, "-out", (dir / "window.xwd").string()});
            picture = read_xwd(dir / "window.xwd");
            if (!picture.rgb.empty()) return true;
            find_window();
            return false;
        }, 5s);
        return picture;
    }

    // The headless screenshot after these keys, from the same command line.
    pc::RgbImage headless_shot(const std::string& keys) {
        TempDir other;
        EXPECT_EQ(run_vellidor({"--keys", keys + " {shot shot.png}"}, other.path()), 3);
        return read_png(other / "shot.png").value_or(pc::RgbImage{});
    }

    // Window pixels that differ from the screen scaled by the largest whole
    // multiple that fits the window, centred; -1 for a window too small.
    static long differences(const pc::RgbImage& window, const pc::RgbImage& screen) {
        if (window.rgb.empty() || screen.rgb.empty()) return -1;
        const int scale = std::min(window.width / screen.width, window.height / screen.height);
        if (scale < 1) return -1;
        const int left = (window.width - screen.width * scale) / 2, top = (window.height - screen.height * scale) / 2;
        long count = 0;
        for (int y = 0; y < screen.height * scale; ++y)
            for (int x = 0; x < screen.width * scale; ++x) {
                const uint8_t* w = &window.rgb[(size_t(top + y) * size_t(window.width) + size_t(left + x)) * 3];
                const uint8_t* s = &screen.rgb[(size_t(y / scale) * size_t(screen.width) + size_t(x / scale)) * 3];
                if (w[0] != s[0] || w[1] != s[1] || w[2] != s[2]) ++count;
            }
        return count;
    }
    // Waits until the window shows this screen; the last difference if not.
    long settle_on(const pc::RgbImage& screen) {
        long last = -1;
        wait_until([&] { return (last = differences(window_picture(), screen)) == 0; }, 10s);
        return last;
    }

    std::optional<Xvfb> xvfb;
    TempDir dir;
    std::optional<Child> program;
    std::string window;
};

}  // namespace

TEST_F(WindowInXvfb, ShowsTheHeadlessPixelsAndKeysDriveIt) {
    start();
    const pc::RgbImage main = headless_shot("");
    EXPECT_EQ(settle_on(main), 0);
    const pc::RgbImage picture = window_picture();
    EXPECT_EQ(picture.width, 1280);  // twice 640: the largest multiple on a 1400x1050 screen
    EXPECT_EQ(picture.height, 960);

    x({"xdotool", "windowfocus", "--sync", window});
    x({"xdotool", "key", "0"});
    EXPECT_EQ(settle_on(headless_shot("0")), 0);  // the result, a second's pause, "Format Another"
    x({"xdotool", "key", "Escape"});
    EXPECT_EQ(settle_on(main), 0);
    x({"xdotool", "key", "Escape"});
    EXPECT_EQ(program->wait(10s), std::optional<int>(0));
}

TEST_F(WindowInXvfb, ClosingTheWindowSwitchesThePcOff) {
    start();
    ASSERT_TRUE(ask_window_to_close(xvfb->display(), std::stoul(window)));
    EXPECT_EQ(program->wait(10s), std::optional<int>(launcher::exit_power_off));
}

TEST_F(WindowInXvfb, SigtermSwitchesThePcOff) {
    start();
    ::kill(program->pid(), SIGTERM);
    EXPECT_EQ(program->wait(10s), std::optional<int>(128 + SIGTERM));
}

TEST_F(WindowInXvfb, HostKeysChangeTheDisketteAndTheTitleSaysWhatTheDriveHolds) {
    start({"--drive-a", "1.44m:disk%02d.img"});
    auto titled = [&](const std::string& title) {
        return wait_until([&] { return !x({"xdotool", "search", "--name", "^" + title + "$"}).empty(); }, 10s);
    };
    EXPECT_TRUE(titled("VELLIDOR - A: disk01.img"));
    x({"xdotool", "windowfocus", "--sync", window});
    x({"xdotool", "key", "ctrl+F4"});
    EXPECT_TRUE(titled("VELLIDOR - A: disk02.img"));
    x({"xdotool", "key", "ctrl+F7"});
    EXPECT_TRUE(titled("VELLIDOR - A: disk02.img, protected"));
    x({"xdotool", "key", "ctrl+F5"});
    EXPECT_TRUE(titled("VELLIDOR - A: empty"));
    x({"xdotool", "key", "Escape"});
    EXPECT_EQ(program->wait(10s), std::optional<int>(0));
}

// Ctrl+F8 in the window: the question on the picture's bottom row and in
// the title, the name typed and completed with Tab, the image put in the
// drive; a file dropped on the window goes in too; the window carries its
// icon (_NET_WM_ICON).
TEST_F(WindowInXvfb, CtrlF8PutsANamedImageInAndTheWindowHasItsIcon) {
    if (!have_program("xprop")) GTEST_SKIP() << "xprop is not installed";
    ASSERT_EQ(run_command("mformat -C -f 1440 -i '" + (dir / "ro.img").string() + "' ::").status, 0);
    std::filesystem::permissions(dir / "ro.img", std::filesystem::perms::owner_read);
    write_bytes(dir / "second.img", "");
    start({"--drive-a", "ro.img"});
    auto titled = [&](const std::string& title) {
        return wait_until([&] { return !x({"xdotool", "search", "--name", "^" + title + "$"}).empty(); }, 10s);
    };
    EXPECT_TRUE(titled("VELLIDOR - A: ro.img, read-only for you"));
    EXPECT_NE(x({"xprop", "-id", window, "_NET_WM_ICON"}).find("Icon (32 x 32)"), std::string::npos);
    x({"xdotool", "windowfocus", "--sync", window});
    x({"xdotool", "key", "ctrl+F7"});
    EXPECT_TRUE(titled("VELLIDOR - A: ro.img, read-only for you - A: stays protected: the file's permissions let "
                       "no one write it"));
    const pc::RgbImage before = window_picture();
    x({"xdotool", "key", "ctrl+F8"});
    EXPECT_TRUE(titled("VELLIDOR - Image file for drive A: "));
    x({"xdotool", "type", "sec"});
    x({"xdotool", "key", "Tab"});
    EXPECT_TRUE(titled("VELLIDOR - Image file for drive A: second.img"));
    EXPECT_GT(differences(window_picture(), before), 0) << "the question stands on the picture";
    x({"xdotool", "key", "Return"});
    EXPECT_TRUE(titled("VELLIDOR - A: second.img"));
    // A file dropped on the window goes in as well.
    ASSERT_EQ(run_command("mformat -C -f 1440 -i '" + (dir / "dropped.img").string() + "' ::").status, 0);
    EXPECT_TRUE(drop_file_on(xvfb->display(), std::stoul(window), (dir / "dropped.img").string()));
    EXPECT_TRUE(titled("VELLIDOR - A: dropped.img"));
    x({"xdotool", "key", "ctrl+F8"});
    x({"xdotool", "type", "second.img"});
    x({"xdotool", "key", "Return"});
    EXPECT_TRUE(titled("VELLIDOR - A: second.img"));
    x({"xdotool", "key", "0"});
    x({"xdotool", "key", "Return"});  // at the mount prompt: the new image is formatted
    EXPECT_TRUE(wait_until([&] { return std::filesystem::file_size(dir / "second.img") == 1'474'560u; }, 10s));
    for (const char* key : {"n", "Return", "Escape", "Escape"}) x({"xdotool", "key", key});
    EXPECT_EQ(program->wait(10s), std::optional<int>(0));
}
