#include "frontend/headless.hpp"

#include <fstream>

#include "frontend/png.hpp"
#include "platform/machine.hpp"
#include "platform/machine_stop.hpp"

namespace frontend {

void save_screenshot(const pc::Snapshot& snapshot, const std::string& path) {
    std::string error = write_png(path, pc::render(snapshot));
    if (!error.empty()) throw ScriptError{error};
}

void save_screen_text(const pc::Snapshot& snapshot, const std::string& path) {
    std::ofstream out(path, std::ios::binary);
    out << pc::screen_text(snapshot);
    out.flush();
    if (!out) throw ScriptError{"cannot write " + path};
}

HeadlessFrontend::HeadlessFrontend(std::vector<ScriptStep> script) : script_(std::move(script)) {
    directives_["shot"] = {1, [](pc::Machine& m, const std::vector<std::string>& w) {
                               save_screenshot(pc::take_snapshot(m.vga), w[0]);
                           }};
    directives_["text"] = {1, [](pc::Machine& m, const std::vector<std::string>& w) {
                               save_screen_text(pc::take_snapshot(m.vga), w[0]);
                           }};
    for (const ScriptStep& step : script_) {
        if (step.kind != ScriptStep::Kind::directive) continue;
        auto it = directives_.find(step.directive);
        if (it == directives_.end()) throw ScriptError{"unknown directive in key script: " + step.source};
        if (step.words.size() != it->second.arguments)
            throw ScriptError{"wrong arguments in key script directive: " + step.source};
    }
}

bool HeadlessFrontend::run_directives(pc::Machine& machine) {
    while (next_ < script_.size() && script_[next_].kind == ScriptStep::Kind::directive) {
        const ScriptStep& step = script_[next_++];
        directives_.at(step.directive).handler(machine, step.words);
    }
    return script_done();
}

pc::KeyStroke HeadlessFrontend::next_key(pc::Machine& machine) {
    last_key_screen_ = pc::take_snapshot(machine.vga);
    if (run_directives(machine)) throw pc::InputEnded{};
    return script_[next_++].key;
}

}  // namespace frontend
