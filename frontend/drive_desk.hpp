// The user at the diskette drives, for every front end: the key script's
// drive directives and the host keys of the window and the terminal act
// here, and it says in a short note what the drives hold.
#pragma once
#include <array>
#include <cstdint>
#include <map>
#include <string>

namespace pc {
class Machine;
struct MachineConfig;
}

namespace frontend {

// Image names numbered in a series: a name holding one %d or %0Nd (N 1-9,
// at least N digits, zeros in front), printf's way; %% is a percent sign.
struct ImageSeries {
    // Throws pc::ConfigError for any other % or a second number.
    static ImageSeries parse(const std::string& pattern);
    bool numbered = false;  // false: one plain name (`before`)
    std::string before, after;
    unsigned width = 0;
    std::string name(unsigned number) const;
};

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
    void insert(pc::Machine& machine, uint8_t drive, const std::string& image);
    void eject(pc::Machine& machine, uint8_t drive);
    // The image last put in the drive, in again (taken out first if in).
    void insert_again(pc::Machine& machine, uint8_t drive);
    // The next image of the drive's series; without a series, the image
    // last put in again.
    void next(pc::Machine& machine, uint8_t drive);
    void protect(pc::Machine& machine, uint8_t drive, bool on);
    void toggle_protect(pc::Machine& machine, uint8_t drive);

    // What the fitted drives hold: "A: disk02.img, protected   B: empty";
    // an image the host would not write says so ("A: a.img, not written:
    // No space left on device").
    std::string note(const pc::Machine& machine);
    // The image file in the drive; empty when it is empty or not fitted.
    std::string image_in(const pc::Machine& machine, uint8_t drive);

private:
    struct Drive {
        std::string image;  // the image last put in; empty: none yet
        bool in = false;    // and it is in the drive
        ImageSeries series;
        unsigned number = 0;  // of `image` in the series
    };
    // The drive, known from the machine's configuration at the first use.
    Drive& at(const pc::Machine& machine, uint8_t drive);

    bool started_ = false;
    std::array<Drive, 2> drives_;
    std::map<std::string, bool> tabs_;  // the write-protect tab of every image seen
};

}  // namespace frontend
