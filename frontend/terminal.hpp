// The terminal front end: the PC screen as 80x30 characters in the terminal
// on standard input and output (see terminal_screen.hpp; in fewer rows, down
// to 24, the rows without text folded away), with a status line beneath
// where there is room, keys read from it (terminal_input.hpp). It takes over the terminal at the first display
// update (raw input, alternate screen, cursor hidden) and puts it back on
// every way out: the end of the run, an exception, exit(), a stop signal or
// a fatal one. Ctrl+C reaches the process as SIGINT and switches the PC off;
// Ctrl+Z and Ctrl+S reach the PC as keys.
#pragma once
#include <memory>
#include <optional>
#include <vector>

#include "frontend/interactive.hpp"
#include "frontend/stop_signals.hpp"
#include "frontend/terminal_input.hpp"
#include "frontend/terminal_screen.hpp"

namespace frontend {

class TerminalFrontend : public InteractiveFrontend {
public:
    // Throws FrontendUnavailable unless standard input and output are a terminal.
    TerminalFrontend();
    ~TerminalFrontend() override;

protected:
    void pump(pc::HostPort& port, std::chrono::milliseconds timeout) override;
    size_t present(const pc::Snapshot& screen) override;
    void status_changed() override;

private:
    void start();
    void measure();
    size_t send(const std::string& bytes);
    size_t draw_status();
    // The question asked, or what the drives hold and the host keys.
    std::string status_text() const;
    // Chooses the rows to show and whether the status line shows; true
    // when that changed.
    bool layout(const std::vector<TermCell>& cells);

    bool started_ = false;
    ColourMode mode_;
    int width_ = 0, height_ = 0;
    int top_ = 1, left_ = 1;  // where the PC screen starts, 1-based (layout)
    std::vector<TermCell> shown_;  // what the terminal shows; empty: unknown
    std::vector<int> rows_;        // the screen's rows it shows, in order
    int status_rows_ = 0;          // and the status lines beneath them
    bool ascii_ = false;           // in ASCII: the terminal takes no UTF-8
    bool notice_shown_ = false;    // the terminal is too small and says so
    std::optional<pc::Snapshot> screen_;  // the last screen given, for redraws
    TerminalKeyDecoder decoder_;
    Clock::time_point escape_deadline_{};
    std::unique_ptr<StopSignals> signals_;
};

// The smallest terminal the front end draws in: from 24 rows to 30, the
// screen's rows without text are folded away (rows_to_show).
inline constexpr int minimum_width = terminal_columns;
inline constexpr int minimum_height = 24;

// Whether a terminal of this TERM, in the locale's character set (the
// environment's LC_ALL, LC_CTYPE or LANG), takes UTF-8: not "dumb", and a
// UTF-8 locale.
bool terminal_takes_utf8(const char* term);

}  // namespace frontend
