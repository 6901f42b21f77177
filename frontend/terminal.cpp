#include "frontend/terminal.hpp"

#include <langinfo.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include "platform/base/machine_stop.hpp"

namespace frontend {

namespace {

// The terminal as it was, put back by restore_terminal (also from a signal
// handler: it only calls write and tcsetattr).
termios saved_termios;
volatile std::sig_atomic_t terminal_taken = 0;
// Besides the screen: xterm is asked to send Alt+key as Esc and the key
// (mode 1036, saved and put back), which stays clear of the characters
// typed; without it a stock xterm sets the key's eighth bit.
constexpr char enter_sequence[] = "\x1b[?1049h\x1b[?25l\x1b[?7l\x1b[?1036s\x1b[?1036h\x1b[0m\x1b[2J";
constexpr char leave_sequence[] = "\x1b[0m\x1b[?1036r\x1b[?7h\x1b[?25h\x1b[?1049l";

void restore_terminal() {
    if (!terminal_taken) return;
    terminal_taken = 0;
    ssize_t n = ::write(STDOUT_FILENO, leave_sequence, sizeof leave_sequence - 1);
    (void)n;
    ::tcsetattr(STDIN_FILENO, TCSADRAIN, &saved_termios);
}

// Cuts a line of ASCII text to the terminal's width.
std::string fit(std::string text, int width) {
    if (int(text.size()) > width) text.resize(size_t(std::max(width, 0)));
    return text;
}

}  // namespace

bool terminal_takes_utf8(const char* term) {
    if (term && std::strcmp(term, "dumb") == 0) return false;
    // The environment's locale, looked at and put back: the program's own
    // stays "C".
    const char* now = std::setlocale(LC_CTYPE, nullptr);
    const std::string before = now ? now : "C";
    if (!std::setlocale(LC_CTYPE, "")) return false;
    const bool utf8 = std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0;
    std::setlocale(LC_CTYPE, before.c_str());
    return utf8;
}

TerminalFrontend::TerminalFrontend()
    : mode_(colour_mode(std::getenv("COLORTERM"))), ascii_(!terminal_takes_utf8(std::getenv("TERM"))) {
    if (!::isatty(STDIN_FILENO) || !::isatty(STDOUT_FILENO))
        throw FrontendUnavailable("standard input and output are not a terminal");
}

TerminalFrontend::~TerminalFrontend() {
    restore_terminal();
    signals_.reset();
}

void TerminalFrontend::start() {
    started_ = true;
    if (::tcgetattr(STDIN_FILENO, &saved_termios) != 0) return;
    termios raw = saved_termios;
    // Keys as they are typed, no echo; Ctrl+C and Ctrl+\ stay signals
    // (switching the PC off), Ctrl+Z, Ctrl+S and Ctrl+Q reach the PC.
    raw.c_iflag &= tcflag_t(~(BRKINT | ICRNL | INLCR | IGNCR | INPCK | ISTRIP | IXON));
    raw.c_cflag |= CS8;
    raw.c_lflag &= tcflag_t(~(ECHO | ICANON | IEXTEN));
    raw.c_cc[VSUSP] = _POSIX_VDISABLE;
    raw.c_cc[VMIN] = 0;
    raw.c_cc[VTIME] = 0;
    terminal_taken = 1;
    signals_ = std::make_unique<StopSignals>(restore_terminal, true);
    ::tcsetattr(STDIN_FILENO, TCSADRAIN, &raw);
    send(enter_sequence);
    measure();
}

void TerminalFrontend::measure() {
    winsize size{};
    if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0 && size.ws_row > 0) {
        width_ = size.ws_col;
        height_ = size.ws_row;
    } else {
        width_ = 80;
        height_ = 24;
    }
    left_ = 1 + std::max(0, (width_ - terminal_columns) / 2);
    shown_.clear();
    rows_.clear();
    notice_shown_ = false;
}

size_t TerminalFrontend::send(const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(STDOUT_FILENO, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += size_t(n);
        } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
            pollfd out{STDOUT_FILENO, POLLOUT, 0};
            ::poll(&out, 1, 100);
        } else {
            break;  // the terminal is gone; the hang-up ends the run
        }
    }
    return done;
}

std::string TerminalFrontend::status_text() const {
    if (!prompt().empty()) return prompt();
    std::string text = "VELLIDOR    " + (status().empty() ? std::string("Ctrl+C switches the PC off") : status());
    // The host keys where there is room.
    const std::string keys = "^F4 next ^F5 out ^F6 in ^F7 tab ^F8 file ^C off";
    if (text.size() + 2 + keys.size() <= size_t(terminal_columns))
        text += std::string(size_t(terminal_columns) - text.size() - keys.size(), ' ') + keys;
    return text;
}

size_t TerminalFrontend::draw_status() {
    if (status_rows_ == 0) return 0;
    const bool asking = !prompt().empty();
    std::string text = status_text();
    // A file name is shown, never obeyed: no control codes reach the
    // terminal, and every byte is one column.
    for (char& c : text)
        if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7F) c = '?';
    std::vector<std::string> lines;
    int cursor = int(prompt_cursor());
    if (asking) {
        // A long question shows the part where the cursor is.
        if (cursor > terminal_columns - 2) {
            const int cut = cursor - (terminal_columns - 2);
            text = "<" + text.substr(size_t(cut) + 1);
            cursor -= cut;
        }
        lines.push_back(text);
    } else {
        // A long note goes on as far as its rows go, broken at a space.
        for (int n = 0; n < status_rows_; ++n) {
            size_t cut = text.size() <= size_t(terminal_columns) ? text.size() : text.rfind(' ', size_t(terminal_columns));
            if (cut == std::string::npos || cut == 0 || n == status_rows_ - 1) cut = std::min(text.size(), size_t(terminal_columns));
            lines.push_back(text.substr(0, cut));
            text.erase(0, cut);
            if (!text.empty() && text[0] == ' ') text.erase(0, 1);
        }
    }
    std::string bytes;
    const int first = top_ + int(rows_.size());
    for (size_t n = 0; n < lines.size(); ++n) {
        std::string line = fit(lines[n], terminal_columns);
        line.resize(terminal_columns, ' ');
        bytes += "\x1b[" + std::to_string(first + int(n)) + ';' + std::to_string(left_) + "H\x1b[0;7m" + line + "\x1b[0m";
    }
    // The terminal's cursor shows where the typing goes.
    if (asking) bytes += "\x1b[" + std::to_string(first) + ';' + std::to_string(left_ + cursor) + "H\x1b[?25h";
    else bytes += "\x1b[?25l";
    return send(bytes);
}

void TerminalFrontend::status_changed() {
    if (!started_ || shown_.empty() || !screen_) return;
    // A question or a long note may take rows from the screen: then all is
    // drawn again.
    const std::vector<int> rows = rows_;
    const int status_rows = status_rows_;
    present(*screen_);
    if (rows == rows_ && status_rows == status_rows_) draw_status();
}

bool TerminalFrontend::layout(const std::vector<TermCell>& cells) {
    const int was_rows = status_rows_, was_top = top_;
    // A question takes a row; a note one, or two when it is long, where
    // the screen's text leaves room for them.
    const int wanted = !prompt().empty() ? 1 : status_text().size() > size_t(terminal_columns) ? 2 : 1;
    const int room = std::max(0, height_ - text_rows(cells));
    status_rows_ = std::max(prompt().empty() ? 0 : 1, std::min(wanted, room));
    std::vector<int> rows = rows_to_show(cells, std::min(terminal_rows, height_ - status_rows_), rows_);
    // Centred in a larger terminal.
    top_ = 1 + std::max(0, (height_ - int(rows.size()) - status_rows_) / 2);
    const bool changed = rows != rows_ || status_rows_ != was_rows || top_ != was_top;
    rows_ = std::move(rows);
    return changed;
}

size_t TerminalFrontend::present(const pc::Snapshot& screen) {
    if (!started_) start();
    screen_ = screen;
    if (width_ < minimum_width || height_ < minimum_height) {
        shown_.clear();
        rows_.clear();
        if (notice_shown_) return 0;
        notice_shown_ = true;
        // Keys still reach the PC meanwhile.
        return send("\x1b[0m\x1b[2J\x1b[1;1H" + fit("VELLIDOR needs a terminal of at least", width_) + "\x1b[2;1H" +
                    fit(std::to_string(minimum_width) + "x" + std::to_string(minimum_height) +
                            " characters; this one is " + std::to_string(width_) + "x" + std::to_string(height_) + ".",
                        width_) +
                    "\x1b[3;1H" + fit("Make it larger to go on;", width_) + "\x1b[4;1H" +
                    fit("Ctrl+C switches the PC off.", width_));
    }
    std::vector<TermCell> cells = terminal_cells(screen);
    size_t bytes = 0;
    if (layout(cells) && !shown_.empty()) {
        shown_.clear();
        bytes += send("\x1b[0m\x1b[2J");
    }
    if (ascii_)
        for (TermCell& cell : cells) cell.character = ascii_fallback(cell.character);
    const bool full = shown_.empty();
    bytes += send(encode_frame(shown_, cells, top_, left_, mode_, rows_));
    shown_ = std::move(cells);
    if (full || !prompt().empty()) bytes += draw_status();  // and the cursor back in the question
    return bytes;
}

void TerminalFrontend::pump(pc::HostPort& port, std::chrono::milliseconds timeout) {
    if (!started_) start();
    StopSignals::check();
    int wait = int(timeout.count());
    if (decoder_.pending()) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(escape_deadline_ - Clock::now());
        wait = std::max(0, std::min(wait, int(left.count())));
    }
    pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {StopSignals::wake_fd(), POLLIN, 0}};
    const int ready = ::poll(fds, fds[1].fd >= 0 ? 2 : 1, wait);
    if (ready > 0 && (fds[1].revents & POLLIN)) StopSignals::drain();
    StopSignals::check();

    std::vector<KeyEvent> keys;
    if (ready > 0 && (fds[0].revents & (POLLIN | POLLHUP | POLLERR))) {
        char bytes[4096];
        const ssize_t n = ::read(STDIN_FILENO, bytes, sizeof bytes);
        if (n > 0) {
            const bool was_pending = decoder_.pending();
            decoder_.feed(std::string_view(bytes, size_t(n)), keys);
            if (decoder_.pending() && !was_pending)
                escape_deadline_ = Clock::now() + std::chrono::milliseconds(escape_delay_ms);
        } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
            throw pc::PowerOff(SIGHUP);  // the terminal hung up
        }
    }
    if (decoder_.pending() && Clock::now() >= escape_deadline_) decoder_.flush(keys);

    if (StopSignals::take_resize()) {
        measure();
        send("\x1b[0m\x1b[2J");
        if (screen_) present(*screen_);
    }
    for (const KeyEvent& key : keys) key_event(port, key);
}

}  // namespace frontend
