// Ways a run of the emulated PC ends that unwind the program's call stack.
#pragma once

namespace pc {

// The machine stops: the program does not continue.
struct MachineStop {
    virtual ~MachineStop() = default;
};

// The program ended through DOS (INT 21h AH=4Ch, or Abort).
struct ProgramExit : MachineStop {
    explicit ProgramExit(int code) : exit_code(code) {}
    int exit_code;
};

// The user chose Abort at DOS's critical-error prompt: DOS ends the program
// without its own exit sequence.
struct ProgramAborted : MachineStop {};

// The front end has no more input to give (a used-up key script) or the
// user switched the PC off.
struct InputEnded : MachineStop {};

// The user switched the PC off: closed its window (signal 0), or the process
// got SIGINT, SIGTERM, SIGHUP or SIGQUIT. It stops at the next key read,
// pause or display update; every BIOS call before has completed.
struct PowerOff : MachineStop {
    explicit PowerOff(int signal = 0) : signal_number(signal) {}
    int signal_number;
};

}  // namespace pc
