// DOS's own critical-error handling, since the program installs none: a
// disk error met by a DOS call shows DOS's message and "Abort, Retry, Fail?"
// at the cursor, and A, R or F decide: Fail fails the call, Retry tries it
// again, Abort ends the program (the launcher's status 5).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <sstream>
#include <variant>

#include "frontend/keyscript.hpp"
#include "launcher/launcher.hpp"
#include "platform/machine.hpp"
#include "platform/media/geometry.hpp"
#include "platform/services.hpp"
#include "tests/support/test_machine.hpp"

using namespace pc;
using testing_support::quoted;
using testing_support::read_screen_text;
using testing_support::run_command;
using testing_support::run_vellidor;
using testing_support::TempDir;
namespace fs = std::filesystem;

namespace {


// Keys, and between them what the user does at the drive.
class ActingHost : public Host {
public:
    using Action = std::function<void(HostPort&)>;
    ActingHost& keys(const std::string& script) {
        const frontend::KeyScript steps = frontend::parse_key_script(script);
        for (size_t i = 0; i < steps.size(); ++i)
            if (steps.is_key(i)) steps_.emplace_back(steps.key(i));
        return *this;
    }
    ActingHost& then(Action action) {
        steps_.emplace_back(std::move(action));
        return *this;
    }
    KeyStroke next_key(HostPort& port) override {
        for (; next_ < steps_.size(); ++next_) {
            if (auto* action = std::get_if<Action>(&steps_[next_])) {
                (*action)(port);
                continue;
            }
            return std::get<KeyStroke>(steps_[next_++]);
        }
        throw InputEnded{};
    }

private:
    std::vector<std::variant<KeyStroke, Action>> steps_;
    size_t next_ = 0;
};

// A machine whose A: holds a diskette formatted by mkfs.fat, with C: a
// temporary directory; the program's DOS calls are made by the test.
class CriticalErrors : public ::testing::Test {
protected:
    CriticalErrors() {
        EXPECT_EQ(run_command("mkfs.fat -C -F 12 " + quoted(image) + " 1440").status, 0);
        config.host_directories[2] = c.path().string();
        config.floppies[0].image = image.string();
    }
    void start() {
        machine = std::make_unique<Machine>(config, host);
        bound = std::make_unique<Machine::Binding>(*machine);
        vellidor::reset_state();
        bios::set_video_mode(0x12);
        bios::set_cursor_position(0, 26, 0);
    }
    // The text of a screen row in graphics mode.
    std::string row(int r) {
        std::istringstream in(screen_text(take_snapshot(machine->vga())));
        std::string line;
        for (int i = 0; i <= r; ++i) std::getline(in, line);
        return line;
    }

    TempDir c, images;
    fs::path image = images / "a.img";
    MachineConfig config;
    ActingHost host;
    std::unique_ptr<Machine> machine;
    std::unique_ptr<Machine::Binding> bound;
};

struct Case {
    const char* name;
    void (*prepare)(Machine&);
    bool writing;  // the call made: create A:\NEW (writing) or find A:\*.*
    const char* message;
};
void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

class CriticalErrorMessages : public CriticalErrors, public ::testing::WithParamInterface<Case> {};

TEST_P(CriticalErrorMessages, FailFailsTheCallWith53h) {
    host.keys("f");
    start();
    GetParam().prepare(*machine);
    const DosReturn r = GetParam().writing ? dos::create_file("A:\\NEW", 0) : dos::find_first("A:\\*.*", 0);
    EXPECT_TRUE(r.carry);
    EXPECT_EQ(r.ax, 0x53) << "fail on INT 24h";
    EXPECT_EQ(row(27).substr(0, std::string(GetParam().message).size()), GetParam().message);
    EXPECT_EQ(row(28).substr(0, 20), "Abort, Retry, Fail?f") << "the key as typed";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CriticalErrorMessages,
    ::testing::Values(
        Case{"NoDiskette", [](Machine& m) { m.floppies().eject(0); }, false, "Not ready reading drive A"},
        Case{"WriteProtected", [](Machine& m) { m.floppies().set_write_protect(0, true); }, true,
             "Write protect error writing drive A"},
        Case{"Unformatted", [](Machine& m) { m.floppies().insert(0, std::make_unique<MemoryDiskette>()); }, false,
             "General failure reading drive A"},
        // The root directory begins at head 1, sector 2 of cylinder 0.
        Case{"SectorMissing", [](Machine& m) {
                 const std::string bytes = testing_support::read_bytes(m.config().floppies[0].image);
                 auto diskette = std::make_unique<MemoryDiskette>(
                     geometry_1440k, std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
                 auto& head1 = diskette->track({0, 1}).sectors;
                 head1.erase(std::find_if(head1.begin(), head1.end(), [](const auto& s) { return s.id.sector == 2; }));
                 m.floppies().insert(0, std::move(diskette));
             }, false, "Sector not found reading drive A"},
        Case{"NoDosBootSector", [](Machine& m) {
                 std::vector<uint8_t> blank(geometry_1440k.size_bytes(), 0);
                 m.floppies().insert(0, std::make_unique<MemoryDiskette>(geometry_1440k, blank));
             }, false, "General failure reading drive A"}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(CriticalErrors, RetryTriesAgainAfterTheUserActedAtTheDrive) {
    host.then([](HostPort& port) { port.eject(0); }).keys("r");
    host.then([this](HostPort& port) { port.insert(0, image.string()); }).keys("R");
    start();
    ASSERT_EQ(dos::get_free_space(1).dx, 2847) << "the diskette read once";
    // Ejected at the first prompt: Retry finds the drive empty again, and
    // the second Retry reads the diskette put back.
    machine->floppies().eject(0);
    const dos::FreeSpace space = dos::get_free_space(1);
    EXPECT_EQ(space.dx, 2847);
    EXPECT_EQ(space.bx, 2847);
    // Each prompt goes on from the cursor; the console scrolls at row 29.
    EXPECT_EQ(row(25).substr(0, 20), "Abort, Retry, Fail?r");
    EXPECT_EQ(row(27).substr(0, 25), "Not ready reading drive A");
    EXPECT_EQ(row(28).substr(0, 20), "Abort, Retry, Fail?R");
}

TEST_F(CriticalErrors, OnlyAbortRetryAndFailAnswer) {
    host.keys("x Down Enter Esc 9 F");
    start();
    machine->floppies().eject(0);
    EXPECT_EQ(dos::get_free_space(1).ax, 0xFFFF) << "free space of a drive that failed";
    EXPECT_EQ(row(28).substr(0, 21), "Abort, Retry, Fail?F ");
}

TEST_F(CriticalErrors, AbortEndsTheProgram) {
    host.keys("a");
    start();
    machine->floppies().eject(0);
    EXPECT_THROW(dos::set_current_directory("A:\\"), ProgramAborted);
}

TEST_F(CriticalErrors, NobodyIsAskedWhileTheMachineIsSetUp) {
    config.start_drive = 'A';
    machine.reset();
    fs::remove(image);  // a blank diskette
    EXPECT_THROW(Machine(config, host), ConfigError) << "no directory A:\\ to start in, and no key read";
    EXPECT_EQ(run_command("mkfs.fat -C -F 12 " + quoted(image) + " 1440").status, 0);
    Machine m(config, host);
    EXPECT_EQ(m.dos().current_drive(), 0);
}

// A diskette whose boot sector DOS cannot use, at the data check: DOS asks,
// F makes the free space FFFFh, and the diskette is formatted without the
// question of a diskette that holds data.
TEST(CriticalErrorInTheProgram, FailAtTheDataCheckFormatsTheDiskette) {
    TempDir images;
    const fs::path image = images / "a.img";
    testing_support::write_bytes(image, std::string(geometry_1440k.size_bytes(), '\0'));
    pc::MachineConfig config = testing_support::TestMachine::default_config();
    config.floppies[0].image = image.string();
    testing_support::TestMachine t("0 Enter f n Enter", config);
    EXPECT_EQ(t.run_program(), launcher::exit_input_ended);
    EXPECT_EQ(t.text_at(26, 9, 64), "Format Another 3 1/2 HD Diskette In Drive A: ? - ESC To Reselect");
    EXPECT_EQ(testing_support::read_bytes(image).substr(0x1FE, 2), "\x55\xAA") << "formatted";
}

// Abort through the launcher: the program ends where DOS ended it, with
// status 5, the screen as it stood at the key.
TEST(CriticalErrorInTheProgram, AbortEndsTheRunWithStatus4) {
    TempDir dir;
    const int status = run_vellidor({"--keys", "0 Enter n {protect A on} \"WORK\" Enter a", "--screen-text", "s.txt"},
                                    dir.path());
    EXPECT_EQ(status, launcher::exit_aborted);
    const std::vector<std::string> text = read_screen_text(dir / "s.txt");
    ASSERT_GT(text.size(), 29u);
    EXPECT_EQ(text[27].substr(0, 35), "Write protect error writing drive A");
    EXPECT_EQ(text[28].substr(0, 19), "Abort, Retry, Fail?");
}

}  // namespace
