#include "tests/support/desktop.hpp"

#include <X11/Xlib.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

namespace testing_support {

namespace {

// In a child before exec: the environment changes ("NAME=VALUE" sets,
// "NAME" unsets), then exec; never returns.
[[noreturn]] void exec_with(const std::vector<std::string>& arguments, const std::vector<std::string>& environment) {
    for (const std::string& entry : environment) {
        const size_t eq = entry.find('=');
        if (eq == std::string::npos) ::unsetenv(entry.c_str());
        else ::setenv(entry.substr(0, eq).c_str(), entry.substr(eq + 1).c_str(), 1);
    }
    std::vector<std::string> copy = arguments;
    std::vector<char*> argv;
    for (auto& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execvp(argv[0], argv.data());
    ::_exit(127);
}

int decode_status(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status); }

uint32_t big_endian32(const unsigned char* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

}  // namespace

bool have_program(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::istringstream dirs(path ? path : "");
    for (std::string dir; std::getline(dirs, dir, ':');)
        if (!dir.empty() && ::access((dir + "/" + name).c_str(), X_OK) == 0) return true;
    return false;
}

Child::Child(const std::vector<std::string>& arguments, const std::vector<std::string>& environment,
             const std::filesystem::path& directory) {
    pid_ = ::fork();
    if (pid_ == 0) {
        if (!directory.empty() && ::chdir(directory.c_str()) != 0) ::_exit(127);
        const int null = ::open("/dev/null", O_RDONLY);
        ::dup2(null, STDIN_FILENO);
        exec_with(arguments, environment);
    }
}

Child::~Child() {
    if (pid_ <= 0 || status_) return;
    ::kill(pid_, SIGTERM);
    if (!wait(std::chrono::milliseconds(2000))) {
        ::kill(pid_, SIGKILL);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
}

std::optional<int> Child::wait(std::chrono::milliseconds timeout) {
    if (status_) return status_;
    const auto end = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) return status_ = decode_status(status);
        if (std::chrono::steady_clock::now() >= end) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

std::string output_of(const std::vector<std::string>& arguments, int* status,
                      const std::vector<std::string>& environment) {
    int out[2];
    if (::pipe(out) != 0) return {};
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(out[1], STDOUT_FILENO);
        ::close(out[0]);
        ::close(out[1]);
        const int null = ::open("/dev/null", O_RDONLY);
        ::dup2(null, STDIN_FILENO);
        exec_with(arguments, environment);
    }
    ::close(out[1]);
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;) text.append(buffer, size_t(n));
    ::close(out[0]);
    int raw = 0;
    ::waitpid(pid, &raw, 0);
    if (status) *status = decode_status(raw);
    return text;
}

bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (done()) return true;
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

Xvfb::Xvfb(int width, int height) {
    if (!have_program("Xvfb")) return;
    int fds[2];
    if (::pipe(fds) != 0) return;
    // Xvfb writes the display number it took to the descriptor -displayfd names.
    server_.emplace(std::vector<std::string>{"sh", "-c",
                                             "exec Xvfb -displayfd " + std::to_string(fds[1]) + " -screen 0 " +
                                                 std::to_string(width) + "x" + std::to_string(height) +
                                                 "x24 -nolisten tcp -noreset >/dev/null 2>&1"},
                    std::vector<std::string>{}, std::filesystem::path{});
    ::close(fds[1]);
    std::string number;
    char c;
    while (::read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    ::close(fds[0]);
    if (!number.empty()) display_ = ":" + number;
}

bool ask_window_to_close(const std::string& display_name, unsigned long window) {
    Display* display = XOpenDisplay(display_name.c_str());
    if (!display) return false;
    XEvent close{};
    close.xclient.type = ClientMessage;
    close.xclient.window = window;
    close.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    close.xclient.format = 32;
    close.xclient.data.l[0] = long(XInternAtom(display, "WM_DELETE_WINDOW", False));
    close.xclient.data.l[1] = CurrentTime;
    XSendEvent(display, window, False, NoEventMask, &close);
    XCloseDisplay(display);
    return true;
}

Tmux::Tmux(const std::filesystem::path& directory) : socket_((directory / "tmux.sock").string()) {}

Tmux::~Tmux() { run({"kill-server"}); }

std::string Tmux::run(const std::vector<std::string>& arguments, int* status) const {
    std::vector<std::string> command{"tmux", "-f", "/dev/null", "-S", socket_};
    command.insert(command.end(), arguments.begin(), arguments.end());
    return output_of(command, status, {"TMUX"});
}

pc::RgbImage read_xwd(const std::filesystem::path& file) {
    pc::RgbImage image;
    std::ifstream in(file, std::ios::binary);
    std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (data.size() < 100) return image;
    // The XWD header: 25 big-endian 32-bit fields.
    const auto* bytes = reinterpret_cast<const unsigned char*>(data.data());
    auto field = [&](int i) { return big_endian32(bytes + 4 * i); };
    const uint32_t header_size = field(0), width = field(4), height = field(5), byte_order = field(7);
    const uint32_t bits_per_pixel = field(11), bytes_per_line = field(12);
    const uint32_t red_mask = field(14), green_mask = field(15), blue_mask = field(16), colours = field(19);
    if (bits_per_pixel != 32 && bits_per_pixel != 24) return image;
    const size_t start = size_t(header_size) + size_t(colours) * 12;
    if (data.size() < start + size_t(bytes_per_line) * height) return image;
    auto component = [](uint32_t pixel, uint32_t mask) {
        int shift = 0;
        while (mask && !(mask & 1)) {
            mask >>= 1;
            ++shift;
        }
        return uint8_t((pixel >> shift) & 0xFF);
    };
    image.width = int(width);
    image.height = int(height);
    image.rgb.resize(size_t(width) * height * 3);
    const size_t step = bits_per_pixel / 8;
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x) {
            const unsigned char* p = bytes + start + size_t(y) * bytes_per_line + x * step;
            uint32_t pixel = 0;
            for (size_t i = 0; i < step; ++i)
                pixel |= uint32_t(p[byte_order == 0 ? i : step - 1 - i]) << (8 * i);
            uint8_t* out = &image.rgb[(size_t(y) * width + x) * 3];
            out[0] = component(pixel, red_mask);
            out[1] = component(pixel, green_mask);
            out[2] = component(pixel, blue_mask);
        }
    return image;
}

}  // namespace testing_support
