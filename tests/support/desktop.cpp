#include "tests/support/desktop.hpp"

#include <X11/Xlib.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <iterator>

namespace testing_support {

namespace {

uint32_t big_endian32(const unsigned char* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

}  // namespace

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
