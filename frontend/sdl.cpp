#include "frontend/sdl.hpp"

#include <SDL.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <string>

#include "frontend/sdl_keys.hpp"
#include "platform/bios/font.hpp"
#include "platform/bios/video.hpp"
#include "platform/base/machine_stop.hpp"
#include "platform/base/errors.hpp"

namespace frontend {

namespace {
constexpr int width = pc::Vga::width_pixels, height = pc::Vga::height_pixels;
constexpr char title[] = "VELLIDOR";
// The window's icon, 32x32: a 3 1/2 inch diskette, its metal shutter and
// its label, drawn as rectangles (RGBA).
void set_icon(SDL_Window* window) {
    constexpr int size = 32;
    std::array<uint32_t, size * size> pixels{};
    auto fill = [&](int x0, int y0, int x1, int y1, uint32_t rgba) {
        for (int y = y0; y <= y1; ++y)
            for (int x = x0; x <= x1; ++x) pixels[size_t(y * size + x)] = rgba;
    };
    fill(2, 2, 29, 29, 0x2A4D8FFF);    // the case
    fill(9, 2, 22, 11, 0xB8BCC4FF);    // the shutter
    fill(17, 4, 20, 9, 0x2A4D8FFF);    // its window
    fill(6, 15, 25, 29, 0xF2F2E6FF);   // the label
    fill(8, 18, 23, 18, 0xC03030FF);   // a line written on it
    fill(8, 22, 19, 22, 0x606060FF);
    fill(2, 2, 3, 3, 0);               // the cut corner
    SDL_Surface* icon = SDL_CreateRGBSurfaceWithFormatFrom(pixels.data(), size, size, 32, size * 4,
                                                           SDL_PIXELFORMAT_RGBA8888);
    if (!icon) return;
    SDL_SetWindowIcon(window, icon);
    SDL_FreeSurface(icon);
}
}  // namespace

SdlFrontend::SdlFrontend() {
    // The stop signals are ours (StopSignals), not SDL's quit event.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "nearest");
    if (SDL_Init(SDL_INIT_VIDEO) != 0) throw FrontendUnavailable(std::string("no display: ") + SDL_GetError());
    // SDL falls back to drivers that show nothing; only asked for by name
    // (SDL_VIDEODRIVER) are they a display.
    const std::string driver = SDL_GetCurrentVideoDriver() ? SDL_GetCurrentVideoDriver() : "";
    const char* asked = std::getenv("SDL_VIDEODRIVER");
    if ((driver == "offscreen" || driver == "dummy") && !(asked && *asked)) {
        SDL_Quit();
        throw FrontendUnavailable("no display (DISPLAY and WAYLAND_DISPLAY reach none)");
    }
    signals_ = std::make_unique<StopSignals>(nullptr);
}

SdlFrontend::~SdlFrontend() {
    if (texture_) SDL_DestroyTexture(texture_);
    if (renderer_) SDL_DestroyRenderer(renderer_);
    if (window_) SDL_DestroyWindow(window_);
    SDL_Quit();
    signals_.reset();
}

void SdlFrontend::open_window() {
    // The largest whole multiple that fits the screen, leaving room for the
    // window's frame.
    SDL_Rect usable{0, 0, width, height};
    SDL_GetDisplayUsableBounds(0, &usable);
    const int scale = std::max(1, std::min(usable.w / width, (usable.h - 48) / height));
    window_ = SDL_CreateWindow(title, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, width * scale,
                               height * scale, SDL_WINDOW_RESIZABLE);
    if (!window_) throw pc::ConfigError(std::string("cannot open the window: ") + SDL_GetError());
    SDL_SetWindowMinimumSize(window_, width, height);
    set_icon(window_);
    renderer_ = SDL_CreateRenderer(window_, -1, 0);
    if (!renderer_) renderer_ = SDL_CreateRenderer(window_, -1, SDL_RENDERER_SOFTWARE);
    if (!renderer_) throw pc::ConfigError(std::string("cannot draw in the window: ") + SDL_GetError());
    SDL_RenderSetLogicalSize(renderer_, width, height);
    SDL_RenderSetIntegerScale(renderer_, SDL_TRUE);
    texture_ = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_RGB24, SDL_TEXTUREACCESS_STREAMING, width, height);
    if (!texture_) throw pc::ConfigError(std::string("cannot draw in the window: ") + SDL_GetError());
    SDL_StopTextInput();
    status_changed();
}

void SdlFrontend::draw() {
    SDL_SetRenderDrawColor(renderer_, 0, 0, 0, 255);
    SDL_RenderClear(renderer_);
    const SDL_Rect source{0, 0, width, picture_height_};
    const SDL_Rect target{0, (height - picture_height_) / 2, width, picture_height_};
    SDL_RenderCopy(renderer_, texture_, &source, &target);
    SDL_RenderPresent(renderer_);
}

void SdlFrontend::draw_prompt(pc::RgbImage& picture) const {
    const std::string line = prompt();
    if (line.empty() || picture.height < 16) return;
    constexpr int columns = width / 8;
    // The part of a long line where the cursor is.
    const size_t cursor = prompt_cursor();
    const size_t from = cursor > size_t(columns - 2) ? cursor - size_t(columns - 2) : 0;
    const int top = picture.height - 16;
    const auto& font = pc::bios_font();
    for (int column = 0; column < columns; ++column) {
        const size_t at = from + size_t(column);
        const uint8_t code = at < line.size() && static_cast<unsigned char>(line[at]) >= 0x20 &&
                                     static_cast<unsigned char>(line[at]) < 0x7F
                                 ? uint8_t(line[at])
                                 : at < line.size() ? uint8_t('?') : uint8_t(' ');
        const bool at_cursor = at == cursor;
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 8; ++x) {
                const bool ink = ((font[code][size_t(y)] >> (7 - x)) & 1) != 0 || (at_cursor && y >= 14);
                uint8_t* p = &picture.rgb[size_t(((top + y) * picture.width + column * 8 + x) * 3)];
                p[0] = ink ? 0xFF : 0x00;
                p[1] = ink ? 0xFF : 0x00;
                p[2] = ink ? 0xFF : 0xAA;
            }
    }
}

size_t SdlFrontend::present(const pc::Snapshot& screen) {
    if (!window_) open_window();
    screen_ = screen;
    pc::RgbImage picture = pc::render(screen);
    draw_prompt(picture);
    picture_height_ = std::min(picture.height, height);
    const SDL_Rect area{0, 0, width, picture_height_};
    SDL_UpdateTexture(texture_, &area, picture.rgb.data(), width * 3);
    draw();
    return 0;
}

void SdlFrontend::status_changed() {
    if (!window_) return;
    const std::string note = prompt().empty() ? status() : prompt();
    const std::string text = note.empty() ? std::string(title) : std::string(title) + " - " + note;
    SDL_SetWindowTitle(window_, text.c_str());
    if (screen_) present(*screen_);  // the question shows on the picture, or is gone from it
}

void SdlFrontend::pump(pc::HostPort& port, std::chrono::milliseconds timeout) {
    StopSignals::check();
    SDL_Event event;
    // Signals interrupt the wait, so it can be long.
    bool have = timeout.count() > 0 ? SDL_WaitEventTimeout(&event, int(std::min<long long>(timeout.count(), 100))) != 0
                                    : SDL_PollEvent(&event) != 0;
    while (have) {
        switch (event.type) {
        case SDL_QUIT:
            throw pc::PowerOff(0);
        case SDL_WINDOWEVENT:
            if (event.window.event == SDL_WINDOWEVENT_CLOSE) throw pc::PowerOff(0);
            if (window_ && (event.window.event == SDL_WINDOWEVENT_EXPOSED ||
                            event.window.event == SDL_WINDOWEVENT_SIZE_CHANGED))
                draw();
            break;
        case SDL_DROPFILE:
            if (event.drop.file) {
                const std::string path = event.drop.file;
                SDL_free(event.drop.file);
                insert_file(port, host_key_drive(port, false), path);
            }
            break;
        case SDL_KEYDOWN:
            key_event(port, sdl_key_event(event.key.keysym.scancode, event.key.keysym.sym, event.key.keysym.mod));
            break;
        default:
            break;
        }
        have = SDL_PollEvent(&event) != 0;
    }
    StopSignals::check();
}

}  // namespace frontend

// The entry of the module (see choose.cpp).
extern "C" frontend::InteractiveFrontend* vellidor_open_sdl_frontend() { return new frontend::SdlFrontend(); }
