// What the window and the terminal front ends share: keys from a person,
// the display kept up to date while the program runs on this thread, host
// keys that act on the machine instead of reaching the PC, and a status note.
//
// The program runs on the calling thread; the front end is serviced from the
// Host calls: next_key (waits, showing every change), elapse (time passes;
// keys typed meanwhile go to the BIOS buffer) and poll (during long work, at
// most one display update a frame).
#pragma once
#include <array>
#include <chrono>
#include <cstdio>
#include <deque>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>

#include "frontend/drive_desk.hpp"
#include "frontend/path_prompt.hpp"
#include "frontend/pc_keys.hpp"
#include "platform/bios/screen_capture.hpp"
#include "platform/host.hpp"

namespace frontend {

// A front end that cannot run here (no terminal, no display).
struct FrontendUnavailable : std::runtime_error {
    using std::runtime_error::runtime_error;
};

class InteractiveFrontend : public pc::Host {
public:
    using Clock = std::chrono::steady_clock;
    // Sees every key before the PC does; returns true when it took the key
    // as a host action (a diskette swap, say), which the PC then never sees.
    using HostKeyHook = std::function<bool(pc::HostPort&, const KeyEvent&)>;

    pc::KeyStroke next_key(pc::HostPort& port) override;
    void elapse(pc::HostPort& port, std::chrono::microseconds duration) override;
    void poll(pc::HostPort& port) override;
    // A display that changed is shown once a frame's time has passed since
    // the last, reading keys meanwhile: every step gets its frame.
    void show_progress(pc::HostPort& port) override;
    // The program waits on the user at the drive: the display stays shown
    // and the keys are read (those for the PC go to the BIOS buffer) until
    // the user acts at that drive with the host keys (drive_key), or at a
    // real drive itself (its diskette changes).
    void drive_wait(pc::HostPort& port, uint8_t drive, pc::DiskStatus status) override;

    void set_host_key_hook(HostKeyHook hook) { hook_ = std::move(hook); }
    // A short note on what the machine holds, shown in the window's title or
    // the terminal's status line: what the drives hold (DriveDesk::note),
    // and what went wrong at a drive.
    void set_status(std::string note);
    const std::string& status() const { return status_; }
    // The host's question for an image file while it is asked (Ctrl+F8),
    // shown where the status note is; empty otherwise. The cursor stands
    // at prompt_cursor() in it.
    std::string prompt() const { return prompt_ ? prompt_->line() : std::string(); }
    size_t prompt_cursor() const { return prompt_ ? prompt_->cursor() : 0; }
    // The user at the drives, as the host keys act there.
    DriveDesk& desk() { return desk_; }

    // Writes "frame TIME BYTES" for every display update and "key TIME SCAN:CHAR"
    // for every key the PC gets (TIME in nanoseconds of CLOCK_MONOTONIC), for
    // measurements. The file stays owned by the caller.
    void set_frame_log(std::FILE* log) { frame_log_ = log; }

protected:
    // Waits at most `timeout` for input and hands every key to key_event();
    // returns early once something came. Throws PowerOff when the user
    // switched the PC off.
    virtual void pump(pc::HostPort& port, std::chrono::milliseconds timeout) = 0;
    // Shows this screen; returns the bytes it sent (0 where that means nothing).
    virtual size_t present(const pc::Snapshot& screen) = 0;
    // The status note changed.
    virtual void status_changed() {}

    // A key from the host: to the question being asked, else to the hook,
    // else to the PC as the BIOS reads it.
    void key_event(pc::HostPort& port, const KeyEvent& event);
    // A file the user gave for the drive (Ctrl+F8's answer, a file dropped
    // on the window): into the drive as the drive keys put an image in;
    // the status note says what went wrong.
    void insert_file(pc::HostPort& port, uint8_t drive, const std::string& path);
    // The drive the host keys act at: A: (B: when it is the only diskette
    // drive), B: with Shift.
    static uint8_t host_key_drive(const pc::HostPort& port, bool shifted);
    // Shows the display if it changed since it was last shown.
    void show(pc::HostPort& port);

private:
    void to_bios_buffer(pc::HostPort& port);
    // Ctrl+F4 the next image of the series, Ctrl+F5 out, Ctrl+F6 in again,
    // Ctrl+F7 the write-protect tab, Ctrl+F8 an image file asked for; in
    // drive A: (B: when it is the only diskette drive), with Shift as well
    // in drive B:. True when it was one.
    bool drive_key(pc::HostPort& port, const KeyEvent& event);
    // The drive keys' note, with what went wrong.
    void note_drives(pc::HostPort& port, const std::string& problem);

    HostKeyHook hook_;
    DriveDesk desk_;
    std::deque<pc::KeyStroke> keys_;
    std::string status_;
    std::optional<PathPrompt> prompt_;
    uint8_t prompt_drive_ = 0;
    std::FILE* frame_log_ = nullptr;
    uint64_t shown_version_ = 0;
    bool shown_once_ = false;
    // The drives' host faults when the status line last said what they
    // hold: a write the host refused changes the note without a drive key.
    std::array<std::string, 2> noted_faults_{};
    Clock::time_point last_pump_{}, last_show_{};
};

}  // namespace frontend
