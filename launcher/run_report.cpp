#include "launcher/run_report.hpp"

#include <unistd.h>

#include <filesystem>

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

std::string drive_wait_text(const pc::HostPort& port, uint8_t drive, pc::DiskStatus status, const std::string& image) {
    const std::string name = std::string("drive ") + char('A' + drive) + ":";
    if (status != pc::DiskStatus::write_protected)
        return name + " holds no diskette" + (image.empty() ? "" : " (" + image + ")");
    // A new image's file is made in its folder: one the user may not write
    // leaves the diskette unwritable, which the BIOS can only call
    // write-protected.
    std::error_code error;
    const std::filesystem::path path(image);
    const std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : ".";
    if (!image.empty() && !port.real_drive(drive) && !std::filesystem::exists(path, error) &&
        ::access(folder.c_str(), W_OK) != 0)
        return "the folder " + folder.string() + " cannot be written, so " + image + " cannot be made there";
    return name + " holds a write-protected diskette" + (image.empty() ? "" : " (" + image + ")");
}

std::string script_ran_out(frontend::HeadlessFrontend& host, const pc::HostPort& port) {
    if (const auto& wait = host.ended_at_drive())
        return "the key script ran out while the program waits: " +
               drive_wait_text(port, wait->drive, wait->status, host.desk().image_in(port, wait->drive));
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
