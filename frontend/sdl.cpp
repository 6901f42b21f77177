#include "frontend/sdl.hpp"

#include <SDL.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "frontend/sdl_keys.hpp"
#include "platform/bios/video.hpp"
#include "platform/base/machine_stop.hpp"
#include "platform/base/errors.hpp"

namespace frontend {

namespace {
constexpr int width = pc::Vga::width_pixels, height = pc::Vga::height_pixels;
constexpr char title[] = "VELLIDOR";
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

size_t SdlFrontend::present(const pc::Snapshot& screen) {
    if (!window_) open_window();
    const pc::RgbImage picture = pc::render(screen);
    picture_height_ = std::min(picture.height, height);
    const SDL_Rect area{0, 0, width, picture_height_};
    SDL_UpdateTexture(texture_, &area, picture.rgb.data(), width * 3);
    draw();
    return 0;
}

void SdlFrontend::status_changed() {
    if (!window_) return;
    const std::string text = status().empty() ? std::string(title) : std::string(title) + " - " + status();
    SDL_SetWindowTitle(window_, text.c_str());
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
