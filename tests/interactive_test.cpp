// What the window and the terminal share: keys to the PC or to a host
// action, keys typed during a pause into the BIOS buffer, the display shown
// when it changed, the status note.
#include <gtest/gtest.h>

#include <deque>
#include <thread>

#include "frontend/interactive.hpp"
#include "platform/machine_stop.hpp"
#include "tests/support/test_machine.hpp"

using namespace frontend;

namespace {

// A front end whose person types from a list, one key a wait; when the list
// is used up, waits go by without keys, or the PC is switched off.
class FakeFrontend : public InteractiveFrontend {
public:
    std::deque<KeyEvent> typed;
    bool off_when_done = true;
    int presents = 0, status_changes = 0;

protected:
    void pump(pc::Machine& machine, std::chrono::milliseconds timeout) override {
        if (typed.empty()) {
            if (off_when_done) throw pc::PowerOff(0);
            std::this_thread::sleep_for(timeout);
            return;
        }
        key_event(machine, typed.front());
        typed.pop_front();
    }
    size_t present(const pc::Snapshot&) override {
        ++presents;
        return 0;
    }
    void status_changed() override { ++status_changes; }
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
    host.set_host_key_hook([&](pc::Machine&, const KeyEvent& key) {
        if (key.key != PcKey::f4 || key.modifiers != ctrl) return false;
        taken.push_back(key);
        host.set_status("A: disk02.img");
        return true;
    });
    host.typed = {{PcKey::f4, ctrl, 0}, {PcKey::c, alt, 0}, {PcKey::f4, 0, 0}, {PcKey::kp5, 0, 0}, {PcKey::esc, 0, 0}};
    EXPECT_EQ(host.next_key(machine()), (pc::KeyStroke{0x2E, 0x00}));  // Ctrl+F4 went to the hook
    EXPECT_EQ(host.next_key(machine()), (pc::KeyStroke{0x3E, 0x00}));
    EXPECT_EQ(host.next_key(machine()), (pc::KeyStroke{0x01, 0x1B}));  // keypad 5 gives nothing
    EXPECT_EQ(taken.size(), 1u);
    EXPECT_EQ(host.status(), "A: disk02.img");
    EXPECT_EQ(host.status_changes, 1);
    EXPECT_THROW(host.next_key(machine()), pc::PowerOff);
}

TEST_F(Interactive, ShowsTheDisplayOnlyWhenItChanged) {
    host.typed = {{PcKey::a, 0, 0}, {PcKey::b, 0, 0}};
    host.next_key(machine());
    EXPECT_EQ(host.presents, 1);
    host.next_key(machine());
    EXPECT_EQ(host.presents, 1);
    machine().vga.set_dac(1, {1, 2, 3});
    EXPECT_THROW(host.next_key(machine()), pc::PowerOff);
    EXPECT_EQ(host.presents, 2);
}

TEST_F(Interactive, KeysTypedDuringAPauseOrWorkWaitInTheBiosBuffer) {
    host.off_when_done = false;
    host.typed = {{PcKey::y, 0, 0}, {PcKey::enter, 0, 0}};
    const auto start = std::chrono::steady_clock::now();
    host.elapse(machine(), std::chrono::milliseconds(60));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(60));
    EXPECT_EQ(machine().keyboard.read(), (pc::KeyStroke{0x15, 'y'}));
    EXPECT_EQ(machine().keyboard.read(), (pc::KeyStroke{0x1C, 0x0D}));
    EXPECT_FALSE(machine().keyboard.has_key());

    host.typed = {{PcKey::n, 0, 0}};
    host.poll(machine());  // input was looked at a moment ago: not yet
    EXPECT_FALSE(machine().keyboard.has_key());
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    host.poll(machine());
    EXPECT_EQ(machine().keyboard.read(), (pc::KeyStroke{0x31, 'n'}));
}
