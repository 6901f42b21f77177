// What the window and the terminal share: keys to the PC or to a host
// action, keys typed during a pause into the BIOS buffer, the display shown
// when it changed, the status note.
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <sstream>
#include <thread>

#include "frontend/dos_prompt.hpp"
#include "frontend/interactive.hpp"
#include "platform/base/machine_stop.hpp"
#include "tests/support/test_machine.hpp"

using namespace frontend;

namespace {

// A front end whose person types from a list, one key a wait; when the list
// is used up, waits go by without keys, or the PC is switched off.
class FakeFrontend : public InteractiveFrontend {
public:
    std::deque<KeyEvent> typed;
    bool off_when_done = true;
    bool only_when_waiting = false;  // types only while the PC waits, never during its work
    int presents = 0, status_changes = 0;
    std::vector<std::string> notes;  // every status note set
    std::vector<std::string> waiting_rows;  // row 26 at every wait with a timeout

protected:
    void pump(pc::HostPort& port, std::chrono::milliseconds timeout) override {
        if (timeout.count() > 0 && port.graphics()) {
            std::istringstream lines(pc::screen_text(port.snapshot()));
            std::string line;
            for (int row = 0; row <= 26; ++row) std::getline(lines, line);
            waiting_rows.push_back(line);
        }
        if (only_when_waiting && timeout.count() == 0) return;
        if (typed.empty()) {
            if (off_when_done) throw pc::PowerOff(0);
            std::this_thread::sleep_for(timeout);
            return;
        }
        key_event(port, typed.front());
        typed.pop_front();
    }
    size_t present(const pc::Snapshot&) override {
        ++presents;
        return 0;
    }
    void status_changed() override {
        ++status_changes;
        notes.push_back(status());
    }
};

class Interactive : public ::testing::Test {
protected:
    pc::Machine& machine() { return t.machine(); }
    testing_support::TestMachine t;
    FakeFrontend host;
};

}  // namespace

TEST_F(Interactive, HostKeyHookTakesItsKeysThePcGetsTheRest) {
    std::vector<KeyEvent> taken;
    host.set_host_key_hook([&](pc::HostPort&, const KeyEvent& key) {
        if (key.key != PcKey::f4 || key.modifiers != ctrl) return false;
        taken.push_back(key);
        host.set_status("A: disk02.img");
        return true;
    });
    host.typed = {{PcKey::f4, ctrl, 0}, {PcKey::c, alt, 0}, {PcKey::f4, 0, 0}, {PcKey::kp5, 0, 0}, {PcKey::esc, 0, 0}};
    EXPECT_EQ(host.next_key(machine().port()), (pc::KeyStroke{0x2E, 0x00}));  // Ctrl+F4 went to the hook
    EXPECT_EQ(host.next_key(machine().port()), (pc::KeyStroke{0x3E, 0x00}));
    EXPECT_EQ(host.next_key(machine().port()), (pc::KeyStroke{0x01, 0x1B}));  // keypad 5 gives nothing
    EXPECT_EQ(taken.size(), 1u);
    EXPECT_EQ(host.status(), "A: disk02.img");
    EXPECT_EQ(host.status_changes, 2);  // what the drive holds at the first display, then the hook's note
    EXPECT_THROW(host.next_key(machine().port()), pc::PowerOff);
}

TEST_F(Interactive, ShowsTheDisplayOnlyWhenItChanged) {
    host.typed = {{PcKey::a, 0, 0}, {PcKey::b, 0, 0}};
    host.next_key(machine().port());
    EXPECT_EQ(host.presents, 1);
    host.next_key(machine().port());
    EXPECT_EQ(host.presents, 1);
    machine().vga().set_dac(1, {1, 2, 3});
    EXPECT_THROW(host.next_key(machine().port()), pc::PowerOff);
    EXPECT_EQ(host.presents, 2);
}

TEST_F(Interactive, ProgressIsShownEveryTimeTheDisplayChanged) {
    host.off_when_done = false;
    for (int step = 1; step <= 3; ++step) {
        machine().vga().set_dac(1, {uint8_t(step), 0, 0});
        host.show_progress(machine().port());
        EXPECT_EQ(host.presents, step);
    }
    host.show_progress(machine().port());  // nothing new: no frame
    EXPECT_EQ(host.presents, 3);
}

TEST_F(Interactive, KeysTypedDuringAPauseOrWorkWaitInTheBiosBuffer) {
    host.off_when_done = false;
    host.typed = {{PcKey::y, 0, 0}, {PcKey::enter, 0, 0}};
    const auto start = std::chrono::steady_clock::now();
    host.elapse(machine().port(), std::chrono::milliseconds(60));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(60));
    EXPECT_EQ(machine().keyboard().read(), (pc::KeyStroke{0x15, 'y'}));
    EXPECT_EQ(machine().keyboard().read(), (pc::KeyStroke{0x1C, 0x0D}));
    EXPECT_FALSE(machine().keyboard().has_key());

    host.typed = {{PcKey::n, 0, 0}};
    host.poll(machine().port());  // input was looked at a moment ago: not yet
    EXPECT_FALSE(machine().keyboard().has_key());
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    host.poll(machine().port());
    EXPECT_EQ(machine().keyboard().read(), (pc::KeyStroke{0x31, 'n'}));
}

namespace {

// A: a 1.44 MB drive with the series d01.img, d02.img...; B: a 720 KB drive
// with b.img, or none.
pc::MachineConfig two_drives(const testing_support::TempDir& dir, bool with_b = true) {
    pc::MachineConfig config = testing_support::TestMachine::default_config();
    config.floppies[0] = pc::FloppyConfig{true, 4, false, (dir / "d01.img").string()};
    config.floppies[0].series = (dir / "d%02d.img").string();
    config.floppies[0].series_number = 1;
    config.floppies[1] = with_b ? pc::FloppyConfig{true, 3, false, (dir / "b.img").string()} : pc::FloppyConfig{};
    return config;
}

}  // namespace

TEST(InteractiveDrives, HostKeysActAtTheDrivesAndTheNoteSaysWhatTheyHold) {
    testing_support::TempDir dir;
    testing_support::TestMachine t("", two_drives(dir));
    FakeFrontend host;
    host.typed = {{PcKey::f4, ctrl, 0},          {PcKey::f7, ctrl | shift, 0}, {PcKey::f5, ctrl, 0},
                  {PcKey::f6, ctrl, 0},          {PcKey::f7, ctrl | num_lock, 0}, {PcKey::f4, ctrl | alt, 0},
                  {PcKey::f9, ctrl, 0}};
    EXPECT_EQ(host.next_key(t.machine().port()), (pc::KeyStroke{0x6B, 0x00}));  // Ctrl+Alt+F4 is the PC's Alt+F4
    EXPECT_EQ(host.next_key(t.machine().port()), (pc::KeyStroke{0x66, 0x00}));  // Ctrl+F9 is the PC's
    EXPECT_EQ(host.notes, (std::vector<std::string>{
                              "A: d01.img   B: b.img",
                              "A: d02.img   B: b.img",
                              "A: d02.img   B: b.img, protected",
                              "A: empty   B: b.img, protected",
                              "A: d02.img   B: b.img, protected",
                              "A: d02.img, protected   B: b.img, protected",
                          }));
}

// Ctrl+Shift+F8 asks for drive B:'s image: a name goes through the checks
// of every image put in (here: A:'s file is refused), a new image's name
// makes a blank diskette, a slip of the keys no file.
TEST(InteractiveDrives, CtrlF8AsksForAnImageAndPutsItInAfterTheChecks) {
    testing_support::TempDir dir;
    testing_support::TestMachine t("", two_drives(dir));
    FakeFrontend host;
    auto answer = [&](const std::string& path) {
        host.typed.push_back({PcKey::f8, ctrl | shift, 0});
        for (char c : path) host.typed.push_back(character_event(static_cast<unsigned char>(c)));
        host.typed.push_back({PcKey::enter, 0, 0});
    };
    answer((dir / "d01.img").string());
    answer((dir / "b").string());
    answer((dir / "new.img").string());
    host.typed.push_back({PcKey::q, 0, 0});
    EXPECT_EQ(host.next_key(t.machine().port()), (pc::KeyStroke{0x10, 'q'})) << "the PC got none of the rest";
    const std::vector<std::string> notes(host.notes.begin(), host.notes.end());
    auto noted = [&](const std::string& text) {
        return std::find_if(notes.begin(), notes.end(), [&](const std::string& n) { return n.find(text) != std::string::npos; }) != notes.end();
    };
    EXPECT_TRUE(noted("A: d01.img   B: b.img - " + (dir / "d01.img").string() + " is in drive A:"));
    EXPECT_TRUE(noted((dir / "b").string() + ": no such file"));
    EXPECT_EQ(host.status(), "A: d01.img   B: new.img");
    EXPECT_TRUE(host.prompt().empty());
    EXPECT_FALSE(std::filesystem::exists(dir / "b"));
}

TEST(InteractiveDrives, WithOneDiskDriveTheKeysActThereAndAFailureIsNoted) {
    testing_support::TempDir dir;
    pc::MachineConfig config = two_drives(dir, false);
    std::swap(config.floppies[0], config.floppies[1]);  // B: only
    testing_support::TestMachine t("", config);
    std::filesystem::create_directory(dir / "d02.img");
    FakeFrontend host;
    host.typed = {{PcKey::f4, ctrl, 0}, {PcKey::f4, ctrl | shift, 0}, {PcKey::esc, 0, 0}};
    host.next_key(t.machine().port());
    ASSERT_EQ(host.notes.size(), 3u);
    EXPECT_EQ(host.notes[0], "B: d01.img");
    EXPECT_EQ(host.notes[1].rfind("B: d01.img - ", 0), 0u) << host.notes[1];
    EXPECT_NE(host.notes[1].find("d02.img: is a directory"), std::string::npos) << host.notes[1];
    EXPECT_EQ(host.notes[2], "B: d03.img");
}

TEST(InteractiveDrives, DriveWaitKeepsTakingKeysUntilTheUserActsAtThatDrive) {
    testing_support::TempDir dir;
    testing_support::TestMachine t("", two_drives(dir));
    t.machine().floppies().set_write_protect(0, true);
    FakeFrontend host;
    host.typed = {{PcKey::q, 0, 0}, {PcKey::f5, ctrl | shift, 0}, {PcKey::f7, ctrl, 0}};
    host.drive_wait(t.machine().port(), 0, pc::DiskStatus::write_protected);
    EXPECT_TRUE(host.typed.empty()) << "B:'s change did not end A:'s wait";
    EXPECT_FALSE(t.machine().floppies().diskette(0).write_protected());
    EXPECT_EQ(t.machine().keyboard().read(), (pc::KeyStroke{0x10, 'q'}));  // for the program, later
    EXPECT_GE(host.presents, 1);

    t.machine().floppies().eject(0);
    EXPECT_THROW(host.drive_wait(t.machine().port(), 0, pc::DiskStatus::timeout), pc::PowerOff);  // still switches off
}

TEST(InteractiveDrives, TheFormatGoesOnOnceTheUserMovesTheTab) {
    testing_support::TempDir dir;
    pc::MachineConfig config = two_drives(dir, false);
    config.host_directories[2] = dir.path().string();
    config.floppies[0].write_protected = true;
    FakeFrontend host;
    host.off_when_done = false;
    host.only_when_waiting = true;
    // After the format: no system files, no volume label, no other diskette.
    host.typed = {{PcKey::d0, 0, 0}, {PcKey::enter, 0, 0}, {PcKey::f7, ctrl, 0}, {PcKey::n, 0, 0},
                  {PcKey::enter, 0, 0}, {PcKey::esc, 0, 0}, {PcKey::esc, 0, 0}};
    pc::Machine machine(config, host);
    vellidor::reset_state();
    EXPECT_EQ(machine.run(vellidor::VELLIDOR), 0);
    EXPECT_NE(std::find_if(host.waiting_rows.begin(), host.waiting_rows.end(),
                           [](const std::string& row) {
                               return row.find("Diskette In Drive A: Is Write Protected") != std::string::npos;
                           }),
              host.waiting_rows.end());
    EXPECT_EQ(std::filesystem::file_size(dir / "d01.img"), 1'474'560u);
    EXPECT_EQ(host.status(), "A: d01.img");
}

namespace {
// A diskette whose file the host stops taking at its first format.
class RefusingDiskette : public pc::MemoryDiskette {
public:
    pc::DiskStatus format_track(pc::TrackAddress, const pc::TrackFormat&, std::span<const pc::SectorId>) override {
        fault_ = "not written: No space left on device";
        return pc::DiskStatus::controller_failure;
    }
    std::string host_fault() const override { return fault_; }

private:
    std::string fault_;
};
}  // namespace

// The status line says so as soon as the host refuses a write of an image,
// not only at the next drive key.
TEST(InteractiveDrives, AWriteTheHostRefusesIsNotedWhenItHappens) {
    testing_support::TempDir dir;
    pc::MachineConfig config = two_drives(dir, false);
    config.host_directories[2] = dir.path().string();
    FakeFrontend host;
    host.off_when_done = false;
    host.only_when_waiting = true;
    // Bad sectors (a key), no system files, no label, no other diskette.
    host.typed = {{PcKey::d0, 0, 0}, {PcKey::enter, 0, 0}, {PcKey::enter, 0, 0}, {PcKey::n, 0, 0},
                  {PcKey::enter, 0, 0}, {PcKey::esc, 0, 0}, {PcKey::esc, 0, 0}};
    pc::Machine machine(config, host);
    machine.floppies().insert(0, std::make_unique<RefusingDiskette>());
    vellidor::reset_state();
    EXPECT_EQ(machine.run(vellidor::VELLIDOR), 0);
    EXPECT_NE(std::find(host.notes.begin(), host.notes.end(), "A: d01.img, not written: No space left on device"),
              host.notes.end())
        << testing::PrintToString(host.notes);
}

// While DOS waits at "Abort, Retry, Fail?" (a zero-filled image has no FAT
// for the data check's free space), the status line says what each answer
// does; once answered, it says what the drives hold again.
TEST(InteractiveDrives, AtDosPromptTheStatusLineSaysWhatTheAnswersDo) {
    testing_support::TempDir dir;
    testing_support::write_bytes(dir / "d01.img", std::string(1'474'560, '\0'));
    pc::MachineConfig config = two_drives(dir, false);
    config.host_directories[2] = dir.path().string();
    FakeFrontend host;
    host.off_when_done = false;
    host.only_when_waiting = true;
    host.typed = {{PcKey::d0, 0, 0}, {PcKey::enter, 0, 0}, {PcKey::f, 0, 0}, {PcKey::n, 0, 0},
                  {PcKey::enter, 0, 0}, {PcKey::esc, 0, 0}, {PcKey::esc, 0, 0}};
    pc::Machine machine(config, host);
    vellidor::reset_state();
    EXPECT_EQ(machine.run(vellidor::VELLIDOR), 0);
    EXPECT_NE(std::find(host.notes.begin(), host.notes.end(), std::string(critical_error_answers)), host.notes.end());
    EXPECT_EQ(host.status(), "A: d01.img");
}
