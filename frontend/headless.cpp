#include "frontend/headless.hpp"

#include <fstream>

#include "frontend/png.hpp"
#include "platform/machine.hpp"
#include "platform/machine_stop.hpp"
#include "platform/raw_image.hpp"

namespace frontend {

namespace {
// "A" or "B" (a colon may follow): the diskette drive a directive acts on.
uint8_t drive_of(const std::string& word) {
    const std::string letter = word.size() == 2 && word[1] == ':' ? word.substr(0, 1) : word;
    if (letter == "A" || letter == "a") return 0;
    if (letter == "B" || letter == "b") return 1;
    throw ScriptError{"not a diskette drive in key script directive: " + word + " (A or B)"};
}

uint8_t fitted_drive(pc::Machine& machine, const std::string& word) {
    const uint8_t drive = drive_of(word);
    if (!machine.floppies.config(drive).fitted)
        throw ScriptError{std::string("key script: no drive ") + char('A' + drive) + ": is fitted"};
    return drive;
}

std::unique_ptr<pc::RawImage> open_image(const std::string& path) {
    try {
        return pc::RawImage::open(path);
    } catch (const pc::ConfigError& e) {
        throw ScriptError{std::string("key script: ") + e.what()};
    }
}
}  // namespace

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
    add_drive_directives();
    for (const ScriptStep& step : script_) {
        if (step.kind != ScriptStep::Kind::directive) continue;
        auto it = directives_.find(step.directive);
        if (it == directives_.end()) throw ScriptError{"unknown directive in key script: " + step.source};
        if (step.words.size() != it->second.arguments)
            throw ScriptError{"wrong arguments in key script directive: " + step.source};
        if (it->second.check) it->second.check(step.words);
    }
}

// {insert A FILE}, {eject A}, {protect A on|off}: the user at a drive.
void HeadlessFrontend::add_drive_directives() {
    directives_["insert"] = {
        2, [](pc::Machine& m, const std::vector<std::string>& w) {
            const uint8_t drive = fitted_drive(m, w[0]);
            m.floppies.insert(drive, open_image(w[1]));
        },
        [](const std::vector<std::string>& w) {
            drive_of(w[0]);
            open_image(w[1]);  // a file that is not a diskette image fails before the run
        }};
    directives_["eject"] = {1, [](pc::Machine& m, const std::vector<std::string>& w) {
                                m.floppies.eject(fitted_drive(m, w[0]));
                            },
                            [](const std::vector<std::string>& w) { drive_of(w[0]); }};
    directives_["protect"] = {
        2, [](pc::Machine& m, const std::vector<std::string>& w) {
            m.floppies.set_write_protect(fitted_drive(m, w[0]), w[1] == "on");
        },
        [](const std::vector<std::string>& w) {
            drive_of(w[0]);
            if (w[1] != "on" && w[1] != "off")
                throw ScriptError{"key script: {protect " + w[0] + " " + w[1] + "}: on or off"};
        }};
}

void HeadlessFrontend::drive_wait(pc::Machine& machine, uint8_t, pc::DiskStatus) {
    if (next_ >= script_.size() || script_[next_].kind != ScriptStep::Kind::directive) throw pc::InputEnded{};
    run_directives(machine);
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
