#include "launcher/result_log.hpp"

#include <cctype>
#include <cerrno>
#include <cstring>

#include "launcher/screen_row.hpp"
#include "platform/bios/font.hpp"
#include "platform/bios/screen_capture.hpp"
#include "platform/machine.hpp"
#include "platform/media/open_diskette.hpp"
#include "platform/base/machine_stop.hpp"

namespace launcher {

namespace {

constexpr uint8_t esc = 0x1B;

bool starts(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

char upper(uint8_t key) { return char(std::toupper(key)); }

// The length of the well-formed UTF-8 sequence at `at` (no overlong
// form, no surrogate, nothing beyond U+10FFFF); 0 when there is none.
size_t utf8_sequence(const std::string& text, size_t at) {
    const auto byte = [&](size_t i) { return i < text.size() ? static_cast<unsigned char>(text[i]) : 0U; };
    const unsigned lead = byte(at);
    const auto tail = [&](size_t i, unsigned low = 0x80, unsigned high = 0xBF) {
        return byte(i) >= low && byte(i) <= high;
    };
    if (lead < 0x80) return 1;
    if (lead >= 0xC2 && lead <= 0xDF) return tail(at + 1) ? 2 : 0;
    if (lead >= 0xE0 && lead <= 0xEF) {
        const bool second = lead == 0xE0 ? tail(at + 1, 0xA0) : lead == 0xED ? tail(at + 1, 0x80, 0x9F) : tail(at + 1);
        return second && tail(at + 2) ? 3 : 0;
    }
    if (lead >= 0xF0 && lead <= 0xF4) {
        const bool second = lead == 0xF0 ? tail(at + 1, 0x90) : lead == 0xF4 ? tail(at + 1, 0x80, 0x8F) : tail(at + 1);
        return second && tail(at + 2) && tail(at + 3) ? 4 : 0;
    }
    return 0;
}

// JSON text of a string: quotes, backslashes and control codes escaped. A
// byte that is not part of well-formed UTF-8 (a file name in another
// encoding) becomes \udcXX, the lone surrogate by which Python's
// surrogateescape stands for byte XX: every line parses, and the bytes come
// back exactly (os.fsencode in Python).
std::string json(const std::string& text) {
    std::string out = "\"";
    for (size_t at = 0; at < text.size();) {
        const char c = text[at];
        const size_t length = utf8_sequence(text, at);
        if (length == 0 || static_cast<unsigned char>(c) < 0x20) {
            char code[8];
            std::snprintf(code, sizeof code, "\\u%04x", (length == 0 ? 0xDC00U : 0U) | static_cast<unsigned char>(c));
            out += code;
            ++at;
            continue;
        }
        if (c == '"' || c == '\\') out += '\\';
        out.append(text, at, length);
        at += length;
    }
    return out + "\"";
}

// A key's answer as text: "Y", "N", "Esc", "Enter", "0Dh" for another
// control code; null when there was none.
std::string answer(bool asked, char key) {
    if (!asked) return "null";
    if (key == char(esc)) return json("Esc");
    if (key == '\r') return json("Enter");
    if (static_cast<unsigned char>(key) < 0x20 || static_cast<unsigned char>(key) >= 0x7F) {
        char code[8];
        std::snprintf(code, sizeof code, "%02Xh", unsigned(static_cast<unsigned char>(key)));
        return json(code);
    }
    return json(std::string(1, key));
}

// The label's bytes, code page 437, as UTF-8.
std::string label_text(const std::string& label) {
    std::string text;
    for (const char c : label) pc::append_utf8(text, pc::cp437_to_unicode(static_cast<unsigned char>(c)));
    return text;
}

}  // namespace

std::string result_json(const DisketteResult& r) {
    std::string line = "{\"drive\":" + json(std::string(1, r.drive) + ":");
    line += ",\"image\":" + (r.image.empty() ? std::string("null") : json(r.image));
    line += ",\"selection\":" + (r.selection < 0 ? std::string("null") : std::to_string(r.selection));
    line += ",\"finished\":" + std::string(r.finished ? "true" : "false");
    line += ",\"formatted\":" + std::string(r.formatted && r.host_fault.empty() ? "true" : "false");
    line += ",\"not_written\":" + (r.host_fault.empty() ? std::string("null") : json(r.host_fault.substr(r.host_fault.find(": ") + 2)));
    line += ",\"result\":" + (r.message.empty() ? std::string("null") : json(r.message));
    line += ",\"data_question\":" + std::string(r.data_question ? "true" : "false");
    line += ",\"data_answer\":" + answer(r.data_question, r.data_answer);
    line += ",\"unreadable_data\":" + std::string(r.unreadable_data ? "true" : "false");
    line += ",\"transfer_answer\":" + answer(r.transfer_asked, r.transfer_answer);
    line += ",\"system_files\":[";
    for (size_t i = 0; i < r.system_files.size(); ++i) line += (i ? "," : "") + json(r.system_files[i]);
    line += "],\"label\":" + (r.contents.fat ? json(label_text(r.contents.label)) : std::string("null"));
    line += ",\"serial\":" + (r.contents.fat ? json(serial_text(r.contents.serial)) : std::string("null"));
    line += ",\"tracks_formatted\":" + std::to_string(r.tracks_formatted);
    line += ",\"bad_sectors\":" + std::to_string(r.bad_sectors) + "}";
    return line;
}

void ResultWatch::attach(pc::Machine& machine) {
    machine_ = &machine;
    machine.listened_trace().listen([this](const pc::CallRecord& record) { call(record); },
                                    {0x2107, 0x1600, 0x1586, 0x1305, 0x213C});
}

const std::string& ResultWatch::prompt() { return reader_->prompt(machine_->port()); }

void ResultWatch::call(const pc::CallRecord& r) {
    switch (r.interrupt << 8 | r.function) {
    case 0x2107:  // a key read by DOS
    case 0x1600:  // and by the BIOS (the label's line input)
        key_read(r.out.al());
        break;
    case 0x1586:  // the pause: the result message stands on the screen
        if (current_ && current_->formatted && machine_->vga().graphics()) current_->message = prompt();
        break;
    case 0x1305: {  // a track formatted
        if (!current_) break;
        const uint8_t drive = r.in.dl() & 1;
        if (!current_->formatted) current_->image = image_in_(drive);
        current_->formatted = true;
        if (current_->host_fault.empty()) current_->host_fault = machine_->floppies().diskette(drive).host_fault();
        bool& done = tracks_.formatted[{r.in.ch(), r.in.dh()}];
        done = done || !r.out.carry;
        tracks_.sectors[r.in.ch()] = r.in.al();
        break;
    }
    case 0x213C: {  // a file created: the transfer's copies on the diskette
        if (!current_ || r.out.carry || r.in.cx & 0x08 || !r.path) break;
        const std::string path = r.path;
        if (path.size() > 3 && std::toupper(static_cast<unsigned char>(path[0])) == current_->drive &&
            path.compare(1, 2, ":\\") == 0)
            current_->system_files.push_back(path.substr(3));
        break;
    }
    default:
        break;
    }
}

void ResultWatch::key_read(uint8_t key) {
    if (!machine_->vga().graphics()) return;
    const std::string& prompt = this->prompt();
    if (starts(prompt, "Enter Diskette Type")) {
        if (key >= '0' && key <= '5') selection_ = key - '0';
    } else if (starts(prompt, "Mount ")) {
        if (key == esc) {
            current_.reset();
        } else if (!current_) {
            current_.emplace();
            const size_t drive = prompt.find("Drive ");
            current_->drive = drive != std::string::npos && drive + 6 < prompt.size() ? prompt[drive + 6] : 'A';
            current_->image = image_in_(uint8_t(current_->drive - 'A'));
            current_->selection = selection_;
            tracks_ = {};
        }
    } else if (!current_) {
        return;
    } else if (starts(prompt, "Diskette Contains Data")) {
        current_->data_question = true;
        current_->data_answer = key == esc ? char(esc) : upper(key);
        current_->image = image_in_(uint8_t(current_->drive - 'A'));
        if (current_->data_answer == 'N' || key == esc) report(true);  // skipped: nothing formatted
    } else if (starts(prompt, "Bad Sectors On Diskette")) {
        current_->message = prompt;
    } else if (starts(prompt, "Do You Want To Transfer System Files")) {
        current_->transfer_asked = true;
        current_->transfer_answer = upper(key);
    } else if (starts(prompt, "Format Another")) {
        report(true);
    }
}

void ResultWatch::report(bool finished) {
    DisketteResult result = std::move(*current_);
    current_.reset();
    result.finished = finished;
    for (const auto& [cylinder, sectors] : tracks_.sectors)
        for (unsigned head = 0; head < 2; ++head) {
            if (tracks_.formatted[{cylinder, head}]) ++result.tracks_formatted;
            else if (finished) result.bad_sectors += sectors;
        }
    if (!result.image.empty()) {
        try {
            // What the diskette answers, read in the drive while it is still
            // there; once another went in (a key script's {next A}), its file
            // holds what it got.
            const uint8_t drive = uint8_t(result.drive - 'A');
            if (machine_ && image_in_(drive) == result.image)
                result.contents = diskette_contents(machine_->floppies().diskette(drive));
            else
                result.contents = diskette_contents(*pc::open_diskette(result.image));
        } catch (const pc::ConfigError&) {
            // The image is gone or no longer an image: nothing to read.
        }
    }
    done_(result);
}

void ResultWatch::skip_unreadable() {
    if (!current_) return;
    current_->unreadable_data = true;
    report(true);
}

void ResultWatch::end() {
    if (!current_) return;
    const bool at_another = machine_->vga().graphics() && starts(prompt(), "Format Another");
    report(at_another);
}

int log_result(std::FILE* log, const DisketteResult& result) {
    if (std::fprintf(log, "%s\n", result_json(result).c_str()) < 0 || std::fflush(log) != 0) return errno ? errno : EIO;
    return 0;
}

std::FILE* open_result_log(const std::string& path) {
    std::FILE* file = std::fopen(path.c_str(), "w");
    if (!file) throw pc::ConfigError("--result-log: cannot write " + path + ": " + std::strerror(errno));
    return file;
}

}  // namespace launcher
