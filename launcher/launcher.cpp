#include "launcher/launcher.hpp"

#include <cctype>
#include <cstring>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>

#include "frontend/choose.hpp"
#include "frontend/drive_desk.hpp"
#include "frontend/headless.hpp"
#include "frontend/keyscript.hpp"
#include "launcher/command_line.hpp"
#include "launcher/diskette_probe.hpp"
#include "launcher/format_command.hpp"
#include "launcher/result_log.hpp"
#include "launcher/run_report.hpp"
#include "main/program.hpp"
#include "platform/bios/drive_types.hpp"
#include "platform/base/machine_stop.hpp"
#include "platform/machine.hpp"
#include "platform/media/drives/linux_floppy.hpp"
#include "platform/base/errors.hpp"
#include "platform/media/open_diskette.hpp"

namespace launcher {

namespace {

std::string lower(std::string s) {
    for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// The KIND of --drive-a and --drive-b: a BIOS type, none, error, or auto
// (a real drive's own kind, known when it is opened).
struct KindGiven {
    bool known = false, fitted = true, answers_error = false, auto_type = false;
    uint8_t bios_type = 0;
};
KindGiven kind_given(const std::string& kind) {
    KindGiven k{true};
    if (kind == "none") k.fitted = false;
    else if (const pc::DriveKind* named = pc::find_drive_kind(std::string_view(kind))) k.bios_type = named->bios_type;
    else if (kind == "error") k.answers_error = true;
    else if (kind == "auto") k.auto_type = true;
    else if (frontend::decimal_digits(kind, 3) && std::stoi(kind) <= 255)
        k.bios_type = uint8_t(std::stoi(kind));
    else k.known = false;
    return k;
}

// An IMAGE given without a kind: a file there, or the name of a new one
// with the ending of a diskette image.
bool image_name(const std::string& text) {
    std::error_code error;
    return std::filesystem::exists(text, error) || text.find('/') != std::string::npos || pc::image_file_name(text);
}

// KIND[:IMAGE] or IMAGE of --drive-a and --drive-b. Without a kind, the
// drive is the kind that records the image's diskette (1.44 MB for a
// blank one), as a PC user would fit it.
pc::FloppyConfig parse_floppy(const std::string& text, const std::string& option) {
    pc::FloppyConfig f;
    const size_t colon = text.find(':');
    const std::string kind = lower(text.substr(0, colon));
    if (colon != std::string::npos) f.image = text.substr(colon + 1);
    f.fitted = true;
    KindGiven k = kind_given(kind);
    if (!k.known && colon == std::string::npos && pc::LinuxFloppy::names_device(text)) {
        f.image = text;  // a real drive: of its own kind
        k = KindGiven{true};
        k.auto_type = true;
    } else if (!k.known && colon == std::string::npos && image_name(text)) {
        f.image = text;
        try {
            k.bios_type = drive_type_for_image(pc::ImageSeries::parse(text).name(1));
        } catch (const pc::ConfigError& e) {
            throw pc::ConfigError(option + ": " + e.what());
        }
        k.known = true;
    }
    if (!k.known)
        throw pc::ConfigError(option + ": unknown drive kind '" + kind + "': give KIND[:IMAGE] or IMAGE, " +
                              "KIND one of none, " + pc::drive_kind_names() + ", auto, error or a type 0-255, " +
                              "IMAGE a diskette image such as disk.img");
    f.fitted = k.fitted;
    f.bios_type = k.bios_type;
    f.answers_error = k.answers_error;
    f.auto_type = k.auto_type;
    if (!f.fitted && !f.image.empty()) throw pc::ConfigError(option + ": a drive of kind none holds no diskette");
    // IMAGE may name a numbered series (disk%02d.img), from number 1.
    try {
        const pc::ImageSeries series = pc::ImageSeries::parse(f.image);
        if (series.numbered) {
            f.series = f.image;
            f.series_number = 1;
        }
        f.image = series.name(f.series_number);
    } catch (const pc::ConfigError& e) {
        throw pc::ConfigError(option + ": " + e.what());
    }
    return f;
}

// --drive-speed
pc::DriveSpeed drive_speed(const std::string& name) {
    if (name == "instant") return pc::DriveSpeed::instant;
    if (name == "fast") return pc::DriveSpeed::fast;
    if (name == "real") return pc::DriveSpeed::real;
    throw pc::ConfigError("--drive-speed: unknown speed '" + name + "' (instant, fast, real)");
}

// --trace-only 13,21: the interrupts the PC serves, in hex.
std::vector<uint8_t> trace_interrupts(const std::string& list) {
    std::vector<uint8_t> only;
    size_t from = 0;
    for (;;) {
        const size_t comma = list.find(',', from);
        std::string item = list.substr(from, comma == std::string::npos ? std::string::npos : comma - from);
        for (char& c : item) c = char(std::toupper(static_cast<unsigned char>(c)));
        if (item.size() >= 3 && item.back() == 'H') item.pop_back();
        if (item != "10" && item != "13" && item != "15" && item != "16" && item != "21")
            throw pc::ConfigError("--trace-only: '" + list.substr(from, comma - from) +
                                  "' is not an interrupt the PC serves (10, 13, 15, 16, 21)");
        only.push_back(uint8_t(std::stoul(item, nullptr, 16)));
        if (comma == std::string::npos) return only;
        from = comma + 1;
    }
}

// --start D:\PATH
void parse_start(const std::string& text, pc::MachineConfig& config) {
    if (text.size() < 2 || text[1] != ':' || !std::isalpha(static_cast<unsigned char>(text[0])))
        throw pc::ConfigError("--start: expected a drive and directory such as C:\\WORK, not '" + text + "'");
    config.start_drive = char(std::toupper(static_cast<unsigned char>(text[0])));
    std::string dir = text.substr(2);
    while (!dir.empty() && (dir.front() == '\\' || dir.front() == '/')) dir.erase(dir.begin());
    while (!dir.empty() && (dir.back() == '\\' || dir.back() == '/')) dir.pop_back();
    config.start_directory = dir;
}

// --dos-version M.NN. The minor version has two digits, as DOS reports it
// (3.30 is minor 30): "3.3" is refused rather than taken as 3.03.
void parse_version(const std::string& text, pc::MachineConfig& config) {
    const size_t dot = text.find('.');
    const std::string major = dot == std::string::npos ? "" : text.substr(0, dot);
    const std::string minor = dot == std::string::npos ? "" : text.substr(dot + 1);
    if (!frontend::decimal_digits(major, 2) || !frontend::decimal_digits(minor, 2) || minor.size() != 2)
        throw pc::ConfigError("--dos-version: expected M.NN such as 6.22, not '" + text + "'");
    config.dos_major = uint8_t(std::stoi(major));
    config.dos_minor = uint8_t(std::stoi(minor));
}

// A or B (a colon may follow) of --write-protect and --bad-track.
size_t diskette_drive(const std::string& text, const std::string& option) {
    if (const std::optional<uint8_t> drive = pc::diskette_drive_named(text)) return *drive;
    throw pc::ConfigError(option + ": '" + text + "' is not a diskette drive (A or B)");
}

// --series-start DRIVE:N: the first image of the drive's series.
void parse_series_start(const std::string& text, pc::MachineConfig& config) {
    const size_t colon = text.rfind(':');
    const std::string number = colon == std::string::npos ? "" : text.substr(colon + 1);
    if (!frontend::decimal_digits(number, 9))
        throw pc::ConfigError("--series-start: expected DRIVE:NUMBER such as A:5, not '" + text + "'");
    pc::FloppyConfig& f = config.floppies[diskette_drive(text.substr(0, colon), "--series-start")];
    if (f.series.empty())
        throw pc::ConfigError("--series-start " + text + ": that drive has no series of images (such as disk%02d.img)");
    f.series_number = unsigned(std::stoul(number));
    f.image = pc::ImageSeries::parse(f.series).name(f.series_number);
}

// --bad-track DRIVE:CYL:HEAD[:TIMES]
void parse_bad_track(const std::string& text, pc::MachineConfig& config) {
    std::vector<std::string> parts;
    for (size_t at = 0;;) {
        const size_t colon = text.find(':', at);
        parts.push_back(text.substr(at, colon - at));
        if (colon == std::string::npos) break;
        at = colon + 1;
    }
    auto number = [&](const std::string& s, unsigned low, unsigned high) {
        if (!frontend::decimal_digits(s, 5) || unsigned(std::stoul(s)) < low || unsigned(std::stoul(s)) > high)
            throw pc::ConfigError("--bad-track: expected DRIVE:CYL:HEAD[:TIMES] such as A:5:0:2 "
                                  "(cylinder 0-83, head 0 or 1, times 1 or more), not '" + text + "'");
        return unsigned(std::stoul(s));
    };
    if (parts.size() != 3 && parts.size() != 4) number("", 0, 0);
    pc::BadTrack bad;
    const size_t drive = diskette_drive(parts[0], "--bad-track");
    bad.cylinder = uint8_t(number(parts[1], 0, 83));
    bad.head = uint8_t(number(parts[2], 0, 1));
    if (parts.size() == 4) bad.times = number(parts[3], 1, 65535);
    config.floppies[drive].bad_tracks.push_back(bad);
}

// The key script of --keys-file: a file, or standard input for "-".
std::string read_file(const std::string& path) {
    auto read_all = [](std::FILE* in, std::string& text) {
        char buffer[65536];
        for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, in)) > 0;) text.append(buffer, n);
        return !std::ferror(in);
    };
    std::string text;
    if (path == "-") {
        if (!read_all(stdin, text)) throw pc::ConfigError("--keys-file: cannot read standard input");
        return text;
    }
    // A directory opens like a file on Linux and then reads as empty.
    std::error_code ec;
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> in(std::fopen(path.c_str(), "rb"), std::fclose);
    if (!in || std::filesystem::is_directory(path, ec)) throw pc::ConfigError("--keys-file: cannot read " + path);
    if (!read_all(in.get(), text)) throw pc::ConfigError("--keys-file: cannot read " + path);
    return text;
}

// A keys file's lines that begin with # (after blanks) are comments: blanked
// out, so that a message still points at the right place.
std::string without_comments(std::string text) {
    for (size_t start = 0; start < text.size();) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        const size_t first = text.find_first_not_of(" \t\r", start);
        if (first < end && text[first] == '#') std::fill(text.begin() + long(first), text.begin() + long(end), ' ');
        start = end + 1;
    }
    return text;
}

// What the command line says, as given.
struct Options {
    std::string drive_a = "1.44m:a.img", drive_b = "none", start = "C:\\", version = "6.22";
    std::string image;  // the positional IMAGE: --drive-a IMAGE
    std::string frontend_name = "auto", keys, keys_file, screenshot, screen_text, trace, trace_only, frame_log,
                result_log;
    std::string speed;  // empty: the front end's own
    std::vector<std::string> environment, write_protect, bad_tracks, series_starts;
    std::array<std::string, 26> directories{};
    bool show_version = false;
    bool scripted = false;  // a key script or a screen file is asked for

    Options() { directories[2] = "."; }
};

// The options of `vellidor`, in the order --help lists them.
std::vector<Option> option_table(Options& o) {
    std::vector<Option> table = {
        {"-h,--help", {}, "", "this help"},
        {"--version", &o.show_version, "", "the version of vellidor"},
        {"--drive-a", &o.drive_a, "KIND[:IMAGE]",
         "drive A: and the diskette in it: KIND none, " + pc::drive_kind_names() + " (BIOS drive types 1-4), "
         "error (the drive's parameters fail), a type 0-255, or auto (a real drive's own kind); IMAGE a "
         "diskette image file (" + pc::image_file_extensions() + ": .imd and .hfe keep every track as "
         "formatted; any other name is raw), a series such as disk%02d.img, or a real drive (the floppy "
         "driver's /dev/fd0, /dev/fd1); IMAGE alone fits the drive its diskette needs",
         "Options", o.drive_a},
        {"--drive-b", &o.drive_b, "KIND[:IMAGE]", "drive B:, as drive A:", "Options", o.drive_b},
        {"--series-start", &o.series_starts, "DRIVE:N",
         "the series of images of drive A or B starts at number N (repeatable; default: 1)"},
        {"--drive-speed", &o.speed, "SPEED",
         "instant, fast (no waiting for the disk, every cylinder shown for a frame) or real (the time a "
         "real drive takes) (default: instant headless, fast in the window and the terminal); a real "
         "drive (/dev/fd0) takes its own time whatever this says"},
    };
    // --drive-c DIR to --drive-z DIR, in the help as one entry.
    static constexpr std::string_view drive_names = "--drive-c--drive-d--drive-e--drive-f--drive-g--drive-h"
                                                    "--drive-i--drive-j--drive-k--drive-l--drive-m--drive-n"
                                                    "--drive-o--drive-p--drive-q--drive-r--drive-s--drive-t"
                                                    "--drive-u--drive-v--drive-w--drive-x--drive-y--drive-z";
    for (size_t drive = 2; drive < 26; ++drive) {
        const bool c = drive == 2;
        table.push_back({drive_names.substr((drive - 2) * 9, 9), &o.directories[drive], "DIR",
                         c ? "host directory or FAT disk image shown as drive C: (default: the current directory); "
                             "--drive-d DIR to --drive-z DIR likewise for D: to Z: (default: none)"
                           : "",
                         c ? "Options" : ""});
    }
    table.insert(
        table.end(),
        {
            {"--write-protect", &o.write_protect, "DRIVE",
             "the diskette in drive A or B has its write-protect tab set (repeatable; default: none)"},
            {"--bad-track", &o.bad_tracks, "DRIVE:CYL:HEAD[:TIMES]",
             "formatting that track fails TIMES times, always without TIMES (repeatable; default: none)"},
            {"--start", &o.start, "D:\\PATH", "drive and directory current at start", "Options", o.start},
            {"--env", &o.environment, "NAME=VALUE",
             "an entry of the DOS environment, repeatable, in order (default: COMSPEC=C:\\COMMAND.COM)"},
            {"--dos-version", &o.version, "M.NN", "the version DOS reports (function 30h)", "Options", o.version},
            {"--frontend", &o.frontend_name, "NAME",
             "sdl (a window), terminal, headless, or auto: the window where there is a display, else the "
             "terminal, else headless; headless whenever a key script or screen file is asked for",
             "Options", o.frontend_name},
            {"--keys", &o.keys, "SCRIPT", "key script: keys and {directives} separated by spaces (default: none)"},
            {"--keys-file", &o.keys_file, "FILE",
             "a file holding a key script (lines that begin with # are comments), - for standard input (default: none)"},
            {"--screenshot", &o.screenshot, "FILE.png",
             "PNG of the screen at the last key read, written at the end (default: none)"},
            {"--screen-text", &o.screen_text, "FILE",
             "screen text at the last key read, written at the end (default: none)"},
            {"--result-log", &o.result_log, "FILE",
             "one line of JSON for each diskette the program is done with: image, selection, result "
             "message, answers, system files, label, serial number, bad sectors (default: none)"},
            {"--trace", &o.trace, "FILE",
             "one line per BIOS or DOS call, with DOS's own diskette accesses indented under the call that "
             "made them (default: none)"},
            {"--trace-only", &o.trace_only, "LIST",
             "the trace takes only these interrupts: 10, 13, 15, 16, 21, such as 13,21 (default: all)"},
            {"--frame-log", &o.frame_log, "FILE",
             "window and terminal: a line per display update and per key, for measurements (default: none)"},
            {"[IMAGE]", &o.image, "", "a diskette image for drive A:, as --drive-a IMAGE"},
        });
    return table;
}

// The options that build the machine; throws pc::ConfigError.
pc::MachineConfig machine_config(const Options& o) {
    pc::MachineConfig config;
    config.floppies[0] = parse_floppy(o.drive_a, "--drive-a");
    config.floppies[1] = parse_floppy(o.drive_b, "--drive-b");
    for (const std::string& start_at : o.series_starts) parse_series_start(start_at, config);
    for (const std::string& drive : o.write_protect) {
        pc::FloppyConfig& f = config.floppies[diskette_drive(drive, "--write-protect")];
        if (f.image.empty()) throw pc::ConfigError("--write-protect " + drive + ": that drive holds no diskette image");
        if (pc::LinuxFloppy::names_device(f.image))
            throw pc::ConfigError("--write-protect " + drive + ": " + f.image +
                                  " is a real drive: the diskette's own tab protects it");
        f.write_protected = true;
    }
    for (const std::string& bad : o.bad_tracks) parse_bad_track(bad, config);
    config.host_directories = o.directories;
    frontend::check_one_file_a_drive(config);
    parse_start(o.start, config);
    if (!o.environment.empty()) config.environment = o.environment;
    for (const std::string& entry : config.environment)
        if (entry.empty()) throw pc::ConfigError("--env: an empty string would end the environment");
    parse_version(o.version, config);
    config.trace_file = o.trace;
    if (!o.trace_only.empty()) {
        if (o.trace.empty()) throw pc::ConfigError("--trace-only goes with --trace FILE");
        config.trace_only = trace_interrupts(o.trace_only);
    }
    return config;
}

using File = std::unique_ptr<std::FILE, int (*)(std::FILE*)>;

// Who sits at the PC: the key script (always there: the desk of a headless
// run, and its script) or a person at the window or the terminal; and the
// logs written while the machine runs.
struct Frontends {
    std::unique_ptr<frontend::HeadlessFrontend> host;
    std::unique_ptr<frontend::InteractiveFrontend> person;
    File frame_log{nullptr, std::fclose};
    File result_log{nullptr, std::fclose};
    int result_log_error = 0;  // errno of the first line that did not reach it

    pc::Host& at_the_pc() { return person ? static_cast<pc::Host&>(*person) : *host; }
    frontend::DriveDesk& desk() { return person ? person->desk() : host->desk(); }
};

// The front end the options choose, and the logs opened; the drives'
// speed is the front end's own unless given. Throws pc::ConfigError and
// frontend::ScriptError.
Frontends choose_frontend(const Options& o, pc::MachineConfig& config) {
    frontend::FrontendKind kind = frontend::frontend_kind(o.frontend_name);
    if (kind == frontend::FrontendKind::automatic && o.scripted) kind = frontend::FrontendKind::headless;
    if (kind != frontend::FrontendKind::headless && o.scripted)
        throw pc::ConfigError("--keys, --keys-file, --screenshot and --screen-text go with --frontend headless");
    if (!o.keys.empty() && !o.keys_file.empty()) throw pc::ConfigError("--keys and --keys-file: give one of them");
    Frontends f;
    f.host = std::make_unique<frontend::HeadlessFrontend>(
        frontend::parse_key_script(o.keys_file.empty() ? o.keys : without_comments(read_file(o.keys_file))));
    f.host->keep_last_key_screen(!o.screenshot.empty() || !o.screen_text.empty());
    if (!o.frame_log.empty()) {
        f.frame_log.reset(std::fopen(o.frame_log.c_str(), "w"));
        if (!f.frame_log) throw pc::ConfigError("--frame-log: cannot write " + o.frame_log + ": " + std::strerror(errno));
    }
    if (!o.result_log.empty()) f.result_log.reset(open_result_log(o.result_log));
    if (!o.speed.empty()) config.drive_speed = drive_speed(o.speed);
    std::string instead;
    f.person = frontend::open_frontend(kind, &instead);
    if (!instead.empty()) say("vellidor", instead);
    if (f.person) f.person->set_frame_log(f.frame_log.get());
    if (f.person && o.speed.empty()) config.drive_speed = pc::DriveSpeed::fast;
    return f;
}

// How a run ended: the status; what the diskettes' files could not keep,
// said once the display is gone (an image the host would not write fails
// the run as an output file does); and for a headless run the screen its
// files show.
struct Outcome {
    int status = 0;
    std::vector<std::string> notes;
    bool images_failed = false;
    std::optional<pc::Snapshot> screen;
};

// Runs the program on the machine until it ends, one way or another; the
// screen is kept for the screen files when there are any. Throws
// pc::ConfigError for a machine that cannot be built and
// frontend::ScriptError.
Outcome run_machine(const pc::MachineConfig& config, Frontends& f, bool screen_files, bool no_one_at_the_keys) {
    Outcome outcome;
    pc::Machine machine(config, f.at_the_pc());
    frontend::DriveDesk& desk = f.desk();
    std::optional<ResultWatch> watch;
    if (f.result_log) {
        watch.emplace([&](uint8_t drive) { return desk.image_in(machine.port(), drive); },
                      [&](const DisketteResult& result) {
                          if (!f.result_log_error) f.result_log_error = log_result(f.result_log.get(), result);
                      });
        watch->attach(machine);
    }
    vellidor::reset_state();
    bool ended_by_itself = false;
    try {
        outcome.status = machine.run(vellidor::VELLIDOR);
        ended_by_itself = true;
    } catch (const pc::InputEnded&) {
        outcome.status = exit_input_ended;
        if (no_one_at_the_keys)
            say("vellidor", "the program waits for a key " + waiting_at(machine.port()) +
                                ", and there is no terminal or display to read keys from: give them with --keys or "
                                "--keys-file, or format images with vellidor format (see vellidor format --help)");
        else if (!f.person)
            say("vellidor", script_ran_out(*f.host, machine.port()));
    } catch (const pc::PowerOff& off) {
        outcome.status = off.signal_number != 0 ? 128 + off.signal_number : exit_power_off;
    } catch (const pc::ProgramAborted&) {
        outcome.status = exit_aborted;
    } catch (const frontend::ScriptError&) {
        if (watch) watch->end();
        throw;
    }
    if (watch) watch->end();
    // A trace that did not reach its file (a full disk) fails the run as
    // the other output files do.
    if (machine.trace()) {
        const std::string lost = machine.trace()->close();
        if (!lost.empty()) {
            say("vellidor", lost);
            outcome.status = 1;
        }
    }
    outcome.notes = machine.floppies().closing_notes();
    outcome.images_failed = machine.floppies().host_writes_failed();
    if (!f.person) {
        if (const std::string left = steps_left(*f.host); ended_by_itself && !left.empty())
            say("vellidor", left);
        // A run that ended at a drive shows the notice it stopped at.
        if (screen_files)
            outcome.screen = f.host->last_key_screen() && !f.host->ended_at_drive() ? *f.host->last_key_screen()
                                                                                    : pc::take_snapshot(machine.vga());
    }
    return outcome;
}

// --screenshot and --screen-text; throws frontend::ScriptError.
void write_screen_files(const Outcome& outcome, const Options& o) {
    if (!outcome.screen) return;
    if (!o.screenshot.empty()) frontend::save_screenshot(*outcome.screen, o.screenshot);
    if (!o.screen_text.empty()) frontend::save_screen_text(*outcome.screen, o.screen_text);
}

}  // namespace

int run(const std::vector<std::string>& arguments) {
    if (arguments.size() > 1 && arguments[1] == "format")
        return format_command(std::vector<std::string>(arguments.begin() + 2, arguments.end()));
    Options options;
    CommandLine line{"vellidor",
                     std::string("VELLIDOR ") + program_version + " - the diskette formatter, on an emulated DOS PC",
                     "Usage: vellidor [OPTIONS] [IMAGE]\n"
                     "       vellidor format [OPTIONS] IMAGE   (see vellidor format --help)",
                     option_table(options)};
    const std::vector<std::string> given(arguments.begin() + (arguments.empty() ? 0 : 1), arguments.end());
    if (const int status = parse_arguments(line, given); status >= 0) return status;
    if (options.show_version) {
        std::printf("vellidor %s\n", program_version);
        return 0;
    }
    if (line.was_given("[IMAGE]")) {
        if (line.was_given("--drive-a")) {
            say("vellidor", "IMAGE and --drive-a both name drive A:'s diskette: give one of them");
            return exit_bad_options;
        }
        options.drive_a = options.image;
    }
    options.scripted = line.was_given("--keys") || line.was_given("--keys-file") || line.was_given("--screenshot") ||
                       line.was_given("--screen-text");

    pc::MachineConfig config;
    Frontends frontends;
    try {
        config = machine_config(options);
        frontends = choose_frontend(options, config);
    } catch (const pc::ConfigError& e) {
        say("vellidor", e.what());
        return exit_bad_options;
    } catch (const frontend::ScriptError& e) {
        say("vellidor", e.message);
        return exit_bad_options;
    }

    Outcome outcome;
    try {
        // Headless by choice of auto, without a script: no terminal and no display.
        const bool no_one_at_the_keys = !frontends.person && options.frontend_name == "auto" && !options.scripted;
        outcome = run_machine(config, frontends, !options.screenshot.empty() || !options.screen_text.empty(),
                              no_one_at_the_keys);
        write_screen_files(outcome, options);
    } catch (const pc::ConfigError& e) {
        say("vellidor", e.what());
        return exit_bad_options;
    } catch (const frontend::ScriptError& e) {
        say("vellidor", e.message);
        outcome.status = 1;
    }
    frontends.person.reset();
    for (const std::string& note : outcome.notes) say("vellidor", note);
    if (frontends.result_log_error) {
        say("vellidor", "cannot write the result log " + options.result_log + ": " +
                            std::strerror(frontends.result_log_error));
        outcome.status = 1;
    }
    if (outcome.images_failed && outcome.status == 0) outcome.status = 1;
    return outcome.status;
}

}  // namespace launcher
