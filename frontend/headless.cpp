#include "frontend/headless.hpp"

#include <chrono>
#include <fstream>
#include <thread>
#include <unordered_set>

#include "frontend/png.hpp"
#include "platform/base/errors.hpp"
#include "platform/base/machine_stop.hpp"
#include "platform/host_port.hpp"

namespace frontend {

namespace {
// "A" or "B" (a colon may follow): the diskette drive a directive acts on.
uint8_t drive_of(const std::string& word) {
    if (const std::optional<uint8_t> drive = pc::diskette_drive_named(word)) return *drive;
    throw ScriptError{"not a diskette drive in key script directive: " + word + " (A or B)"};
}

// An action at a drive, its failure a script error (the run ends, status 1).
template <typename Action>
void at_drive(Action action) {
    try {
        action();
    } catch (const pc::ConfigError& e) {
        throw ScriptError{std::string("key script: ") + e.what()};
    }
}

void check_image(const std::string& path) {
    at_drive([&] { pc::HostPort::check_image(path); });
}

// {wait SECONDS}: a decimal number of seconds, up to a day.
std::chrono::microseconds wait_time(const std::string& word) {
    const size_t dot = word.find('.');
    const std::string whole = word.substr(0, dot), fraction = dot == std::string::npos ? "" : word.substr(dot + 1);
    if (!decimal_digits(whole, 5) || (dot != std::string::npos && !decimal_digits(fraction, 6)) ||
        std::stoul(whole) > 86400)
        throw ScriptError{"key script: {wait " + word + "}: seconds such as 16 or 0.5, up to 86400"};
    const std::string micro = fraction + std::string(6 - fraction.size(), '0');
    return std::chrono::seconds(std::stoul(whole)) + std::chrono::microseconds(std::stoul(micro));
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

HeadlessFrontend::HeadlessFrontend(KeyScript script) : script_(std::move(script)) {
    directives_["shot"] = {1, [](pc::HostPort& port, const std::vector<std::string>& w) {
                               save_screenshot(port.snapshot(), w[0]);
                           }};
    directives_["text"] = {1, [](pc::HostPort& port, const std::vector<std::string>& w) {
                               save_screen_text(port.snapshot(), w[0]);
                           }};
    add_drive_directives();
    // Each directive once, however often the script repeats it.
    std::unordered_set<std::string> checked;
    for (size_t i = 0; i < script_.size(); ++i) {
        if (script_.is_key(i)) continue;
        const KeyScript::Directive step = script_.directive(i);
        if (!checked.insert(step.source).second) continue;
        auto it = directives_.find(step.name);
        if (it == directives_.end()) throw ScriptError{"unknown directive in key script: " + step.source};
        if (step.words.size() != it->second.arguments)
            throw ScriptError{"wrong arguments in key script directive: " + step.source};
        if (it->second.check) it->second.check(step.words);
    }
}

// {insert A FILE}, {eject A}, {protect A on|off}, {next A}: the user at a
// drive, through the desk that the window's and the terminal's host keys
// use too.
void HeadlessFrontend::add_drive_directives() {
    directives_["insert"] = {2,
                             [this](pc::HostPort& port, const std::vector<std::string>& w) {
                                 at_drive([&] { desk_.insert(port, drive_of(w[0]), w[1]); });
                             },
                             [](const std::vector<std::string>& w) {
                                 drive_of(w[0]);
                                 check_image(w[1]);  // a file that is not a diskette image fails before the run
                             }};
    directives_["eject"] = {1,
                            [this](pc::HostPort& port, const std::vector<std::string>& w) {
                                at_drive([&] { desk_.eject(port, drive_of(w[0])); });
                            },
                            [](const std::vector<std::string>& w) { drive_of(w[0]); }};
    directives_["next"] = {1,
                           [this](pc::HostPort& port, const std::vector<std::string>& w) {
                               at_drive([&] { desk_.next(port, drive_of(w[0])); });
                           },
                           [](const std::vector<std::string>& w) { drive_of(w[0]); }};
    directives_["protect"] = {2,
                              [this](pc::HostPort& port, const std::vector<std::string>& w) {
                                  at_drive([&] { desk_.protect(port, drive_of(w[0]), w[1] == "on"); });
                              },
                              [](const std::vector<std::string>& w) {
                                  drive_of(w[0]);
                                  if (w[1] != "on" && w[1] != "off")
                                      throw ScriptError{"key script: {protect " + w[0] + " " + w[1] + "}: on or off"};
                              }};
    // Carried out by the loops below: the steps after it wait for the time.
    directives_["wait"] = {1, [](pc::HostPort&, const std::vector<std::string>&) {},
                           [](const std::vector<std::string>& w) { wait_time(w[0]); }};
}

bool HeadlessFrontend::waiting_at(size_t step) const {
    return directive_at(step) && script_.directive(step).name == "wait";
}

void HeadlessFrontend::carry_out(pc::HostPort& port, const KeyScript::Directive& directive) {
    directives_.at(directive.name).handler(port, directive.words);
}

void HeadlessFrontend::drive_wait(pc::HostPort& port, uint8_t drive, pc::DiskStatus status) {
    if (directive_at(next_)) {
        run_directives(port);
        return;
    }
    // At a real drive the user acts at the drive itself: the wait ends when
    // a diskette goes in or out or its tab is moved.
    if (!port.real_drive(drive)) {
        ended_at_drive_ = DriveWait{drive, status};
        throw pc::InputEnded{};
    }
    const uint64_t before = port.media_generation_seen(drive);
    while (port.media_generation(drive) == before) std::this_thread::sleep_for(std::chrono::milliseconds(200));
}

std::vector<std::string> HeadlessFrontend::next_steps(size_t most) const {
    std::vector<std::string> next;
    for (size_t i = next_; i < script_.size() && next.size() < most; ++i) next.push_back(script_.source(i));
    return next;
}

// At a key read or a drive wait, a {wait} is over at once: the person
// takes the time, and the PC is not working meanwhile.
bool HeadlessFrontend::run_directives(pc::HostPort& port) {
    while (directive_at(next_)) carry_out(port, script_.directive(next_++));
    return script_done();
}

// While the PC works, the person carries out the steps behind a {wait}
// whose time since the last key has come, up to the next key or {wait}
// still to come.
void HeadlessFrontend::elapse(pc::HostPort& port, std::chrono::microseconds duration) {
    clock_ += duration;
    if (!waiting_at(next_)) return;
    while (directive_at(next_)) {
        const KeyScript::Directive step = script_.directive(next_);
        if (step.name == "wait" && clock_ - key_time_ < wait_time(step.words[0])) return;
        ++next_;
        carry_out(port, step);
    }
}

pc::KeyStroke HeadlessFrontend::next_key(pc::HostPort& port) {
    // The screen at this key read, copied only when it has changed since
    // the last one, into the same buffers.
    if (keep_last_key_screen_ &&
        (!last_key_screen_ || last_key_port_ != &port || last_key_version_ != port.screen_version())) {
        if (!last_key_screen_) last_key_screen_.emplace();
        port.snapshot_into(*last_key_screen_);
        last_key_port_ = &port;
        last_key_version_ = port.screen_version();
    }
    if (run_directives(port)) throw pc::InputEnded{};
    key_time_ = clock_;
    return script_.key(next_++);
}

}  // namespace frontend
