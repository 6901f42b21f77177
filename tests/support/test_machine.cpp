/*
 * Builds an emulated PC for a test, drives it from a key script and reads back its screen, trace
 * and exit status. TestMachine completes the config, creates the machine on its ScriptedHost,
 * binds it and resets the program state, after which run_program starts the program. Key reads,
 * pauses and drive waits pass through ScriptedHost, which takes its notes before handing them to
 * the headless front end. ProgramRuns repeats this on one lasting C: directory and drops the old
 * machine first, since only one may be bound. The remaining helpers work outside the emulation, on
 * child processes, a small tmpfs, shell commands and host files.
 */
#include "tests/support/test_machine.hpp"

#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>

#include "launcher/launcher.hpp"
#include "platform/base/machine_stop.hpp"
#include "tests/support/trace_reader.hpp"

namespace testing_support {

TempDir::TempDir() {
    std::random_device rd;
    // The random number and the process id together keep test processes that run at the same time
    // from sharing a directory.
    path_ = std::filesystem::temp_directory_path() / ("vellidor-test-" + std::to_string(rd()) + std::to_string(::getpid()));
    std::filesystem::create_directories(path_);
}

TempDir::~TempDir() {
    // With an error_code, a file that cannot be removed is passed over instead of throwing out of
    // the destructor, which would end the test process.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

pc::MachineConfig TestMachine::default_config() {
    pc::MachineConfig config;
    config.host_directories[2].clear();  // filled with the test's own C:
    return config;
}

TestMachine::TestMachine(const std::string& keys, pc::MachineConfig config, Tracing tracing)
    : host_(keys) {
    if (config.host_directories[2].empty()) config.host_directories[2] = c_.path().string();
    if (tracing == Tracing::on) config.trace_file = (scratch_ / "trace.txt").string();
    // Only an image path still equal to the default is redirected to the scratch directory; a path
    // the test chose is kept.
    if (config.floppies[0].image == pc::MachineConfig().floppies[0].image)
        config.floppies[0].image = (scratch_ / "a.img").string();
    // The config must be complete here, as the machine is built from it. Members are destroyed in
    // reverse order, so the binding goes before the machine, and the machine before the host and
    // directories it uses.
    machine_ = std::make_unique<pc::Machine>(config, host_);
    binding_ = std::make_unique<pc::Machine::Binding>(*machine_);
    vellidor::reset_state();
}

int TestMachine::run_program() {
    try {
        return machine_->run(vellidor::VELLIDOR);
    } catch (const pc::InputEnded&) {
        return launcher::exit_input_ended;
    } catch (const pc::ProgramAborted&) {
        return launcher::exit_aborted;
    }
}

std::vector<std::string> TestMachine::trace_lines() {
    if (!machine_->trace()) return {};
    // Lines still buffered would be absent from the file, which is read back while the machine is
    // alive.
    machine_->trace()->flush();
    return read_trace_lines(machine_->config().trace_file);
}

namespace {
std::vector<std::string> screen_lines(const pc::Snapshot& screen) {
    std::istringstream in(pc::screen_text(screen));
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The n cells of a UTF-8 line from cell `column` on.
std::string cells(const std::string& line, int column, int count) {
    std::string out;
    int cell = 0;
    for (size_t i = 0; i < line.size();) {
        size_t len = 1;
        unsigned char c = static_cast<unsigned char>(line[i]);
        // The lead byte gives the length of a UTF-8 sequence, and each sequence counts as one
        // cell. A box-drawing character starting with 0xE2 takes three bytes but moves `cell` on
        // by one, so columns stay right where byte offsets would not.
        if (c >= 0xF0) len = 4;
        else if (c >= 0xE0) len = 3;
        else if (c >= 0xC0) len = 2;
        if (cell >= column && cell < column + count) out += line.substr(i, len);
        i += len;
        ++cell;
    }
    return out;
}
}  // namespace

namespace {
std::string trimmed(std::string text) {
    while (!text.empty() && text.back() == ' ') text.pop_back();
    // Trailing spaces are already gone, so npos can only mean that the text was empty or all
    // spaces.
    size_t first = text.find_first_not_of(' ');
    return first == std::string::npos ? std::string() : text.substr(first);
}
}  // namespace

std::string TestMachine::text_at(int row, int column, int count) const {
    auto lines = screen_lines(pc::take_snapshot(machine_->vga()));
    return cells(lines.at(size_t(row)), column, count);
}

std::string TestMachine::colours_at(int row, int column, int count) const {
    auto lines = screen_lines(pc::take_snapshot(machine_->vga()));
    // The colour lines come after the text rows and one line between them: with 30 rows, row 2 is
    // at index 33. They hold one byte a cell, so substr can count columns directly.
    int rows = machine_->vga().rows();
    return lines.at(size_t(rows + 1 + row)).substr(size_t(column), size_t(count));
}

ScriptedHost::ScriptedHost(const std::string& script)
    : frontend::HeadlessFrontend(frontend::parse_key_script(script)), script_(frontend::parse_key_script(script)) {
    keep_last_key_screen(false);
}

size_t ScriptedHost::keys_left() const {
    size_t keys = 0;
    // Steps already taken are skipped by position: with 5 steps and 2 left, counting starts at
    // index 3. Directives are steps too, but is_key adds only the keys.
    for (size_t step = script_.size() - steps_left(); step < script_.size(); ++step) keys += script_.is_key(step);
    return keys;
}

void ScriptedHost::record(const pc::HostPort& port) {
    // Inside the bottom box, whose sides cross columns 4 and 76.
    row26_.push_back(trimmed(cells(screen_lines(port.snapshot()).at(26), 5, 71)));
}

pc::KeyStroke ScriptedHost::next_key(pc::HostPort& port) {
    // Key reads outside graphics mode leave no entry, so the indexes of row26_ do not match key
    // numbers.
    if (port.graphics()) record(port);
    return HeadlessFrontend::next_key(port);
}

void ScriptedHost::elapse(pc::HostPort& port, std::chrono::microseconds duration) {
    record(port);
    elapsed_.push_back(duration);
    HeadlessFrontend::elapse(port, duration);
}

void ScriptedHost::show_progress(pc::HostPort& port) {
    ++progress_shown_;
    HeadlessFrontend::show_progress(port);
}

void ScriptedHost::drive_wait(pc::HostPort& port, uint8_t drive, pc::DiskStatus status) {
    record(port);
    HeadlessFrontend::drive_wait(port, drive, status);
}

SmallTmpfs::SmallTmpfs(const std::filesystem::path& at, unsigned megabytes) : at_(at) {
    std::filesystem::create_directories(at_);
    const std::string size = "size=" + std::to_string(megabytes) + "m";
    // A refused mount is not an error here; mounted_ stays false and the destructor then unmounts
    // nothing.
    mounted_ = ::mount("tmpfs", at_.c_str(), "tmpfs", 0, size.c_str()) == 0;
}

SmallTmpfs::~SmallTmpfs() {
    if (mounted_) ::umount2(at_.c_str(), MNT_DETACH);
}

void SmallTmpfs::fill(size_t leave) {
    const std::string filler = (at_ / "filler").string();
    std::vector<char> block(4096, 0);
    std::FILE* f = std::fopen(filler.c_str(), "wb");
    // Whole blocks are written until one comes up short, which is how a full file system shows
    // itself.
    while (f && std::fwrite(block.data(), 1, block.size(), f) == block.size()) {}
    if (f) std::fclose(f);
    std::error_code error;
    const uintmax_t size = std::filesystem::file_size(filler, error);
    // Space is given back by shortening the filler: 2097152 bytes with `leave` 8192 become
    // 2088960. A filler no larger than `leave` stays as it is.
    if (!error && leave > 0 && size > leave) std::filesystem::resize_file(filler, size - leave, error);
}

namespace {
// Runs `command` (the binary first) in `directory` with no terminal and no
// display.
int run_in(std::vector<std::string> command, const std::filesystem::path& directory, std::string* error_output) {
    std::filesystem::path err = directory / ".stderr";
    pid_t pid = ::fork();
    if (pid == 0) {
        if (::chdir(directory.c_str()) != 0) ::_exit(127);
        std::FILE* f = std::freopen(err.c_str(), "w", stderr);
        (void)f;
        // No terminal and no display: the default front end is headless.
        f = std::freopen("/dev/null", "r", stdin);
        ::unsetenv("DISPLAY");
        ::unsetenv("WAYLAND_DISPLAY");
        std::vector<char*> argv;
        // The pointers refer to the strings in `command`, which must stay unchanged until execv.
        // execv needs the null at the end and does not search PATH, so the first entry has to be a
        // path.
        for (auto& a : command) argv.push_back(a.data());
        argv.push_back(nullptr);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    // The child has ended by now, so its error text is complete; the file is then removed whether
    // or not the text was wanted.
    if (error_output) {
        std::ifstream in(err);
        std::ostringstream text;
        text << in.rdbuf();
        *error_output = text.str();
    }
    std::filesystem::remove(err);
    // A child killed by signal 9 gives 137, as in a shell. 127 also stands for a failed chdir or
    // execv.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
}  // namespace

int run_vellidor(const std::vector<std::string>& arguments, const std::filesystem::path& directory,
                 std::string* error_output) {
    std::vector<std::string> command{VELLIDOR_BINARY};
    command.insert(command.end(), arguments.begin(), arguments.end());
    return run_in(std::move(command), directory, error_output);
}

int run_vellidor_as(unsigned id, const std::vector<std::string>& arguments, const std::filesystem::path& directory,
                    std::string* error_output) {
    const std::string n = std::to_string(id);
    // setpriv replaces itself with the binary after changing the ids, so the status run_in
    // collects is the binary's own.
    std::vector<std::string> command{"/usr/bin/setpriv", "--reuid=" + n, "--regid=" + n, "--clear-groups",
                                     VELLIDOR_BINARY};
    command.insert(command.end(), arguments.begin(), arguments.end());
    return run_in(std::move(command), directory, error_output);
}

std::vector<std::string> read_screen_text(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

int ProgramRuns::run(const std::string& keys, bool traced, pc::MachineConfig config) {
    machine_.reset();  // one machine bound at a time
    if (config.host_directories[2].empty()) config.host_directories[2] = c_.path().string();
    // The trace is placed in this object's directory, not through Tracing::on, so that it outlives
    // the machine and trace() can read it afterwards.
    if (traced) config.trace_file = (scratch_ / "trace.txt").string();
    machine_ = std::make_unique<TestMachine>(keys, config);
    return machine_->run_program();
}

std::vector<std::string> ProgramRuns::trace() {
    // Ending the machine first closes its trace. last() must not be used again until the next run.
    machine_.reset();
    return read_trace_lines(scratch_ / "trace.txt");
}

CommandRun run_command(const std::string& command) {
    ::setenv("MTOOLS_SKIP_CHECK", "1", 1);
    CommandRun run{-1, {}};
    std::FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
    if (!pipe) return run;
    char chunk[4096];
    // Output is read to its end before pclose, since a child blocked on a full pipe would never
    // exit.
    for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0;) run.output.append(chunk, n);
    const int status = ::pclose(pipe);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return run;
}

std::vector<std::string> fsck_complaints(const std::filesystem::path& image) {
    const CommandRun run = run_command("fsck.fat -n '" + image.string() + "'");
    std::istringstream in(run.output);
    std::vector<std::string> lines;
    // label_note holds for the whole output and excuses status 1 at the end; note_follows holds
    // for just the next line.
    bool label_note = false, note_follows = false;
    for (std::string line; std::getline(in, line);) {
        const bool boot_label = line == "Label '' stored in boot sector is not valid." ||
                                (line.rfind("Volume label '", 0) == 0 &&
                                 line.find("' stored in root directory and label '' stored in boot sector and different.") !=
                                     std::string::npos);
        if (boot_label) {
            label_note = note_follows = true;
            continue;
        }
        // The "Auto-" line is dropped only straight after the label note; after another complaint
        // it is kept as part of that complaint.
        if (note_follows && line.rfind("  Auto-", 0) == 0) {
            note_follows = false;
            continue;
        }
        note_follows = false;
        if (line.empty() || line.rfind("fsck.fat ", 0) == 0 || line == "Leaving filesystem unchanged." ||
            line.find(" files, ") != std::string::npos)
            continue;
        lines.push_back(line);
    }
    // fsck.fat's status is 1 for a change it would make, which the label
    // note is; anything else must have left it at 0.
    if (run.status != 0 && !(run.status == 1 && label_note)) lines.push_back("status " + std::to_string(run.status));
    return lines;
}

void write_bytes(const std::filesystem::path& file, std::string_view bytes) {
    std::ofstream(file, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
}

void write_bytes(const std::filesystem::path& file, std::span<const uint8_t> bytes) {
    write_bytes(file, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

std::string quoted(const std::string& text) {
    std::string out = "'";
    // A single quote cannot be escaped inside single quotes, so the quoting is closed, an escaped
    // quote added and the quoting reopened: it's becomes 'it'\''s'.
    for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

}  // namespace testing_support
