#include "frontend/interactive.hpp"

#include "frontend/dos_prompt.hpp"

#include "platform/host_port.hpp"
#include "platform/base/errors.hpp"

namespace frontend {

using namespace std::chrono_literals;

namespace {
// One display update a frame at most while the program works; input is
// looked at more often so that Esc or closing the window is seen at once.
constexpr auto frame_time = 16ms;
constexpr auto input_time = 4ms;
// The longest a wait for input goes before looking at the display again.
constexpr auto idle_wait = 250ms;

long long monotonic_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(InteractiveFrontend::Clock::now().time_since_epoch())
        .count();
}
}  // namespace

void InteractiveFrontend::set_status(std::string note) {
    if (note == status_) return;
    status_ = std::move(note);
    status_changed();
}

void InteractiveFrontend::key_event(pc::HostPort& port, const KeyEvent& event) {
    if (prompt_) {
        const PathPrompt::Outcome outcome = prompt_->key(event);
        const std::string path = prompt_->text();
        if (outcome == PathPrompt::Outcome::editing) return status_changed();
        prompt_.reset();
        if (outcome == PathPrompt::Outcome::taken && !path.empty()) return insert_file(port, prompt_drive_, path);
        note_drives(port, "");
        return status_changed();
    }
    if (hook_ && hook_(port, event)) return;
    if (drive_key(port, event)) return;
    const std::optional<pc::KeyStroke> key = bios_keystroke(event);
    if (!key) return;
    keys_.push_back(*key);
    if (frame_log_) std::fprintf(frame_log_, "key %lld %02X:%02X\n", monotonic_ns(), key->scan, key->ascii);
}

void InteractiveFrontend::note_drives(pc::HostPort& port, const std::string& problem) {
    const std::string note = desk_.note(port);
    set_status(problem.empty() ? note : note.empty() ? problem : note + " - " + problem);
}

void InteractiveFrontend::insert_file(pc::HostPort& port, uint8_t drive, const std::string& path) {
    std::string problem;
    try {
        desk_.insert_file(port, drive, expand_home(path));
    } catch (const pc::ConfigError& e) {
        problem = e.what();
    }
    note_drives(port, problem);
    status_changed();  // the question is gone whether the note changed or not
}

uint8_t InteractiveFrontend::host_key_drive(const pc::HostPort& port, bool shifted) {
    return shifted || (!port.drive_config(0).fitted && port.drive_config(1).fitted) ? 1 : 0;
}

bool InteractiveFrontend::drive_key(pc::HostPort& port, const KeyEvent& event) {
    if ((event.modifiers & (ctrl | alt)) != ctrl || event.key < PcKey::f4 || event.key > PcKey::f8) return false;
    const uint8_t drive = host_key_drive(port, (event.modifiers & shift) != 0);
    std::string problem;
    try {
        switch (event.key) {
        case PcKey::f4: desk_.next(port, drive); break;
        case PcKey::f5: desk_.eject(port, drive); break;
        case PcKey::f6: desk_.insert_again(port, drive); break;
        case PcKey::f7: desk_.toggle_protect(port, drive); break;
        default:
            if (!port.drive_config(drive).fitted)
                throw pc::ConfigError(std::string("no drive ") + char('A' + drive) + ": is fitted");
            prompt_.emplace(std::string("Image file for drive ") + char('A' + drive) + ": ");
            prompt_drive_ = drive;
            status_changed();
            return true;
        }
    } catch (const pc::ConfigError& e) {
        problem = e.what();
    }
    note_drives(port, problem);
    return true;
}

void InteractiveFrontend::show(pc::HostPort& port) {
    const uint64_t version = port.screen_version();
    if (!shown_once_) set_status(desk_.note(port));  // what the drives hold at start
    if (status_ == critical_error_answers && !at_critical_error_prompt(port)) set_status(desk_.note(port));
    const std::array<std::string, 2> faults{port.diskette(0).host_fault(),
                                            port.diskette(1).host_fault()};
    if (faults != noted_faults_) {
        noted_faults_ = faults;
        set_status(desk_.note(port));
    }
    if (shown_once_ && version == shown_version_) return;
    last_show_ = Clock::now();  // frames are paced from start to start
    const size_t bytes = present(port.snapshot());
    shown_version_ = version;
    shown_once_ = true;
    if (frame_log_) {
        std::fprintf(frame_log_, "frame %lld %zu\n", monotonic_ns(), bytes);
        std::fflush(frame_log_);
    }
}

void InteractiveFrontend::to_bios_buffer(pc::HostPort& port) {
    while (!keys_.empty()) {
        port.push_key(keys_.front());
        keys_.pop_front();
    }
}

pc::KeyStroke InteractiveFrontend::next_key(pc::HostPort& port) {
    // While DOS waits at its critical-error prompt the status line says
    // what each answer does.
    if (at_critical_error_prompt(port)) set_status(critical_error_answers);
    for (;;) {
        show(port);
        if (!keys_.empty()) {
            const pc::KeyStroke key = keys_.front();
            keys_.pop_front();
            return key;
        }
        pump(port, std::chrono::duration_cast<std::chrono::milliseconds>(idle_wait));
        last_pump_ = Clock::now();
    }
}

void InteractiveFrontend::elapse(pc::HostPort& port, std::chrono::microseconds duration) {
    const Clock::time_point end = Clock::now() + duration;
    show(port);
    for (Clock::time_point now = Clock::now(); now < end; now = Clock::now()) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(end - now);
        pump(port, std::min(left, std::chrono::duration_cast<std::chrono::milliseconds>(idle_wait)));
        last_pump_ = Clock::now();
        show(port);
    }
    to_bios_buffer(port);
}

void InteractiveFrontend::show_progress(pc::HostPort& port) {
    if (shown_once_ && port.screen_version() == shown_version_) return poll(port);
    const Clock::time_point due = last_show_ + frame_time;
    for (Clock::time_point now = Clock::now(); now < due; now = Clock::now()) {
        pump(port, std::chrono::ceil<std::chrono::milliseconds>(due - now));
        last_pump_ = Clock::now();
    }
    show(port);
    to_bios_buffer(port);
}

void InteractiveFrontend::drive_wait(pc::HostPort& port, uint8_t drive, pc::DiskStatus) {
    // The program is not running: only the user changes what the drive
    // holds, with the host keys or, at a real drive, by hand (the drive's
    // generation then grows as it is looked at).
    const uint64_t before = port.media_generation_seen(drive);
    show(port);
    while (port.media_generation(drive) == before) {
        pump(port, std::chrono::duration_cast<std::chrono::milliseconds>(idle_wait));
        last_pump_ = Clock::now();
        show(port);
    }
    to_bios_buffer(port);
}

void InteractiveFrontend::poll(pc::HostPort& port) {
    const Clock::time_point now = Clock::now();
    if (now - last_pump_ < input_time) return;
    last_pump_ = now;
    pump(port, 0ms);
    if (now - last_show_ >= frame_time) show(port);
    to_bios_buffer(port);
}

}  // namespace frontend
