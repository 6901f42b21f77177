// Test support for the window and terminal front ends only (a library of
// its own, with Xlib): a private X server (Xvfb) and a private tmux server,
// and pictures read back from X window dumps (xwd).
#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/bios/screen_capture.hpp"
#include "tests/support/processes.hpp"

namespace testing_support {

// A private X server (Xvfb) with one screen of this size, on a display
// number it picks itself.
class Xvfb {
public:
    Xvfb(int width, int height);
    bool running() const { return !display_.empty(); }
    const std::string& display() const { return display_; }  // ":N"

private:
    std::optional<Child> server_;
    std::string display_;
};

// Asks an X window to close, as a window manager does when the user closes
// it (WM_DELETE_WINDOW); false if the display cannot be reached.
bool ask_window_to_close(const std::string& display, unsigned long window);

// Drags the file at `path` onto the middle of an X window and drops it
// there, as a file manager does (the XDND protocol, the file as a
// text/uri-list); true when the window took it (XdndFinished) within a few
// seconds.
bool drop_file_on(const std::string& display, unsigned long window, const std::string& path);

// A private tmux server (its socket in `directory`).
class Tmux {
public:
    explicit Tmux(const std::filesystem::path& directory);
    ~Tmux();
    // Runs a tmux command; returns its output.
    std::string run(const std::vector<std::string>& arguments, int* status = nullptr) const;
    // The pane's lines as shown (capture-pane -p).
    std::string capture() const { return run({"capture-pane", "-p", "-t", "test"}); }

private:
    std::string socket_;
};

// An X window dump of 24 or 32 bits a pixel read back as RGB (PNG files:
// golden.hpp). An empty image on failure.
pc::RgbImage read_xwd(const std::filesystem::path& file);

}  // namespace testing_support
