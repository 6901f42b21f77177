#include "frontend/choose.hpp"

#include <cstdlib>

#include "frontend/sdl.hpp"
#include "frontend/terminal.hpp"
#include "platform/machine_stop.hpp"

namespace frontend {

FrontendKind frontend_kind(const std::string& name) {
    if (name == "auto") return FrontendKind::automatic;
    if (name == "sdl") return FrontendKind::sdl;
    if (name == "terminal") return FrontendKind::terminal;
    if (name == "headless") return FrontendKind::headless;
    throw pc::ConfigError("--frontend: unknown front end '" + name + "' (auto, sdl, terminal, headless)");
}

std::unique_ptr<InteractiveFrontend> open_frontend(FrontendKind kind) {
    auto set = [](const char* name) {
        const char* value = std::getenv(name);
        return value && *value;
    };
    switch (kind) {
    case FrontendKind::sdl:
    case FrontendKind::terminal:
        try {
            if (kind == FrontendKind::sdl) return std::make_unique<SdlFrontend>();
            return std::make_unique<TerminalFrontend>();
        } catch (const FrontendUnavailable& e) {
            throw pc::ConfigError(std::string("--frontend ") + (kind == FrontendKind::sdl ? "sdl" : "terminal") +
                                  ": " + e.what());
        }
    case FrontendKind::automatic:
        if (set("DISPLAY") || set("WAYLAND_DISPLAY")) {
            try {
                return std::make_unique<SdlFrontend>();
            } catch (const FrontendUnavailable&) {
            }
        }
        try {
            return std::make_unique<TerminalFrontend>();
        } catch (const FrontendUnavailable&) {
        }
        return nullptr;
    case FrontendKind::headless:
        break;
    }
    return nullptr;
}

}  // namespace frontend
