#include "launcher/format_command.hpp"

#include <unistd.h>

#include <cctype>
#include <cstring>
#include <deque>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "frontend/dos_prompt.hpp"
#include "frontend/drive_desk.hpp"
#include "frontend/keyscript.hpp"
#include "launcher/command_line.hpp"
#include "launcher/diskette_probe.hpp"
#include "launcher/result_log.hpp"
#include "launcher/run_report.hpp"
#include "launcher/screen_row.hpp"
#include "main/program.hpp"
#include "platform/host.hpp"
#include "platform/machine.hpp"
#include "platform/base/machine_stop.hpp"
#include "platform/media/drives/linux_floppy.hpp"
#include "platform/media/geometry.hpp"
#include "platform/media/open_diskette.hpp"

namespace launcher {

namespace {

namespace fs = std::filesystem;

constexpr const char* program = "vellidor format";
constexpr const char* no_errors = "There Were No Errors Reported On This Diskette";

// The drive type each selection is made for (the main screen's "Use
// Selection" lines): 3 1/2 HD for 0 and 2, 5 1/4 HD for 1 and 3, the
// 720 KB drive for 4, the 360 KB drive for 5.
constexpr uint8_t drive_for_selection[6] = {4, 2, 4, 2, 3, 1};
// The diskette each selection formats.
constexpr const pc::Geometry* diskette_of_selection[6] = {&pc::geometry_1440k, &pc::geometry_1200k,
                                                           &pc::geometry_720k,  &pc::geometry_360k,
                                                           &pc::geometry_720k,  &pc::geometry_360k};

// The selection that formats a diskette for a drive of this type in full.
int selection_for_drive(uint8_t type) {
    // Selections 0 and 2 share drive type 4, and 1 and 3 share type 2; the lower one is chosen
    // here. For every other type, such as 5, the answer is -1 and the user must give --selection.
    switch (type) {
    case 4: return 0;
    case 2: return 1;
    case 3: return 4;
    case 1: return 5;
    default: return -1;
    }
}

// What the user asked for, used twice: Operator answers the prompts by it, and describe() measures
// the result against it.
struct Plan {
    int selection = 0;
    unsigned count = 1;
    std::string label;
    bool system = false;
    bool overwrite = false;
};

std::string upper(std::string text) {
    // The cast matters: toupper is undefined for a negative char, which a byte above 7Fh can be.
    for (char& c : text) c = char(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// The user at the keyboard and the drive: answers each prompt of the
// program as the plan says, and puts the next image of the series in the
// drive when the program is done with a diskette.
class Operator : public pc::Host {
public:
    explicit Operator(const Plan& plan) : plan_(plan) {}

    pc::KeyStroke next_key(pc::HostPort& port) override {
        if (!typed_.empty()) {
            const pc::KeyStroke key = typed_.front();
            typed_.pop_front();
            return key;
        }
        if (frontend::at_critical_error_prompt(port)) {
            if (!checking_) {
                problem_ = "DOS asks \"Abort, Retry, Fail?\" outside the data check, which this command does not "
                           "answer";
                throw pc::InputEnded{};
            }
            return answer_critical_error(port);
        }
        const std::string& prompt = reader_.prompt(port);
        auto at = [&](const char* start) { return prompt.rfind(start, 0) == 0; };
        // A prompt that comes back after every answer (a drive that never
        // takes the diskette) ends the run rather than loop.
        repeats_ = prompt == last_prompt_ ? repeats_ + 1 : 0;
        last_prompt_ = prompt;
        if (repeats_ >= 8) {
            problem_ = "the program keeps asking " + waiting_at(port);
            throw pc::InputEnded{};
        }
        if (at("Enter Diskette Type")) {
            if (next_due_) next_image(port);
            if (done_ >= plan_.count) return key("Esc");  // the program ends
            return character(char('0' + plan_.selection));
        }
        checking_ = at("Mount ");
        if (checking_ && skipping_) {
            // The diskette taken out at DOS's prompt: backed out of.
            skipping_ = checking_ = false;
            finished_one();
            return key("Esc");
        }
        // The next image goes in as the program asks for it.
        if (checking_ && next_due_) next_image(port);
        // A real drive with no diskette in it: the program would ask again
        // and again.
        if (checking_ && !port.diskette(0).present()) {
            problem_ = drive_wait_text(port, 0, pc::DiskStatus::timeout, port.drive_config(0).image);
            throw pc::InputEnded{};
        }
        if (at("Mount ") || at("Bad Sectors On Diskette")) return key("Enter");
        if (at("Diskette Contains Data")) {
            if (plan_.overwrite) return character('Y');
            finished_one();  // skipped: back at the selection prompt
            return character('N');
        }
        if (at("Do You Want To Transfer System Files")) return character(plan_.system ? 'Y' : 'N');
        if (at("Enter Volume Label")) {
            for (const char c : plan_.label) typed_.push_back(*frontend::character_key(static_cast<unsigned char>(c)));
            typed_.push_back(key("Enter"));
            return next_key(port);
        }
        if (at("Format Another")) {
            finished_one();
            // A file the host refused (a full disk): the series stops here.
            if (const std::string fault = port.diskette(0).host_fault(); !fault.empty() && next_due_) {
                refused_ = desk_.image_in(port, 0) + ": " + fault;
                next_due_ = false;
                done_ = plan_.count;
            }
            return key(next_due_ ? "Enter" : "Esc");
        }
        problem_ = "the program stopped " + waiting_at(port) + ", which this command does not answer";
        throw pc::InputEnded{};
    }

    void drive_wait(pc::HostPort& port, uint8_t drive, pc::DiskStatus status) override {
        problem_ = drive_wait_text(port, drive, status, desk_.image_in(port, drive));
        throw pc::InputEnded{};
    }

    frontend::DriveDesk& desk() { return desk_; }
    PromptReader& prompt_reader() { return reader_; }
    const std::string& problem() const { return problem_; }
    // The image the host refused, which stopped the series, and why; empty
    // when none did.
    const std::string& refused() const { return refused_; }
    // `holds_nothing` reads the diskette in drive A: (true when it holds no
    // data at all); `skipped` is told of a diskette left as it is because
    // it holds data DOS cannot read.
    void watch_diskette(std::function<bool()> holds_nothing, std::function<void()> skipped) {
        holds_nothing_ = std::move(holds_nothing);
        skipped_ = std::move(skipped);
    }

private:
    // DOS could not read the diskette during the data check (no FAT it can
    // use, a sector that does not read): Fail, never Abort, and the program
    // formats it as one without files. One that holds anything but one byte
    // throughout is data: unless --overwrite, it is taken out first, and the
    // program, finding the drive empty, is backed out of at its mount prompt.
    pc::KeyStroke answer_critical_error(pc::HostPort& port) {
        checking_ = false;
        if (!plan_.overwrite && !(holds_nothing_ && holds_nothing_())) {
            if (skipped_) skipped_();
            desk_.eject(port, 0);
            skipping_ = true;
        }
        return character('F');
    }
    static pc::KeyStroke key(const char* name) { return *frontend::named_key(name); }
    static pc::KeyStroke character(char c) { return *frontend::character_key(static_cast<unsigned char>(c)); }
    void finished_one() {
        ++done_;
        next_due_ = done_ < plan_.count;
    }
    void next_image(pc::HostPort& port) {
        next_due_ = false;
        try {
            desk_.next(port, 0);
        } catch (const pc::ConfigError& e) {
            problem_ = e.what();
            throw pc::InputEnded{};
        }
    }

    Plan plan_;
    frontend::DriveDesk desk_;
    std::deque<pc::KeyStroke> typed_;
    unsigned done_ = 0;      // diskettes the program is done with
    bool next_due_ = false;  // the next image goes in before the next diskette is begun
    bool checking_ = false;  // the mount prompt was answered: the data check is on
    bool skipping_ = false;  // a diskette of data DOS cannot read was taken out
    std::function<bool()> holds_nothing_;
    std::function<void()> skipped_;
    PromptReader reader_;
    std::string last_prompt_;
    unsigned repeats_ = 0;   // answers at the same prompt in a row
    std::string problem_;
    std::string refused_;
};

// The host file named `name` in DOS's way (any case) in `dir`, if there.
std::optional<fs::path> dos_file(const fs::path& dir, const std::string& name) {
    // Given to the iterator so that a directory that cannot be opened reads as empty instead of
    // throwing.
    std::error_code error;
    for (const fs::directory_entry& entry : fs::directory_iterator(dir, error))
        if (upper(entry.path().filename().string()) == name && entry.is_regular_file(error)) return entry.path();
    return std::nullopt;
}

// The system files --system DIR offers: the DOS pair (or FreeDOS's
// KERNEL.SYS) in its root and a COMMAND.COM in the root or a directory of
// it, where the transfer looks.
// Empty when DIR lacks them; for a disk image, not looked at (true).
bool offers_system(const fs::path& dir, std::string& why) {
    std::error_code error;
    if (!fs::is_directory(dir, error)) return true;
    const bool pair = (dos_file(dir, "IO.SYS") && dos_file(dir, "MSDOS.SYS")) ||
                      (dos_file(dir, "IBMBIO.COM") && dos_file(dir, "IBMDOS.COM")) || dos_file(dir, "KERNEL.SYS");
    bool command = dos_file(dir, "COMMAND.COM").has_value();
    for (const fs::directory_entry& entry : fs::directory_iterator(dir, error))
        if (!command && entry.is_directory(error)) command = dos_file(entry.path(), "COMMAND.COM").has_value();
    if (!pair || !command) {
        why = "--system " + dir.string() + ": no " +
              std::string(pair ? "" : "IO.SYS and MSDOS.SYS (or IBMBIO.COM and IBMDOS.COM, or KERNEL.SYS)") +
              (pair || command ? "" : ", and no ") + (command ? "" : "COMMAND.COM") + " there";
        return false;
    }
    // The transfer reads each file it copies: one we may not read is not
    // copied.
    for (const char* name : {"IO.SYS", "MSDOS.SYS", "IBMBIO.COM", "IBMDOS.COM", "KERNEL.SYS", "COMMAND.COM"})
        if (const auto file = dos_file(dir, name); file && ::access(file->c_str(), R_OK) != 0) {
            why = "--system " + dir.string() + ": " + file->filename().string() + " cannot be read by you";
            return false;
        }
    return true;
}

// Each file the transfer wrote is on the diskette, whole: as long as its
// source under DIR (where DIR is a host directory).
std::string system_problem(const DisketteResult& r, const fs::path& dir) {
    using Files = std::vector<std::string>;
    const Files& got = r.system_files;
    if (got != Files{"IO.SYS", "MSDOS.SYS", "COMMAND.COM"} && got != Files{"IBMBIO.COM", "IBMDOS.COM", "COMMAND.COM"} &&
        got != Files{"KERNEL.SYS", "COMMAND.COM"})
        return "no system files transferred";
    if (r.contents.boot_names.find_first_not_of(' ') == std::string::npos) return "the boot sector names no system files";
    std::error_code error;
    for (const std::string& name : r.system_files) {
        const auto on_diskette = std::find_if(r.contents.root.begin(), r.contents.root.end(),
                                              [&](const pc::DirectoryEntry& e) { return e.name == name; });
        if (on_diskette == r.contents.root.end()) return name + " is not on the diskette";
        if (!fs::is_directory(dir, error)) continue;
        std::vector<fs::path> sources;
        if (auto here = dos_file(dir, name)) sources.push_back(*here);
        for (const fs::directory_entry& entry : fs::directory_iterator(dir, error))
            if (entry.is_directory(error))
                if (auto there = dos_file(entry.path(), name)) sources.push_back(*there);
        const bool whole = std::any_of(sources.begin(), sources.end(), [&](const fs::path& p) {
            return fs::file_size(p, error) == on_diskette->size_bytes;
        });
        if (!whole) return name + " is not whole on the diskette (" + std::to_string(on_diskette->size_bytes) + " bytes)";
    }
    return "";
}

// What the diskette got, as a line for the user, and whether it is all
// that was asked.
// `stopped` says why the run ended, for a diskette it left unfinished.
bool describe(const DisketteResult& r, const Plan& plan, const fs::path& system_dir, const std::string& stopped,
              std::string& line) {
    line = (r.image.empty() ? std::string("drive ") + r.drive : r.image) + ": ";
    if (!r.host_fault.empty()) {
        line += r.host_fault;
        return false;
    }
    if (!r.finished) {
        line += r.tracks_formatted == 0 ? "not formatted" : std::to_string(r.tracks_formatted) + " tracks formatted";
        line += ", stopped: " + (stopped.empty() ? std::string("the run ended") : stopped);
        return false;
    }
    if (!r.formatted) {
        line += r.data_question      ? "skipped: it holds data (--overwrite formats it)"
                : r.unreadable_data ? "skipped: it holds data DOS cannot read (--overwrite formats it)"
                                    : "not formatted";
        return false;
    }
    std::vector<std::string> problems;
    if (r.message.empty()) {
        problems.push_back("no result message");
    } else if (r.message != no_errors) {
        problems.push_back("\"" + r.message + "\"");
    }
    if (r.bad_sectors != 0) problems.push_back(std::to_string(r.bad_sectors) + " bad sectors");
    if (!r.contents.fat) problems.push_back("no FAT volume on it");
    const std::string wanted = upper(plan.label);
    if (r.contents.fat && r.contents.label != wanted)
        problems.push_back(wanted.empty() ? "label " + r.contents.label : "label not " + wanted);
    if (plan.system)
        if (std::string why = system_problem(r, system_dir); !why.empty()) problems.push_back(why);
    line += problems.empty() ? "formatted, no errors" : "formatted, but " + problems.front();
    for (size_t i = 1; i < problems.size(); ++i) line += ", " + problems[i];
    if (r.contents.fat) {
        line += "; label " + (r.contents.label.empty() ? std::string("none") : r.contents.label);
        line += "; serial " + serial_text(r.contents.serial);
    }
    if (!r.system_files.empty()) {
        line += "; system";
        for (const std::string& name : r.system_files) line += " " + name;
    }
    return problems.empty();
}

}  // namespace

int format_command(const std::vector<std::string>& arguments) {
    int selection = -1;
    unsigned count = 1;
    std::string label, system_dir, image, result_log;
    bool overwrite = false;
    CommandLine command{
        program,
        "Formats diskette images one after another: the formatter runs headless and is answered at each prompt as "
        "a user would answer it.",
        "Usage: vellidor format [OPTIONS] IMAGE",
        {
            {"-h,--help", {}, "", "this help"},
            {"--selection", &selection, "N",
             "the diskette selection, 0 to 5 (default: the one for the image's kind of diskette, 0 for a new "
             "image)"},
            {"--count", &count, "K", "diskettes to format, one image of the series after another", "Options",
             std::to_string(count)},
            {"--label", &label, "TEXT", "the volume label of each diskette, up to 11 characters (default: none)"},
            {"--system", &system_dir, "DIR",
             "transfer the system files: DIR, a directory or FAT disk image, is drive C:, searched for them "
             "(default: no transfer)"},
            {"--overwrite", &overwrite, "", "format diskettes that hold data too (default: they are skipped)"},
            {"--result-log", &result_log, "FILE",
             "one line of JSON for each diskette, as vellidor --result-log writes (default: none)"},
            {"IMAGE", &image, "",
             "the diskette image (" + pc::image_file_extensions() +
                 ": .imd and .hfe keep every track as formatted; any other name is raw), or a numbered series "
                 "such as disk%02d.img: disk01.img, disk02.img, ..."},
        }};
    if (const int status = parse_arguments(command, arguments); status >= 0) return status;

    Plan plan;
    plan.count = count;
    plan.label = label;
    plan.system = !system_dir.empty();
    plan.overwrite = overwrite;
    pc::MachineConfig config;
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> log_file(nullptr, std::fclose);
    try {
        const pc::ImageSeries series = pc::ImageSeries::parse(image);
        if (count == 0) throw pc::ConfigError("--count: at least 1");
        if (count > 1 && !series.numbered)
            throw pc::ConfigError("--count " + std::to_string(count) + ": IMAGE names one image; a series is named "
                                  "with a number in it, such as disk%02d.img");
        // Every number of the series makes a name of its own (the number
        // grows past the pattern's width): only the host's limit on a name's
        // length bounds the count.
        if (series.numbered) {
            const fs::path last = series.name(count);
            const long most = ::pathconf(last.has_parent_path() ? last.parent_path().c_str() : ".", _PC_NAME_MAX);
            const size_t limit = most > 0 ? size_t(most) : 255;
            if (last.filename().string().size() > limit)
                throw pc::ConfigError("--count " + std::to_string(count) + ": the series cannot number that many: " +
                                      "the name of image " + std::to_string(count) + " is longer than the " +
                                      std::to_string(limit) + " bytes the host takes for a file name");
        }
        if (label.size() > 11) throw pc::ConfigError("--label: at most 11 characters, not " + std::to_string(label.size()));
        for (const char c : label)
            if (!frontend::character_key(static_cast<unsigned char>(c)))
                throw pc::ConfigError("--label: cannot type '" + std::string(1, c) + "'");
        if (plan.system)
            if (std::string why; !offers_system(system_dir, why)) throw pc::ConfigError(why);
        pc::FloppyConfig& drive = config.floppies[0];
        drive.fitted = true;
        drive.series = series.numbered ? image : "";
        drive.series_number = 1;
        drive.image = series.name(1);
        if (selection < 0) {
            const uint8_t type = drive_type_for_image(drive.image);
            selection = selection_for_drive(type);
            if (selection < 0)
                throw pc::ConfigError(drive.image + ": no selection formats this kind of diskette; give --selection");
        } else if (selection > 5) {
            throw pc::ConfigError("--selection: 0 to 5, not " + std::to_string(selection));
        } else {
            drive_type_for_image(drive.image);  // refuses what is no diskette image
        }
        plan.selection = selection;
        drive.bios_type = drive_for_selection[selection];
        // A drive that formats only the formats it lists says before the
        // run whether this one is among them; nothing is sent to it if not.
        if (pc::LinuxFloppy::names_device(drive.image))
            if (const std::string why =
                    pc::open_diskette(drive.image)->format_refusal(*diskette_of_selection[selection]);
                !why.empty()) {
                say(program, why);
                return 1;
            }
        if (plan.system) config.host_directories[2] = system_dir;
        frontend::check_one_file_a_drive(config);
        if (!result_log.empty()) log_file.reset(open_result_log(result_log));
    } catch (const pc::ConfigError& e) {
        say(program, e.what());
        return 2;
    }

    Operator user(plan);
    unsigned good = 0, seen = 0;
    int log_error = 0;  // errno of the first result line that did not reach its file
    bool told = false;  // the problem that stopped the run is in a diskette's line
    bool ended_well = false;
    std::vector<std::string> notes;  // what image files could not keep, or were not given
    bool images_failed = false;
    try {
        pc::Machine machine(config, user);
        ResultWatch watch([&](uint8_t drive) { return user.desk().image_in(machine.port(), drive); },
                          [&](const DisketteResult& result) {
                              std::string line;
                              ++seen;
                              if (describe(result, plan, system_dir, user.problem(), line)) ++good;
                              else if (!result.finished) told = true;
                              std::printf("%s\n", line.c_str());
                              std::fflush(stdout);
                              if (log_file && !log_error) log_error = log_result(log_file.get(), result);
                          },
                          &user.prompt_reader());
        watch.attach(machine);
        user.watch_diskette([&] { return holds_one_byte(machine.floppies().diskette(0)); },
                            [&] { watch.skip_unreadable(); });
        vellidor::reset_state();
        try {
            ended_well = machine.run(vellidor::VELLIDOR) == 0;
        } catch (const pc::MachineStop&) {
        }
        watch.end();
        notes = machine.floppies().closing_notes();
        images_failed = machine.floppies().host_writes_failed();
    } catch (const pc::ConfigError& e) {
        say(program, e.what());
        return 2;
    }
    if (!user.problem().empty() && !told) say(program, user.problem());
    for (const std::string& note : notes) say(program, note);
    if (log_error)
        say(program, "cannot write the result log " + result_log + ": " + std::strerror(log_error));
    if (!user.refused().empty())
        say(program, "the series stopped at " + user.refused() + "; " + std::to_string(good) + " of " +
                         std::to_string(seen) + (seen == 1 ? " diskette" : " diskettes") + " made");
    std::printf("%u of %u %s formatted as asked%s\n", good, plan.count, plan.count == 1 ? "diskette" : "diskettes",
                seen < plan.count ? " (the others were not reached)" : "");
    std::fflush(stdout);
    return ended_well && good == plan.count && !log_error && !images_failed ? 0 : 1;
}

}  // namespace launcher
