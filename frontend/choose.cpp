#include "frontend/choose.hpp"

#include <dlfcn.h>

#include <cstdlib>
#include <filesystem>

#include "frontend/terminal.hpp"
#include "platform/media/media_error.hpp"

namespace frontend {

namespace {
// The window front end, from its module: beside the program in the build
// tree, in the library directory once installed.
std::unique_ptr<InteractiveFrontend> open_window() {
    std::error_code error;
    const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error).parent_path();
    void* module = nullptr;
    std::string why = "not found";
    for (const std::filesystem::path& place : {program, program / VELLIDOR_MODULE_DIR}) {
        const std::filesystem::path file = place / "vellidor-sdl.so";
        if (!std::filesystem::exists(file)) continue;
        module = ::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (module) break;
        why = ::dlerror();
    }
    auto open = module ? reinterpret_cast<InteractiveFrontend* (*)()>(::dlsym(module, "vellidor_open_sdl_frontend"))
                       : nullptr;
    if (module && !open) why = "it has no front end";
    if (!open) throw FrontendUnavailable("cannot load the window's module vellidor-sdl.so: " + why);
    // The module stays loaded: the front end's code is in it.
    return std::unique_ptr<InteractiveFrontend>(open());
}
}  // namespace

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
            if (kind == FrontendKind::sdl) return open_window();
            return std::make_unique<TerminalFrontend>();
        } catch (const FrontendUnavailable& e) {
            throw pc::ConfigError(std::string("--frontend ") + (kind == FrontendKind::sdl ? "sdl" : "terminal") +
                                  ": " + e.what());
        }
    case FrontendKind::automatic:
        if (set("DISPLAY") || set("WAYLAND_DISPLAY")) {
            try {
                return open_window();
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
