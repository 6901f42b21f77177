// The terminal front end in a real terminal (tmux): it shows the main
// screen, takes keys, says when the terminal is too small, and puts the
// terminal back however the run ends.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "frontend/terminal_screen.hpp"
#include "tests/support/desktop.hpp"
#include "tests/support/test_machine.hpp"

using namespace testing_support;
using namespace std::chrono_literals;

namespace {

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The main screen's rows as the terminal front end draws them, without the
// trailing blanks that capture-pane leaves out.
std::vector<std::string> expected_main_screen() {
    TestMachine t;
    EXPECT_EQ(t.run_program(), 3);
    const auto cells = frontend::terminal_cells(pc::take_snapshot(t.machine().vga()));
    std::vector<std::string> rows;
    for (int r = 0; r < frontend::terminal_rows; ++r) {
        std::string row;
        for (int c = 0; c < frontend::terminal_columns; ++c)
            pc::append_utf8(row, cells[size_t(r * frontend::terminal_columns + c)].character);
        row.erase(row.find_last_not_of(' ') + 1);
        rows.push_back(row);
    }
    return rows;
}

class TerminalInTmux : public ::testing::Test {
protected:
    void SetUp() override {
        if (!have_program("tmux")) GTEST_SKIP() << "tmux is not installed";
    }

    // Runs vellidor in a pane of this size, in a shell that keeps the
    // terminal settings from before and after and the exit status.
    // `environment` (NAME=VALUE ...) goes before the command; its standard
    // error goes to the file "err".
    void start(int width, int height, const std::string& options = "", const std::string& frontend = "terminal",
               const std::string& environment = "") {
        // The shell traps Ctrl+C's SIGINT so that it lives on to look at the
        // terminal after vellidor.
        const std::string script = "trap true INT; cd '" + dir.path().string() +
                                   "' && stty -g > before && COLORTERM=truecolor LC_ALL=C.UTF-8 " + environment + " '" +
                                   VELLIDOR_BINARY + "' --frontend " + frontend + " " + options +
                                   " 2>err; echo $? > status; stty -g > after; sleep 600";
        int status = -1;
        tmux.run({"new-session", "-d", "-s", "test", "-x", std::to_string(width), "-y", std::to_string(height), "sh",
                  "-c", script},
                 &status);
        ASSERT_EQ(status, 0);
    }
    bool shows(const std::string& text) {
        return wait_until([&] { return tmux.capture().find(text) != std::string::npos; }, 10s);
    }
    void keys(const std::string& key) { tmux.run({"send-keys", "-t", "test", key}); }
    // After a format: no system files, no volume label.
    void decline_system_and_label() {
        EXPECT_TRUE(shows("Do You Want To Transfer System Files  ( Y or N )")) << tmux.capture();
        keys("n");
        EXPECT_TRUE(shows("Enter Volume Label ( 11 Characters )")) << tmux.capture();
        keys("Enter");
    }
    // The run's exit status, once it ended: the shell has written the
    // terminal settings after it (the file exists, empty, before stty writes).
    std::string exit_status() {
        wait_until([&] { return !read_bytes(dir / "after").empty(); }, 10s);
        return read_bytes(dir / "status");
    }
    void expect_terminal_put_back() {
        EXPECT_EQ(read_bytes(dir / "before"), read_bytes(dir / "after"));
        // Main screen again, cursor shown, lines wrapping.
        EXPECT_EQ(tmux.run({"display-message", "-p", "-t", "test", "#{alternate_on} #{cursor_flag} #{wrap_flag}"}),
                  "0 1 1\n");
    }

    TempDir dir;
    Tmux tmux{dir.path()};
};

}  // namespace

TEST_F(TerminalInTmux, ShowsTheMainScreenTakesKeysAndPutsTheTerminalBack) {
    start(80, 31);
    ASSERT_TRUE(shows("Enter Diskette Type")) << tmux.capture();
    const std::vector<std::string> expected = expected_main_screen();
    const std::vector<std::string> shown = lines_of(tmux.capture());
    ASSERT_GE(shown.size(), 31u);
    for (int r = 0; r < frontend::terminal_rows; ++r) EXPECT_EQ(shown[size_t(r)], expected[size_t(r)]) << "row " << r;
    EXPECT_EQ(shown[30].rfind("VELLIDOR", 0), 0u) << shown[30];
    // In 24-bit colour: the white title, the light red frame.
    const std::vector<std::string> coloured = lines_of(tmux.run({"capture-pane", "-e", "-p", "-t", "test"}));
    EXPECT_NE(coloured.at(1).find("38;2;255;255;255"), std::string::npos) << coloured.at(1);
    EXPECT_NE(coloured.at(2).find("38;2;255;85;85"), std::string::npos) << coloured.at(2);

    keys("0");  // a diskette of selection 0: mount prompt, format, "Format Another"
    EXPECT_TRUE(shows("Mount 3 1/2 HD Diskette In Drive A: - ESC To Reselect")) << tmux.capture();
    keys("Enter");
    decline_system_and_label();
    EXPECT_TRUE(shows("Format Another 3 1/2 HD Diskette In Drive A: ? - ESC To Reselect")) << tmux.capture();
    EXPECT_NE(lines_of(tmux.capture()).at(19).find("Drive Designation"), std::string::npos);
    keys("Escape");
    EXPECT_TRUE(shows("Enter Diskette Type")) << tmux.capture();
    keys("Escape");
    EXPECT_EQ(exit_status(), "0\n");
    expect_terminal_put_back();
    EXPECT_EQ(std::filesystem::file_size(dir / "a.img"), 1474560u) << "the default diskette, formatted";
}

TEST_F(TerminalInTmux, ShiftF6AtTheMountPromptOfADisketteWithFilesIsNoAnswerToTheDataQuestion) {
    // Shift+F6 gives 00h and 59h ("Y"): one key, which the data question
    // does not take as its answer.
    write_bytes(dir / "f.txt", "the user's file");
    ASSERT_EQ(run_command("mformat -C -f 1440 -i '" + (dir / "a.img").string() + "' :: && mcopy -i '" +
                          (dir / "a.img").string() + "' '" + (dir / "f.txt").string() + "' ::")
                  .status,
              0);
    const std::string before = read_bytes(dir / "a.img");
    start(80, 31);
    ASSERT_TRUE(shows("Enter Diskette Type")) << tmux.capture();
    keys("0");
    ASSERT_TRUE(shows("Mount 3 1/2 HD Diskette In Drive A: - ESC To Reselect")) << tmux.capture();
    keys("S-F6");
    EXPECT_TRUE(shows("Diskette Contains Data - Continue ? ( Y or N )")) << tmux.capture();
    keys("n");
    EXPECT_TRUE(shows("Enter Diskette Type")) << tmux.capture();
    keys("Escape");
    EXPECT_EQ(exit_status(), "0\n");
    EXPECT_EQ(read_bytes(dir / "a.img"), before) << "the user's files are still there";
}

TEST_F(TerminalInTmux, TooSmallTerminalSaysSoKeysStillCountAndCtrlCSwitchesOff) {
    start(60, 20);
    ASSERT_TRUE(shows("VELLIDOR needs a terminal of at least")) << tmux.capture();
    EXPECT_TRUE(shows("80x24 characters; this one is 60x20.")) << tmux.capture();
    EXPECT_TRUE(shows("Ctrl+C switches the PC off.")) << tmux.capture();
    keys("0");  // typed while it is too small: the PC gets it
    tmux.run({"resize-window", "-t", "test", "-x", "80", "-y", "24"});
    EXPECT_TRUE(shows("Mount 3 1/2 HD Diskette In Drive A: - ESC To Reselect")) << tmux.capture();
    keys("C-c");
    EXPECT_EQ(exit_status(), "130\n");  // 128 + SIGINT
    expect_terminal_put_back();
}

// The README's tour in a terminal of 80x24: every prompt, the percent line,
// the panel and the drive lines are on the screen, with the status line.
TEST_F(TerminalInTmux, TheTourWorksIn80x24) {
    for (const char* name : {"IO.SYS", "MSDOS.SYS", "COMMAND.COM"}) write_bytes(dir / name, name);
    start(80, 24);
    ASSERT_TRUE(shows("Enter Diskette Type  ( 0-5 ) - ESC or ENTER To End")) << tmux.capture();
    std::vector<std::string> shown = lines_of(tmux.capture());
    ASSERT_EQ(shown.size(), 24u) << tmux.capture();
    for (const char* text : {"Quorvel Co", "Format Diskettes", "Available Drives and Types",
                             "A:  3 1/2 - 1.44MB Drive - Use Selections 0,2 or 4", "Percent Completed",
                             "Diskette Selections", "0 = 3 1/2 1.44MB Diskette", "2 = 3 1/2 720KB Diskette",
                             "4 = 3 1/2 720KB Diskette Drive", "Drive Designation"})
        EXPECT_NE(tmux.capture().find(text), std::string::npos) << text;
    EXPECT_EQ(shown[23].rfind("VELLIDOR    A: a.img ", 0), 0u) << shown[23];
    EXPECT_NE(shown[22].find("\u2518"), std::string::npos) << "the box's bottom line: " << shown[22];

    keys("0");
    EXPECT_TRUE(shows("Mount 3 1/2 HD Diskette In Drive A: - ESC To Reselect")) << tmux.capture();
    keys("Enter");
    // The result stands for the pause after it (a second).
    EXPECT_TRUE(shows("There Were No Errors Reported On This Diskette")) << tmux.capture();
    EXPECT_TRUE(shows("Do You Want To Transfer System Files  ( Y or N )")) << tmux.capture();
    keys("y");
    EXPECT_TRUE(shows("Enter Volume Label ( 11 Characters )")) << tmux.capture();
    keys("WORK");
    EXPECT_TRUE(shows("Enter Volume Label ( 11 Characters ) WORK")) << tmux.capture();
    keys("Enter");
    EXPECT_TRUE(shows("Format Another 3 1/2 HD Diskette In Drive A: ? - ESC To Reselect")) << tmux.capture();
    EXPECT_NE(tmux.capture().find("Drive Designation"), std::string::npos);
    keys("Escape");
    EXPECT_TRUE(shows("Enter Diskette Type")) << tmux.capture();
    // The colour editor's rows all fit: the status line gives way.
    keys("M-c");
    EXPECT_TRUE(shows("Alt+D To Set To Default Colors - ESC To End")) << tmux.capture();
    for (const char* text : {"Change Screen Colors", "Background", "Options Line", "15"})
        EXPECT_NE(tmux.capture().find(text), std::string::npos) << text << "\n" << tmux.capture();
    keys("Escape");
    EXPECT_TRUE(shows("Enter Diskette Type")) << tmux.capture();
    keys("Escape");
    EXPECT_EQ(exit_status(), "0\n");
    expect_terminal_put_back();
    const std::string image = read_bytes(dir / "a.img");
    ASSERT_EQ(image.size(), 1'474'560u);
    EXPECT_NE(image.find("WORK       "), std::string::npos) << "the label";
    EXPECT_NE(image.find("COMMAND COM"), std::string::npos) << "the system files";
}

// TERM=dumb, or a locale that is not UTF-8: the screen in ASCII.
TEST_F(TerminalInTmux, NoUtf8GetsAnAsciiScreen) {
    for (const char* environment : {"TERM=dumb", "LC_ALL=C"}) {
        start(80, 24, "", "terminal", environment);
        ASSERT_TRUE(shows("Enter Diskette Type")) << environment << "\n" << tmux.capture();
        const std::string shown = tmux.capture();
        EXPECT_TRUE(std::all_of(shown.begin(), shown.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
            << environment << "\n" << shown;
        EXPECT_NE(shown.find("    +-----"), std::string::npos) << environment << "\n" << shown;
        EXPECT_NE(shown.find("|..A:  3 1/2 - 1.44MB Drive"), std::string::npos) << environment << "\n" << shown;
        keys("Escape");
        EXPECT_EQ(exit_status(), "0\n") << environment;
        tmux.run({"kill-session", "-t", "test"});
        std::filesystem::remove(dir / "after");
    }
}

namespace {
// The status line beneath the screen.
std::string status_line(const Tmux& tmux) {
    const std::vector<std::string> shown = lines_of(tmux.capture());
    return shown.size() > 30 ? shown[30] : "";
}
}  // namespace

TEST_F(TerminalInTmux, CtrlF4PutsTheNextImageInAndAStackOfThreeIsFormatted) {
    start(80, 31, "--drive-a '1.44m:disk%02d.img' --result-log log.json");
    ASSERT_TRUE(shows("Enter Diskette Type")) << tmux.capture();
    EXPECT_EQ(status_line(tmux).rfind("VELLIDOR    A: disk01.img ", 0), 0u) << status_line(tmux);
    keys("0");
    for (const char* next : {"A: disk02.img", "A: disk03.img", ""}) {
        ASSERT_TRUE(shows("Mount 3 1/2 HD Diskette In Drive A: - ESC To Reselect")) << tmux.capture();
        keys("Enter");
        decline_system_and_label();
        ASSERT_TRUE(shows("Format Another 3 1/2 HD Diskette In Drive A: ? - ESC To Reselect")) << tmux.capture();
        if (!*next) break;
        keys("C-F4");
        EXPECT_TRUE(wait_until([&] { return status_line(tmux).find(next) != std::string::npos; }, 10s))
            << status_line(tmux);
        keys("Enter");  // Format Another: yes
    }
    keys("Escape");
    ASSERT_TRUE(shows("Enter Diskette Type")) << tmux.capture();
    keys("Escape");
    EXPECT_EQ(exit_status(), "0\n");
    for (const char* name : {"disk01.img", "disk02.img", "disk03.img"}) {
        const std::vector<uint8_t> image = read_bytes<Bytes>(dir / name);
        ASSERT_EQ(image.size(), 1'474'560u) << name;
        EXPECT_EQ(image[510], 0x55) << name;
        EXPECT_EQ(image[511], 0xAA) << name;
    }
    EXPECT_FALSE(std::filesystem::exists(dir / "disk04.img"));
    // The log names the image each format went to, though the next was in
    // the drive by the time "Format Another" was answered.
    const std::vector<std::string> log = lines_of(read_bytes(dir / "log.json"));
    ASSERT_EQ(log.size(), 3u) << read_bytes(dir / "log.json");
    for (int n = 0; n < 3; ++n)
        EXPECT_NE(log[size_t(n)].find("\"image\":\"disk0" + std::to_string(n + 1) + ".img\",\"selection\":0,"
                                      "\"finished\":true,\"formatted\":true"),
                  std::string::npos)
            << log[size_t(n)];
}

TEST_F(TerminalInTmux, TheFormatWaitsAtTheDriveUntilTheHostKeysSetItRight) {
    start(80, 31);
    ASSERT_TRUE(shows("Enter Diskette Type")) << tmux.capture();
    auto note = [&](const std::string& text) {
        return wait_until([&] { return status_line(tmux).find("VELLIDOR    " + text + " ") == 0; }, 10s);
    };
    EXPECT_TRUE(note("A: a.img")) << status_line(tmux);
    keys("C-F7");
    EXPECT_TRUE(note("A: a.img, protected")) << status_line(tmux);
    keys("0");
    keys("Enter");
    EXPECT_TRUE(shows("Diskette In Drive A: Is Write Protected")) << tmux.capture();
    keys("C-F5");  // out: the drive is not ready
    EXPECT_TRUE(note("A: empty")) << status_line(tmux);
    EXPECT_TRUE(shows("Drive A: Not Ready - Insert The Diskette")) << tmux.capture();
    keys("C-F6");  // in again, its tab still set
    EXPECT_TRUE(note("A: a.img, protected")) << status_line(tmux);
    EXPECT_TRUE(shows("Diskette In Drive A: Is Write Protected")) << tmux.capture();
    keys("C-F7");
    decline_system_and_label();
    EXPECT_TRUE(shows("Format Another 3 1/2 HD Diskette In Drive A: ? - ESC To Reselect")) << tmux.capture();
    EXPECT_TRUE(note("A: a.img")) << status_line(tmux);
    keys("Escape");
    ASSERT_TRUE(shows("Enter Diskette Type")) << tmux.capture();
    keys("Escape");
    EXPECT_EQ(exit_status(), "0\n");
    EXPECT_EQ(std::filesystem::file_size(dir / "a.img"), 1'474'560u);
}

// A newcomer with one read-only image is not trapped at "Is Write
// Protected": the status line says the file is read-only, Ctrl+F7 says why
// it stays so, and Ctrl+F8 puts in another image, named with line editing
// and Tab completion; Esc gives up the question, a name that is nothing
// says so. The last line of the 80x24 terminal holds the question.
TEST_F(TerminalInTmux, CtrlF8PutsAnImageNamedByTheUserIntoTheDrive) {
    ASSERT_EQ(run_command("mformat -C -f 1440 -i '" + (dir / "ro.img").string() + "' ::").status, 0);
    const std::string formatted = read_bytes(dir / "ro.img");
    std::filesystem::permissions(dir / "ro.img", std::filesystem::perms::owner_read | std::filesystem::perms::group_read);
    std::filesystem::create_directory(dir / "images");
    write_bytes(dir / "images/work.img", "");
    write_bytes(dir / "images/word.img", "");
    start(80, 24, "--drive-a ro.img");
    // The status lines beneath the screen begin with this.
    auto note = [&](const std::string& text) { return shows("\n" + text); };
    ASSERT_TRUE(note("VELLIDOR    A: ro.img, read-only for you")) << tmux.capture();
    keys("0");
    keys("Enter");
    EXPECT_TRUE(shows("Diskette In Drive A: Is Write Protected")) << tmux.capture();
    keys("C-F7");
    // A long note takes two lines where the screen has room for them.
    EXPECT_TRUE(shows("VELLIDOR    A: ro.img, read-only for you - A: stays protected: the file's\n"
                      "permissions let no one write it"))
        << tmux.capture();

    keys("C-F8");
    EXPECT_TRUE(note("Image file for drive A:")) << tmux.capture();
    keys("nope");
    keys("Escape");  // given up: the note without the problem
    EXPECT_TRUE(note("VELLIDOR    A: ro.img, read-only for you")) << tmux.capture();
    keys("C-F8");
    keys("nope");
    keys("Enter");
    EXPECT_TRUE(note("VELLIDOR    A: ro.img, read-only for you - nope: no such file")) << tmux.capture();

    keys("C-F8");
    keys("ima");
    keys("Tab");  // images/, then two names that share "wor"
    keys("Tab");
    EXPECT_TRUE(note("Image file for drive A: images/wor   word.img work.img")) << tmux.capture();
    keys("x.imgg");
    keys("BSpace");
    keys("Left");  // the cursor moves: "k" goes before ".img"
    keys("Left");
    keys("Left");
    keys("Left");
    keys("BSpace");
    keys("k");
    EXPECT_TRUE(note("Image file for drive A: images/work.img")) << tmux.capture();
    keys("Enter");
    EXPECT_TRUE(note("VELLIDOR    A: work.img ")) << tmux.capture();
    // The format waiting at the drive goes on with the new image.
    decline_system_and_label();
    EXPECT_TRUE(shows("Format Another 3 1/2 HD Diskette In Drive A: ? - ESC To Reselect")) << tmux.capture();
    keys("Escape");
    ASSERT_TRUE(shows("Enter Diskette Type")) << tmux.capture();
    keys("Escape");
    EXPECT_EQ(exit_status(), "0\n");
    EXPECT_EQ(std::filesystem::file_size(dir / "images/work.img"), 1'474'560u);
    EXPECT_EQ(read_bytes(dir / "ro.img"), formatted) << "the read-only image is as it was";
    EXPECT_EQ(read_bytes(dir / "images/word.img"), "");
}

// tmux sends Alt+key as Esc and the key.
TEST_F(TerminalInTmux, AltCOpensTheColourEditorAndAltDSetsTheDefaultColours) {
    start(80, 31);
    ASSERT_TRUE(shows("Enter Diskette Type")) << tmux.capture();
    keys("M-c");
    ASSERT_TRUE(shows("Change Screen Colors")) << tmux.capture();
    keys("M-d");
    ASSERT_TRUE(shows("Enter Diskette Type")) << tmux.capture();
    EXPECT_EQ(std::filesystem::file_size(dir / "VELLIDOR.INI"), 128u) << "Alt+D saves the scheme";
    keys("Escape");
    EXPECT_EQ(exit_status(), "0\n");
    expect_terminal_put_back();
}

// A display named but not reached: the terminal, with one line on standard
// error saying so, and nothing from the display libraries.
TEST_F(TerminalInTmux, UnreachableDisplayRunsInTheTerminalAndSaysSoOnce) {
    // The display libraries keep a little memory to the end: not ours.
    start(80, 31, "", "auto", "DISPLAY=:77 ASAN_OPTIONS=detect_leaks=0");
    ASSERT_TRUE(shows("Enter Diskette Type")) << tmux.capture();
    keys("Escape");
    EXPECT_EQ(exit_status(), "0\n");
    EXPECT_EQ(read_bytes(dir / "err"), "vellidor: no window (DISPLAY=:77 reaches no display): running in the terminal instead\n");
}

// A stock xterm, in a UTF-8 locale and outside one: Alt+C and Alt+D reach the
// PC as the BIOS's Alt keys (the frame log has every key the PC gets).
TEST(TerminalInXterm, AltKeysReachThePcWhateverTheLocale) {
    for (const char* tool : {"Xvfb", "xdotool", "xterm"})
        if (!have_program(tool)) GTEST_SKIP() << tool << " is not installed";
    Xvfb xvfb(1024, 768);
    if (!xvfb.running()) GTEST_SKIP() << "Xvfb does not start here";
    for (const char* locale : {"C.UTF-8", "C"}) {
        TempDir dir;
        const std::string log = (dir / "frames.log").string();
        Child xterm({"xterm", "-geometry", "80x31", "-e", VELLIDOR_BINARY, "--frontend", "terminal", "--frame-log", log},
                    {"DISPLAY=" + xvfb.display(), std::string("LC_ALL=") + locale, "WAYLAND_DISPLAY"}, dir.path());
        auto x = [&](const std::vector<std::string>& command) {
            return output_of(command, nullptr, {"DISPLAY=" + xvfb.display()});
        };
        ASSERT_TRUE(wait_until([&] { return read_bytes(log).find("frame ") != std::string::npos; }, 10s)) << locale;
        std::string window = x({"xdotool", "search", "--class", "xterm"});
        window = window.substr(0, window.find('\n'));
        x({"xdotool", "mousemove", "--window", window, "20", "20"});
        x({"xdotool", "windowfocus", "--sync", window});
        auto gets = [&](const char* key, const char* code) {
            x({"xdotool", "key", key});
            return wait_until([&] { return read_bytes(log).find(std::string(" ") + code + "\n") != std::string::npos; }, 10s);
        };
        EXPECT_TRUE(gets("alt+c", "2E:00")) << locale << "\n" << read_bytes(log);
        EXPECT_TRUE(gets("alt+d", "20:00")) << locale << "\n" << read_bytes(log);
        EXPECT_TRUE(gets("Escape", "01:1B")) << locale;
        EXPECT_EQ(xterm.wait(10s), 0) << locale;
    }
}
