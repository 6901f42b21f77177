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

bool drop_file_on(const std::string& display_name, unsigned long window, const std::string& path) {
    Display* display = XOpenDisplay(display_name.c_str());
    if (!display) return false;
    auto atom = [&](const char* name) { return XInternAtom(display, name, False); };
    const Atom uri_list = atom("text/uri-list"), selection = atom("XdndSelection");
    const Window source = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
    XSetSelectionOwner(display, selection, source, CurrentTime);
    auto send = [&](const char* type, long l1, long l2, long l3, long l4) {
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = window;
        event.xclient.message_type = atom(type);
        event.xclient.format = 32;
        event.xclient.data.l[0] = long(source);
        event.xclient.data.l[1] = l1;
        event.xclient.data.l[2] = l2;
        event.xclient.data.l[3] = l3;
        event.xclient.data.l[4] = l4;
        XSendEvent(display, window, False, NoEventMask, &event);
        XFlush(display);
    };
    // The middle of the window, in the root's coordinates.
    XWindowAttributes attributes{};
    XGetWindowAttributes(display, window, &attributes);
    int x = 0, y = 0;
    Window child = 0;
    XTranslateCoordinates(display, window, DefaultRootWindow(display), attributes.width / 2, attributes.height / 2, &x,
                          &y, &child);
    send("XdndEnter", 5L << 24, long(uri_list), 0, 0);
    send("XdndPosition", 0, long(x) << 16 | long(y), CurrentTime, long(atom("XdndActionCopy")));
    const std::string uri = "file://" + path + "\r\n";
    bool dropped = false, finished = false;
    for (int waited = 0; waited < 5000 && !finished; waited += 10) {
        while (XPending(display) && !finished) {
            XEvent event;
            XNextEvent(display, &event);
            if (event.type == ClientMessage && event.xclient.message_type == atom("XdndStatus") && !dropped) {
                if ((event.xclient.data.l[1] & 1) == 0) break;  // not accepted
                send("XdndDrop", 0, CurrentTime, 0, 0);
                dropped = true;
            } else if (event.type == SelectionRequest) {
                // The window asks for the file names.
                const XSelectionRequestEvent& request = event.xselectionrequest;
                XEvent reply{};
                reply.xselection.type = SelectionNotify;
                reply.xselection.requestor = request.requestor;
                reply.xselection.selection = request.selection;
                reply.xselection.target = request.target;
                reply.xselection.time = request.time;
                reply.xselection.property = None;
                if (request.target == uri_list) {
                    XChangeProperty(display, request.requestor, request.property, uri_list, 8, PropModeReplace,
                                    reinterpret_cast<const unsigned char*>(uri.data()), int(uri.size()));
                    reply.xselection.property = request.property;
                }
                XSendEvent(display, request.requestor, False, NoEventMask, &reply);
                XFlush(display);
            } else if (event.type == ClientMessage && event.xclient.message_type == atom("XdndFinished")) {
                finished = true;
            }
        }
        if (!finished) ::usleep(10000);
    }
    XDestroyWindow(display, source);
    XCloseDisplay(display);
    return finished;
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
