// The user at the diskette drives, for every front end: the key script's
// drive directives and the host keys of the window and the terminal act
// here, and it says in a short note what the drives hold.
#pragma once
#include <array>
#include <cstdint>
#include <map>
#include <string>

#include "platform/bios/floppy.hpp"

namespace pc {
class HostPort;
struct MachineConfig;
}

namespace frontend {

// Throws pc::ConfigError when two drives of `config` (the diskettes of A:
// and B:, the disk images of C: to Z:) would be one host file, however it is
// named (a symbolic or hard link, another path): each drive keeps its own
// view of its file, so two of them would spoil it.
void check_one_file_a_drive(const pc::MachineConfig& config);

class DriveDesk {
public:
    // Each action throws pc::ConfigError, with a message for the user, for a
    // drive that is not fitted or an image that cannot go in (not a
    // diskette image, the one in the other drive or a drive's disk image);
    // the drive then keeps what it had.

    // Takes out what the drive holds and puts in this image, with the
    // write-protect tab as it was last set on its file, under any name (off
    // for a new one).
    void insert(pc::HostPort& port, uint8_t drive, const std::string& image);
    // The same for a file the user names at the front end (Ctrl+F8, a file
    // dropped on the window): a file there, or a new image named as one
    // (disk.img), never a typing slip made into a new file.
    void insert_file(pc::HostPort& port, uint8_t drive, const std::string& path);
    void eject(pc::HostPort& port, uint8_t drive);
    // The image last put in the drive, in again (taken out first if in).
    void insert_again(pc::HostPort& port, uint8_t drive);
    // The next image of the drive's series; without a series, the image
    // last put in again.
    void next(pc::HostPort& port, uint8_t drive);
    // Taking the tab off a diskette whose file the host will not let us
    // write fails, saying why.
    void protect(pc::HostPort& port, uint8_t drive, bool on);
    void toggle_protect(pc::HostPort& port, uint8_t drive);

    // What the fitted drives hold: "A: disk02.img, protected   B: empty";
    // an image the host would not write says so ("A: a.img, not written:
    // No space left on device"), and one it will not let us write at all
    // ("A: a.img, read-only for you").
    std::string note(const pc::HostPort& port);
    // The image file in the drive; empty when it is empty or not fitted.
    std::string image_in(const pc::HostPort& port, uint8_t drive);

private:
    struct Drive {
        std::string image;  // the image last put in; empty: none yet
        bool in = false;    // and it is in the drive
        pc::ImageSeries series;
        unsigned number = 0;  // of `image` in the series
    };
    // The drive, known from the drives' configuration at the first use.
    Drive& at(const pc::HostPort& port, uint8_t drive);

    bool started_ = false;
    std::array<Drive, 2> drives_;
    std::map<std::string, bool> tabs_;  // the write-protect tab of every image seen
};

}  // namespace frontend
