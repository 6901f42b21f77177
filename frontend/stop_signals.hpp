// Signals while an interactive front end runs. SIGINT, SIGTERM, SIGHUP and
// SIGQUIT switch the PC off: the first one stops the machine at its next
// key read, pause or display update (check() throws PowerOff), so that it
// unwinds and every exit path puts the terminal back; a second one ends the
// process at once. A fatal signal (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT)
// and exit() also put the terminal back first. One instance at a time.
#pragma once

namespace frontend {

class StopSignals {
public:
    // Puts the terminal back; must be async-signal-safe. May be null.
    using Restore = void (*)();

    explicit StopSignals(Restore restore, bool watch_resize = false);
    ~StopSignals();
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

    // Throws PowerOff if a stop signal came.
    static void check();
    // A descriptor that becomes readable when a signal came (to wake poll()).
    static int wake_fd();
    // True once after each SIGWINCH (with watch_resize).
    static bool take_resize();
    // Empties the wake descriptor.
    static void drain();
};

}  // namespace frontend
