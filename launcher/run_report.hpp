// What a headless run tells on standard error about how its key script and
// the program parted: where the program stood when the script ran out, and
// the steps of the script left when the program ended first.
#pragma once
#include <string>
#include <vector>

#include "frontend/headless.hpp"

namespace pc {
class HostPort;
}

namespace launcher {

// What keeps the program waiting at a drive, for the user: "drive A: holds
// no diskette (/dev/fd0)", "drive A: holds a write-protected diskette (a.img)", or
// for a new image whose folder the user may not write, that the folder
// cannot be written.
std::string drive_wait_text(const pc::HostPort& port, uint8_t drive, pc::DiskStatus status, const std::string& image);

// "the key script ran out at \"Enter Diskette Type ...\"", or "... while
// the program waits: drive A: holds no diskette (a.img)".
std::string script_ran_out(frontend::HeadlessFrontend& host, const pc::HostPort& port);

// Where the program waits for a key, from the screen: the prompt of the
// main screen, or the element of the colour editor the cursor stands at.
std::string waiting_at(const pc::HostPort& port);

// "the program ended with 2 steps of the key script left: Esc Esc"; empty
// when none are left.
std::string steps_left(const frontend::HeadlessFrontend& host);

}  // namespace launcher
