// What the emulated PC needs from the front end beneath it (headless, terminal
// or window). The core never includes a front end's headers; front ends
// implement this contract, and reach the PC through the HostPort each call
// hands them.
#pragma once
#include <chrono>
#include <cstdint>

#include "platform/bios/keyboard.hpp"
#include "platform/base/machine_stop.hpp"
#include "platform/media/diskette.hpp"

namespace pc {

class HostPort;

class Host {
public:
    virtual ~Host() = default;

    // The program waits for a key and the BIOS buffer is empty. Returns the
    // next key; may first act on the PC (change diskettes, take a
    // screenshot). Throws InputEnded when no key will ever come.
    virtual KeyStroke next_key(HostPort& port) = 0;

    // Time passes on the PC (INT 15h AH=86h, a drive's mechanics). A host
    // shows the screen and sleeps; a headless host returns at once.
    virtual void elapse(HostPort& port, std::chrono::microseconds duration) {
        (void)port;
        (void)duration;
    }

    // A diskette call has failed again because drive `drive` is empty or
    // its diskette write-protected (`status` 80h or 03h), with no key read in
    // between: the program waits on the user at the drive. A host lets the
    // user act there (insert a diskette, move the tab) and returns; it
    // throws InputEnded when no one will. This default, for a host that
    // offers no way to act at a drive, ends the run rather than hang it.
    virtual void drive_wait(HostPort& port, uint8_t drive, DiskStatus status) {
        (void)port;
        (void)drive;
        (void)status;
        throw InputEnded{};
    }

    // Called now and then during long work so that a display can follow the
    // framebuffer (compare Vga::version()); must return quickly.
    virtual void poll(HostPort& port) { (void)port; }

    // The PC did a step of work a person should see (a cylinder formatted,
    // with --drive-speed fast): a display shows it for a frame, waiting at
    // most a frame's time for that; a headless host has nothing to show.
    virtual void show_progress(HostPort& port) { poll(port); }
};

}  // namespace pc
