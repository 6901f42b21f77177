// The window front end (SDL2): the 640x480 screen through the palette and
// the DAC, pixel for pixel, scaled by a whole multiple to fit the window
// (resizable; the 4:3 picture is centred, black around it); a text mode's
// 640x400 picture is centred in it. Keys as sdl_keys.hpp maps them. Closing
// the window switches the PC off. The window opens at the first display
// update, as large as a whole multiple allows on the screen, with its icon.
// A file dropped on the window goes into drive A: (B: when it is the only
// one); the question of Ctrl+F8 stands on the picture's bottom row.
#pragma once
#include <memory>
#include <optional>

#include "frontend/interactive.hpp"
#include "frontend/stop_signals.hpp"

struct SDL_Window;
struct SDL_Renderer;
struct SDL_Texture;

namespace frontend {

class SdlFrontend : public InteractiveFrontend {
public:
    // Throws FrontendUnavailable when SDL cannot reach a display.
    SdlFrontend();
    ~SdlFrontend() override;
    SdlFrontend(const SdlFrontend&) = delete;
    SdlFrontend& operator=(const SdlFrontend&) = delete;

protected:
    void pump(pc::HostPort& port, std::chrono::milliseconds timeout) override;
    size_t present(const pc::Snapshot& screen) override;
    void status_changed() override;

private:
    void open_window();
    void draw();
    // The question asked, on the picture's bottom text row.
    void draw_prompt(pc::RgbImage& picture) const;

    SDL_Window* window_ = nullptr;
    SDL_Renderer* renderer_ = nullptr;
    SDL_Texture* texture_ = nullptr;
    int picture_height_ = 480;
    std::optional<pc::Snapshot> screen_;  // the last screen given, for the question's redraws
    std::unique_ptr<StopSignals> signals_;
};

}  // namespace frontend
