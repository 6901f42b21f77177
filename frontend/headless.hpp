// The headless front end: keys come from a key script, the screen goes to
// PNG and text files when the script or the run asks for them. Time passes
// at once.
#pragma once
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "frontend/drive_desk.hpp"
#include "frontend/keyscript.hpp"
#include "platform/bios/screen_capture.hpp"
#include "platform/host.hpp"

namespace frontend {

// Writes the screen as PNG or as screen text; throws ScriptError on failure.
void save_screenshot(const pc::Snapshot& snapshot, const std::string& path);
void save_screen_text(const pc::Snapshot& snapshot, const std::string& path);

class HeadlessFrontend : public pc::Host {
public:
    using Handler = std::function<void(pc::HostPort&, const std::vector<std::string>&)>;

    // Throws ScriptError for a directive it does not know or whose arguments
    // do not fit, before anything runs.
    explicit HeadlessFrontend(KeyScript script);

    pc::KeyStroke next_key(pc::HostPort& port) override;
    // The user at the drive: the script's directives up to its next key are
    // carried out; a script with none there ends the run (InputEnded),
    // unless the drive is a real one: then the user acts there, and the
    // wait ends when its diskette changes.
    void drive_wait(pc::HostPort& port, uint8_t drive, pc::DiskStatus status) override;
    // Time passes at once; it is counted, for {wait}.
    void elapse(pc::HostPort& port, std::chrono::microseconds duration) override;

    // Carries out the script's directives up to its next key; true when the
    // script has nothing but directives left (used while the program waits
    // on a drive: the user acts there).
    bool run_directives(pc::HostPort& port);
    bool script_done() const { return next_ >= script_.size(); }

    // The screen at the last key read (what --screenshot shows), if any;
    // kept only while it is wanted (a run that writes no screen file takes
    // no copies of the screen), and copied only when the screen changed.
    const std::optional<pc::Snapshot>& last_key_screen() const { return last_key_screen_; }
    void keep_last_key_screen(bool keep) { keep_last_key_screen_ = keep; }
    // The user at the drives, as the directives act there.
    DriveDesk& desk() { return desk_; }

    // Where the run stood when the script ran out in a wait at a drive:
    // the drive and why it waits; none when it ran out at a key read.
    struct DriveWait {
        uint8_t drive;
        pc::DiskStatus status;
    };
    const std::optional<DriveWait>& ended_at_drive() const { return ended_at_drive_; }
    // How many steps of the script were not carried out, and the first
    // `most` of them as written.
    size_t steps_left() const { return script_.size() - next_; }
    std::vector<std::string> next_steps(size_t most) const;

private:
    // Checks a directive's arguments before anything runs; throws ScriptError.
    using Check = std::function<void(const std::vector<std::string>&)>;
    struct Directive {
        size_t arguments;
        Handler handler;
        Check check = nullptr;
    };
    void add_drive_directives();
    bool directive_at(size_t step) const { return step < script_.size() && !script_.is_key(step); }
    bool waiting_at(size_t step) const;  // the step is a {wait}
    void carry_out(pc::HostPort& port, const KeyScript::Directive& directive);
    std::map<std::string, Directive> directives_;
    KeyScript script_;
    size_t next_ = 0;  // the step to come
    DriveDesk desk_;
    std::chrono::microseconds clock_{0};     // the PC's time so far
    std::chrono::microseconds key_time_{0};  // when the last key was taken
    std::optional<pc::Snapshot> last_key_screen_;
    const pc::HostPort* last_key_port_ = nullptr;  // and the PC it shows, at which version
    uint64_t last_key_version_ = 0;
    bool keep_last_key_screen_ = true;
    std::optional<DriveWait> ended_at_drive_;
};

}  // namespace frontend
