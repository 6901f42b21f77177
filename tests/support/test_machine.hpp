// Test support: a fresh emulated PC with a scripted keyboard, the program's
// state record reset, and helpers that read the screen back.
#pragma once
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "frontend/headless.hpp"
#include "frontend/keyscript.hpp"
#include "main/program.hpp"
#include "platform/bios/screen_capture.hpp"
#include "platform/config.hpp"
#include "platform/host.hpp"
#include "platform/machine.hpp"

namespace testing_support {

// Keys from a key script; InputEnded when it is used up.
class ScriptedHost : public pc::Host {
public:
    explicit ScriptedHost(const std::string& script = "");
    void add(const std::string& script);
    pc::KeyStroke next_key(pc::HostPort& port) override;
    size_t keys_left() const { return keys_.size() - next_; }

private:
    std::vector<pc::KeyStroke> keys_;
    size_t next_ = 0;
};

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

// One machine bound as the program's PC, with the state record reset. C: is
// a fresh temporary directory unless the config names another, and the
// default diskette image of A: lies in a temporary directory of the machine's
// own (blank until formatted).
class TestMachine {
public:
    enum class Tracing { off, on };
    explicit TestMachine(const std::string& keys = "", pc::MachineConfig config = default_config(),
                         Tracing tracing = Tracing::off);
    static pc::MachineConfig default_config();

    pc::Machine& machine() { return *machine_; }
    ScriptedHost& host() { return host_; }
    const TempDir& drive_c() const { return c_; }

    // Runs the whole program; returns its exit code, 3 when the keys ran out,
    // 4 when the user chose Abort at DOS's critical-error prompt.
    int run_program();
    // Where A:'s default image lies (the config's own image otherwise).
    std::filesystem::path diskette_a() const { return machine_->config().floppies[0].image; }

    // The screen now, decoded (see screen_text): row r, from column c, n cells.
    std::string text_at(int row, int column, int count) const;
    std::string row_text(int row) const { return text_at(row, 0, 80); }
    // Colour digit of each cell ("." for no glyph), as in the screen text.
    std::string colours_at(int row, int column, int count) const;
    uint8_t pixel(int x, int y) const { return machine_->vga().read_pixel(x, y); }
    // The trace lines written so far ("10/0C AL=0B ... -> -"); Tracing::on.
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

// The headless front end as the launcher uses it (key script with its
// directives), keeping row 26 of the screen (the text within the box,
// trimmed) as it stood at every
// key read, every pause and every wait at a drive.
class RecordingHost : public frontend::HeadlessFrontend {
public:
    explicit RecordingHost(const std::string& script);
    pc::KeyStroke next_key(pc::HostPort& port) override;
    void elapse(pc::HostPort& port, std::chrono::microseconds duration) override;
    void drive_wait(pc::HostPort& port, uint8_t drive, pc::DiskStatus status) override;
    const std::vector<std::string>& row26() const { return row26_; }
    void show_progress(pc::HostPort& port) override;
    // Every time the PC let pass (pauses, the drives' time), in order, and
    // the steps of work it showed.
    const std::vector<std::chrono::microseconds>& elapsed() const { return elapsed_; }
    int progress_shown() const { return progress_shown_; }

private:
    void record(const pc::HostPort& port);
    std::vector<std::string> row26_;
    std::vector<std::chrono::microseconds> elapsed_;
    int progress_shown_ = 0;
};

// TestMachine's twin on a RecordingHost, for runs that act at the drives.
class HeadlessTestMachine {
public:
    explicit HeadlessTestMachine(const std::string& script, pc::MachineConfig config = TestMachine::default_config());
    pc::Machine& machine() { return *machine_; }
    RecordingHost& host() { return host_; }
    const TempDir& drive_c() const { return c_; }
    int run_program();  // the exit code, or 3 when the script ran out
    std::string row_text(int row) const;

private:
    TempDir c_;
    RecordingHost host_;
    std::unique_ptr<pc::Machine> machine_;
    std::unique_ptr<pc::Machine::Binding> binding_;
};

// A small tmpfs of the test's own (2 MB) at `at`, unmounted at the end, that
// the test can fill up; not mounted where the test may not mount (not root,
// or a container without the right): the test then skips.
class SmallTmpfs {
public:
    explicit SmallTmpfs(const std::filesystem::path& at);
    ~SmallTmpfs();
    bool mounted() const { return mounted_; }
    // Takes all the space left but `leave` bytes.
    void fill(size_t leave = 0);

private:
    std::filesystem::path at_;
    bool mounted_ = false;
};

// Runs a shell command; returns its exit status, with its standard output
// and error in `output` if given.
int run_command(const std::string& command, std::string* output);

// A file's bytes as a vector (read_bytes gives them as a string), and a
// file made of such bytes.
std::vector<uint8_t> read_byte_vector(const std::filesystem::path& file);
void write_byte_vector(const std::filesystem::path& file, const std::vector<uint8_t>& bytes);

// Runs the vellidor executable with these arguments in `directory`, with no
// terminal and no display; returns its exit status, with its standard error
// in `error_output` if given.
int run_vellidor(const std::vector<std::string>& arguments, const std::filesystem::path& directory,
                 std::string* error_output = nullptr);

// run_vellidor as the user and group `id` (setpriv, no supplementary
// groups), for a run as a user who is not root; the caller must be root.
int run_vellidor_as(unsigned id, const std::vector<std::string>& arguments, const std::filesystem::path& directory,
                    std::string* error_output = nullptr);

// The screen text lines (80 characters each) of a --screen-text file.
std::vector<std::string> read_screen_text(const std::filesystem::path& file);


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

// A host file's bytes, and a host file made of these bytes.
std::string read_bytes(const std::filesystem::path& file);
void write_bytes(const std::filesystem::path& file, const std::string& bytes);

}  // namespace testing_support
