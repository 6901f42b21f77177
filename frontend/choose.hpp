// Which front end a run gets (--frontend).
#pragma once
#include <memory>
#include <string>

#include "frontend/interactive.hpp"

namespace frontend {

enum class FrontendKind { automatic, sdl, terminal, headless };

// "auto", "sdl", "terminal" or "headless"; throws pc::ConfigError otherwise.
FrontendKind frontend_kind(const std::string& name);

// The interactive front end of this kind: sdl or terminal (throws
// pc::ConfigError saying why it cannot run here), or for automatic the
// window where there is a display (DISPLAY or WAYLAND_DISPLAY set, and SDL
// reaches it), else the terminal where standard input and output are one,
// else null (run headless). When automatic finds the display named
// unreachable, `instead` gets one line saying which front end runs
// instead, and why.
std::unique_ptr<InteractiveFrontend> open_frontend(FrontendKind kind, std::string* instead = nullptr);

}  // namespace frontend
