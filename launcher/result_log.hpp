// What became of each diskette, followed from outside the program: its
// service calls (the trace's typed records), the prompt row at each key read
// and pause, and what the diskette in the drive holds once the program is
// done with it. Both
// `--result-log FILE` and `vellidor format` are built on it.
#pragma once
#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "launcher/diskette_probe.hpp"
#include "launcher/screen_row.hpp"
#include "platform/trace.hpp"

namespace pc {
class Machine;
}

namespace launcher {

struct DisketteResult {
    char drive = 'A';
    std::string image;   // the image file formatted (or skipped); empty when not known
    int selection = -1;  // the key at the selection prompt, 0 to 5
    // The result message as the program showed it ("There Were No Errors
    // Reported On This Diskette"); empty when it showed none.
    std::string message;
    bool data_question = false;  // "Diskette Contains Data - Continue ?" was asked
    char data_answer = 0;        // the key that answered it: Y, N, or 1Bh (Esc)
    bool formatted = false;      // the format ran (not skipped at the question)
    // Skipped by `vellidor format`: it holds data DOS cannot read (no FAT).
    bool unreadable_data = false;
    bool finished = true;        // false: the run ended while the program was at it
    bool transfer_asked = false;
    char transfer_answer = 0;
    std::vector<std::string> system_files;  // created on the diskette by the transfer, in order
    unsigned tracks_formatted = 0;  // tracks a format call laid down
    // Of a finished format: the sectors of the tracks whose format failed,
    // or was never tried on a cylinder it reached.
    unsigned bad_sectors = 0;
    // Why its image file did not take the format ("not written: No space
    // left on device"): the file holds nothing of it. Empty when it did.
    std::string host_fault;
    DisketteContents contents;   // what the image holds now
};

// One line of JSON for the result log.
std::string result_json(const DisketteResult& result);

class ResultWatch {
public:
    // `image_in(drive)` names the image file in a drive now; `done` gets
    // every diskette the program is done with.
    using ImageIn = std::function<std::string(uint8_t drive)>;
    using Done = std::function<void(const DisketteResult&)>;
    // `reader`, where given, is shared with another who reads the prompts.
    ResultWatch(ImageIn image_in, Done done, PromptReader* reader = nullptr)
        : image_in_(std::move(image_in)), done_(std::move(done)), reader_(reader ? reader : &own_reader_) {}

    // Follows the calls of this machine from now on.
    void attach(pc::Machine& machine);
    // The run has ended: a diskette the program was at is reported, as
    // finished when it ended at "Format Another".
    void end();
    // The diskette the program checks is left as it is: it holds data DOS
    // cannot read.
    void skip_unreadable();

private:
    struct Tracks {
        std::map<std::pair<unsigned, unsigned>, bool> formatted;  // (cylinder, head): a format call succeeded
        std::map<unsigned, unsigned> sectors;                      // sectors a track on each cylinder tried
    };
    void call(const pc::CallRecord& record);
    void key_read(uint8_t key);
    void report(bool finished);
    // The prompt row as it stands; read again only when the screen changed.
    const std::string& prompt();

    ImageIn image_in_;
    Done done_;
    pc::Machine* machine_ = nullptr;
    int selection_ = -1;
    std::optional<DisketteResult> current_;
    Tracks tracks_;
    PromptReader own_reader_;
    PromptReader* reader_;
};

// Opens the result log (--result-log) for writing; throws pc::ConfigError.
std::FILE* open_result_log(const std::string& path);
// Writes the diskette's line, at once; returns the errno of a line that did
// not reach the file (a full disk), 0 when it did.
int log_result(std::FILE* log, const DisketteResult& result);

}  // namespace launcher
