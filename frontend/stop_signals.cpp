#include "frontend/stop_signals.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>

#include "platform/base/machine_stop.hpp"

namespace frontend {

namespace {

volatile std::sig_atomic_t pending_stop = 0;
volatile std::sig_atomic_t resized = 0;
StopSignals::Restore restore_terminal = nullptr;
int wake[2] = {-1, -1};

constexpr int stop_signals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
constexpr int fatal_signals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
struct sigaction previous[NSIG];

void wake_up() {
    const char byte = 1;
    ssize_t n = ::write(wake[1], &byte, 1);
    (void)n;
}

void on_stop(int sig) {
    if (pending_stop != 0) {  // asked twice: end now
        if (restore_terminal) restore_terminal();
        ::signal(sig, SIG_DFL);
        ::raise(sig);
        return;
    }
    pending_stop = sig;
    wake_up();
}

void on_resize(int) {
    resized = 1;
    wake_up();
}

void on_fatal(int sig, siginfo_t* info, void*) {
    if (restore_terminal) restore_terminal();
    ::sigaction(sig, &previous[sig], nullptr);
    // A fault happens again on return, now under the previous handler (the
    // sanitizers' or the default); a signal sent by someone is sent again.
    if (info->si_code <= 0 || sig == SIGABRT) ::raise(sig);
}

void at_exit() {
    if (restore_terminal) restore_terminal();
}

// A stop signal ignored when the process started (nohup, a background job)
// stays ignored.
void install(int sig, void (*handler)(int)) {
    struct sigaction action{};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    ::sigaction(sig, &action, &previous[sig]);
    if (previous[sig].sa_handler == SIG_IGN) ::sigaction(sig, &previous[sig], nullptr);
}

}  // namespace

StopSignals::StopSignals(Restore restore, bool watch_resize) {
    restore_terminal = restore;
    pending_stop = 0;
    resized = 0;
    if (wake[0] < 0 && ::pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) wake[0] = wake[1] = -1;
    for (int sig : stop_signals) install(sig, on_stop);
    if (watch_resize) install(SIGWINCH, on_resize);
    for (int sig : fatal_signals) {
        struct sigaction action{};
        action.sa_sigaction = on_fatal;
        action.sa_flags = SA_SIGINFO;
        sigemptyset(&action.sa_mask);
        ::sigaction(sig, &action, &previous[sig]);
    }
    static const bool registered = std::atexit(at_exit) == 0;
    (void)registered;
}

StopSignals::~StopSignals() {
    for (int sig : stop_signals) ::sigaction(sig, &previous[sig], nullptr);
    for (int sig : fatal_signals) ::sigaction(sig, &previous[sig], nullptr);
    ::sigaction(SIGWINCH, &previous[SIGWINCH], nullptr);
    restore_terminal = nullptr;
}

void StopSignals::check() {
    if (pending_stop != 0) throw pc::PowerOff(pending_stop);
}

int StopSignals::wake_fd() { return wake[0]; }

bool StopSignals::take_resize() {
    if (resized == 0) return false;
    resized = 0;
    return true;
}

void StopSignals::drain() {
    char bytes[64];
    while (wake[0] >= 0 && ::read(wake[0], bytes, sizeof bytes) > 0) {
    }
}

}  // namespace frontend
