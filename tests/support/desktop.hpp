// Test support for the front ends a person uses: child processes, a private
// X server (Xvfb) and a private tmux server, and pictures read back from PNG
// and from X window dumps (xwd).
#pragma once
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/bios/screen_capture.hpp"

namespace testing_support {

// True if `name` is an executable on PATH.
bool have_program(const std::string& name);

// A process started with these arguments, with `environment` (NAME=VALUE)
// added to ours and standard input from /dev/null; killed when dropped.
class Child {
public:
    Child(const std::vector<std::string>& arguments, const std::vector<std::string>& environment = {},
          const std::filesystem::path& directory = {});
    ~Child();
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    pid_t pid() const { return pid_; }
    // The exit status (128 + signal when killed), or nothing on time-out.
    std::optional<int> wait(std::chrono::milliseconds timeout);

private:
    pid_t pid_ = -1;
    std::optional<int> status_;
};

// Runs a program to its end; returns its standard output (status if asked).
std::string output_of(const std::vector<std::string>& arguments, int* status = nullptr,
                      const std::vector<std::string>& environment = {});

// Polls `done` every 50 ms until it is true or `timeout` passes.
bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds timeout);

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
