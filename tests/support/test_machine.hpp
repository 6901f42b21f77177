// Test support: a fresh emulated PC on the headless front end with a key
// script, the program's state record reset, and helpers that read the
// screen back; host files, shell commands and the vellidor binary.
#pragma once
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "frontend/headless.hpp"
#include "frontend/keyscript.hpp"
#include "main/program.hpp"
#include "platform/bios/screen_capture.hpp"
#include "platform/config.hpp"
#include "platform/host.hpp"
#include "platform/machine.hpp"

namespace testing_support {

// A temporary directory removed at the end of the test.
class TempDir {
public:
    TempDir();
    ~TempDir();
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

// The headless front end as the launcher uses it (a key script with its
// directives, time passing at once), keeping row 26 of the screen (the text
// within the box, trimmed) as it stood at every key read, every pause and
// every wait at a drive.
class ScriptedHost : public frontend::HeadlessFrontend {
public:
    explicit ScriptedHost(const std::string& script = "");
    pc::KeyStroke next_key(pc::HostPort& port) override;
    void elapse(pc::HostPort& port, std::chrono::microseconds duration) override;
    void drive_wait(pc::HostPort& port, uint8_t drive, pc::DiskStatus status) override;
    void show_progress(pc::HostPort& port) override;
    const std::vector<std::string>& row26() const { return row26_; }
    // Every time the PC let pass (pauses, the drives' time), in order, and
    // the steps of work it showed.
    const std::vector<std::chrono::microseconds>& elapsed() const { return elapsed_; }
    int progress_shown() const { return progress_shown_; }
    // The keys of the script not read yet.
    size_t keys_left() const;

private:
    void record(const pc::HostPort& port);
    frontend::KeyScript script_;
    std::vector<std::string> row26_;
    std::vector<std::chrono::microseconds> elapsed_;
    int progress_shown_ = 0;
};

// One machine on a ScriptedHost bound as the program's PC, with the state
// record reset. C: is a fresh temporary directory unless the config names
// another, and the default diskette image of A: lies in a temporary
// directory of the machine's own (blank until formatted).
class TestMachine {
public:
    enum class Tracing { off, on };
    explicit TestMachine(const std::string& keys = "", pc::MachineConfig config = default_config(),
                         Tracing tracing = Tracing::off);
    static pc::MachineConfig default_config();

    pc::Machine& machine() { return *machine_; }
    ScriptedHost& host() { return host_; }
    const TempDir& drive_c() const { return c_; }

    // Runs the whole program; returns its exit code, 3 when the script ran
    // out, 5 when the user chose Abort at DOS's critical-error prompt (the
    // launcher's statuses).
    int run_program();
    // Where A:'s default image lies (the config's own image otherwise).
    std::filesystem::path diskette_a() const { return machine_->config().floppies[0].image; }

    // The screen now, decoded (see screen_text): row r, from column c, n cells.
    std::string text_at(int row, int column, int count) const;
    std::string row_text(int row) const { return text_at(row, 0, 80); }
    // Colour digit of each cell ("." for no glyph), as in the screen text.
    std::string colours_at(int row, int column, int count) const;
    uint8_t pixel(int x, int y) const { return machine_->vga().read_pixel(x, y); }
    // The trace lines written so far ("10/0C AL=0B ... -> -"), as written;
    // Tracing::on.
    std::vector<std::string> trace_lines();

private:
    TempDir c_;
    TempDir scratch_;  // outside every DOS drive: the trace
    ScriptedHost host_;
    std::unique_ptr<pc::Machine> machine_;
    std::unique_ptr<pc::Machine::Binding> binding_;
};

// Whole runs of the program on one C: drive that outlives each machine, so
// that a settings file written by one run is there for the next.
class ProgramRuns {
public:
    // Runs the program on a fresh machine (the state record reset), with
    // the call trace kept when `traced`; returns as run_program does.
    int run(const std::string& keys, bool traced = false,
            pc::MachineConfig config = TestMachine::default_config());
    TestMachine& last() { return *machine_; }
    std::filesystem::path c(const std::string& name) const { return c_ / name; }
    const TempDir& drive_c() const { return c_; }
    // The trace of the last traced run, one line a call; ends that machine.
    std::vector<std::string> trace();

private:
    TempDir c_, scratch_;
    std::unique_ptr<TestMachine> machine_;
};

// A small tmpfs of the test's own (2 MB) at `at`, unmounted at the end, that
// the test can fill up; not mounted where the test may not mount (not root,
// or a container without the right): the test then skips.
class SmallTmpfs {
public:
    explicit SmallTmpfs(const std::filesystem::path& at, unsigned megabytes = 2);
    ~SmallTmpfs();
    bool mounted() const { return mounted_; }
    // Takes all the space left but `leave` bytes.
    void fill(size_t leave = 0);

private:
    std::filesystem::path at_;
    bool mounted_ = false;
};

// Runs the vellidor executable with these arguments in `directory`, with no
// terminal and no display; returns its exit status, with its standard error
// in `error_output` if given.
int run_vellidor(const std::vector<std::string>& arguments, const std::filesystem::path& directory,
                 std::string* error_output = nullptr);

// run_vellidor as the user and group `id` (setpriv, no supplementary
// groups), for a run as a user who is not root; the caller must be root.
int run_vellidor_as(unsigned id, const std::vector<std::string>& arguments, const std::filesystem::path& directory,
                    std::string* error_output = nullptr);

// The screen text lines (80 characters each) of a --screen-text file
// (traces: trace_reader.hpp).
std::vector<std::string> read_screen_text(const std::filesystem::path& file);

// `text` quoted for the shell, as one word.
std::string quoted(const std::string& text);
inline std::string quoted(const std::filesystem::path& path) { return quoted(path.string()); }

// Runs a shell command (mtools, mkfs.fat, fsck.fat; MTOOLS_SKIP_CHECK is
// set): its exit status and what it wrote to standard output and error.
struct CommandRun {
    int status;
    std::string output;
};
CommandRun run_command(const std::string& command);

// What `fsck.fat -n` finds wrong with a FAT image, one line each; empty when
// nothing is. Its note on the boot sector's label is left out, and only that
// one: the boot sector keeps 11 spaces there, which fsck.fat 4.2 calls "not
// valid", or "different" from a label in the root directory.
std::vector<std::string> fsck_complaints(const std::filesystem::path& image);

// A host file's bytes, as a string or as Bytes (read_bytes<Bytes>), and a
// host file made of such bytes.
using Bytes = std::vector<uint8_t>;
template <class Container = std::string>
Container read_bytes(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return Container(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
void write_bytes(const std::filesystem::path& file, std::string_view bytes);
void write_bytes(const std::filesystem::path& file, std::span<const uint8_t> bytes);

}  // namespace testing_support
