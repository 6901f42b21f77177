// One emulated PC: memory, VGA, keyboard, diskette drives and the DOS kernel,
// configured once and run with the program on it.
#pragma once
#include <memory>

#include "platform/bios/floppy.hpp"
#include "platform/bios/keyboard.hpp"
#include "platform/bios/memory.hpp"
#include "platform/bios/video.hpp"
#include "platform/config.hpp"
#include "platform/dos/dos.hpp"
#include "platform/host.hpp"
#include "platform/host_port.hpp"
#include "platform/base/errors.hpp"
#include "platform/trace.hpp"

namespace pc {

class Machine {
public:
    // Throws ConfigError for a configuration that cannot make a machine (a
    // missing host directory, a start directory that does not exist).
    Machine(const MachineConfig& config, Host& host);
    Machine(const Machine&) = delete;
    Machine& operator=(const Machine&) = delete;
    ~Machine();

    // Runs `program` with this machine as the one its service calls reach.
    // Returns the program's exit code; InputEnded and ProgramAborted (Abort
    // at DOS's critical-error prompt) pass through.
    int run(void (*program)());

    // The machine the program's service calls reach (see services.hpp).
    static Machine& current() { return *current_; }

    const MachineConfig& config() const { return config_; }
    Host& host() { return host_; }
    // What the front end reaches of this machine (every Host call gets it).
    HostPort& port() { return port_; }

    Memory& memory() { return memory_; }
    Vga& vga() { return vga_; }
    const Vga& vga() const { return vga_; }
    Keyboard& keyboard() { return keyboard_; }
    FloppyDrives& floppies() { return floppies_; }
    const FloppyDrives& floppies() const { return floppies_; }
    Dos& dos() { return dos_; }
    // The call trace; null when none was asked for and no one listens.
    Trace* trace() { return trace_.get(); }
    // The trace, begun (writing no file) if there was none, for a listener.
    Trace& listened_trace();

    // Binds a machine as current for the lifetime of the object (tests call
    // program routines directly under one).
    class Binding {
    public:
        explicit Binding(Machine& machine);
        ~Binding();
        Binding(const Binding&) = delete;
        Binding& operator=(const Binding&) = delete;

    private:
        Machine* previous_;
    };

private:
    static inline Machine* current_ = nullptr;

    MachineConfig config_;
    Host& host_;
    Memory memory_;
    Vga vga_;
    Keyboard keyboard_;
    FloppyDrives floppies_;
    Dos dos_;
    std::unique_ptr<Trace> trace_;
    HostPort port_{vga_, keyboard_, floppies_, config_.host_directories};

    // The drives' side of the host: their time, a format's progress, the
    // user at a drive.
    class DriveSide : public DriveHost {
    public:
        explicit DriveSide(Machine& machine) : machine_(machine) {}
        void elapse(std::chrono::microseconds duration) override { machine_.host_.elapse(machine_.port_, duration); }
        void show_progress() override { machine_.host_.show_progress(machine_.port_); }
        void drive_wait(uint8_t drive, DiskStatus status) override {
            machine_.host_.drive_wait(machine_.port_, drive, status);
        }

    private:
        Machine& machine_;
    };
    DriveSide drive_side_{*this};
};

}  // namespace pc
