#include "launcher/run_report.hpp"

#include "launcher/screen_row.hpp"
#include "platform/host_port.hpp"

namespace launcher {

std::string waiting_at(const pc::HostPort& port) {
    if (!port.graphics()) return "at a key read";
    const pc::Snapshot screen = port.snapshot();
    const int cursor_row = port.cursor().row;
    if (screen_row(screen, 1).find("Change Screen Colors") != std::string::npos) {
        // The element's name, left of its value.
        const std::string line = screen_row(screen, cursor_row);
        return "in the colour editor, at \"" + line.substr(0, line.find("  ")) + "\"";
    }
    std::string prompt = prompt_text(screen);
    if (prompt.empty()) prompt = screen_row(screen, cursor_row);
    return "at \"" + prompt + "\"";
}

std::string script_ran_out(const frontend::HeadlessFrontend& host, const pc::HostPort& port) {
    if (const auto& wait = host.ended_at_drive()) {
        const std::string drive = std::string(1, char('A' + wait->drive)) + ":";
        const char* why = wait->status == pc::DiskStatus::write_protected ? "holds a write-protected diskette"
                                                                           : "is empty";
        return "the key script ran out while the program waits at drive " + drive + ", which " + why;
    }
    return "the key script ran out " + waiting_at(port);
}

std::string steps_left(const frontend::HeadlessFrontend& host) {
    const size_t left = host.steps_left();
    if (left == 0) return "";
    std::string text = "the program ended with " + std::to_string(left) + (left == 1 ? " step" : " steps") +
                       " of the key script left:";
    for (const std::string& step : host.next_steps(12)) text += " " + step;
    if (left > 12) text += " ...";
    return text;
}

}  // namespace launcher
