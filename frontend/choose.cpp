#include "frontend/choose.hpp"

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "frontend/terminal.hpp"
#include "platform/base/errors.hpp"

namespace frontend {

namespace {
// Standard error goes nowhere while it lives: the display libraries that SDL
// loads write their own complaints there when a display cannot be reached,
// and the launcher says in its own words why the window did not open.
class QuietErrors {
public:
    QuietErrors() : saved_(::dup(STDERR_FILENO)) {
        const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (saved_ >= 0 && null >= 0) ::dup2(null, STDERR_FILENO);
        if (null >= 0) ::close(null);
    }
    ~QuietErrors() {
        if (saved_ < 0) return;
        ::dup2(saved_, STDERR_FILENO);
        ::close(saved_);
    }
    QuietErrors(const QuietErrors&) = delete;
    QuietErrors& operator=(const QuietErrors&) = delete;

private:
    int saved_;
};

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
    QuietErrors quiet;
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

std::unique_ptr<InteractiveFrontend> open_frontend(FrontendKind kind, std::string* instead) {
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
    case FrontendKind::automatic: {
        std::string no_window;
        if (set("DISPLAY") || set("WAYLAND_DISPLAY")) {
            try {
                return open_window();
            } catch (const FrontendUnavailable& e) {
                no_window = e.what();
                if (no_window.rfind("no display", 0) == 0) {
                    std::string named;
                    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"})
                        if (set(name)) named += (named.empty() ? "" : " and ") + std::string(name) + "=" + std::getenv(name);
                    no_window = named + " reach" + (named.find(" and ") == std::string::npos ? "es" : "") + " no display";
                }
            }
        }
        std::unique_ptr<InteractiveFrontend> terminal;
        std::string no_terminal;
        try {
            terminal = std::make_unique<TerminalFrontend>();
        } catch (const FrontendUnavailable& e) {
            no_terminal = e.what();
        }
        if (instead && !no_window.empty())
            *instead = "no window (" + no_window + "): " +
                       (terminal ? std::string("running in the terminal instead")
                                 : "running headless instead, as " + no_terminal);
        return terminal;
    }
    case FrontendKind::headless:
        break;
    }
    return nullptr;
}

}  // namespace frontend
