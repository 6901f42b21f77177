// The call trace (--trace FILE): one line per BIOS or DOS call, with the
// interrupt and function ("10/0C"), the registers that went in and came out.
// The diskette accesses DOS makes on its own for a call follow that call's
// line, indented ("  13/02 ..."). The file may take only some interrupts
// (--trace-only): DOS's accesses for a call it leaves out stand on their
// own. A listener outside the PC may follow the calls as typed records (the
// result log): the calls of INT 13h, 15h and 16h, and DOS's console input
// (07h), free space (36h) and file creation (3Ch).
#pragma once
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

namespace pc {

// The registers of a call as the listener gets them: what went in, or what
// came out (CF the carry flag).
struct Registers {
    uint16_t ax = 0, bx = 0, cx = 0, dx = 0;
    bool carry = false;
    uint8_t ah() const { return uint8_t(ax >> 8); }
    uint8_t al() const { return uint8_t(ax); }
    uint8_t ch() const { return uint8_t(cx >> 8); }
    uint8_t cl() const { return uint8_t(cx); }
    uint8_t dh() const { return uint8_t(dx >> 8); }
    uint8_t dl() const { return uint8_t(dx); }
};
inline uint16_t word(uint8_t high, uint8_t low) { return uint16_t(high << 8 | low); }

struct CallRecord {
    uint8_t interrupt = 0, function = 0;
    Registers in, out;
    const char* path = nullptr;  // DS:DX of a file call, zero-terminated
};

class Trace {
public:
    Trace() = default;
    // The file takes the calls of the interrupts in `only` (all when it is
    // empty). Throws ConfigError.
    explicit Trace(const std::string& path, std::vector<uint8_t> only = {});
    Trace(const Trace&) = delete;
    Trace& operator=(const Trace&) = delete;
    ~Trace();

    // Called after each of these calls (interrupt << 8 | function, of those
    // heard: see above) with its record; with or without a file.
    using Listener = std::function<void(const CallRecord&)>;
    void listen(Listener listener, std::vector<uint16_t> calls) {
        listener_ = std::move(listener);
        listened_ = std::move(calls);
    }
    // A call done: to the listener, when it asked for it.
    void heard(const CallRecord& record) {
        if (listens(record.interrupt, record.function)) listener_(record);
    }

    // The file takes the calls of its interrupts.
    bool wants(uint8_t interrupt, uint8_t function) const {
        (void)function;
        return file_wants(interrupt);
    }
    // `in` and `out` are register lists such as "AX=0C0F BX=0000". The
    // nested calls made meanwhile follow the line.
    void call(uint8_t interrupt, uint8_t function, const std::string& in, const std::string& out);
    // A call made on DOS's own account during the call being made (a
    // diskette access of DOS's): it waits for that call's line, and follows
    // it indented.
    bool wants_nested(uint8_t interrupt) const { return file_wants(interrupt); }
    void nested_call(uint8_t interrupt, uint8_t function, const std::string& in, const std::string& out);
    // The call being made is over and the file does not take it: its nested
    // calls stand on their own, not indented.
    void end_call() { write_nested(false); }
    void flush();  // the lines so far reach the file
    // Closes the file; returns what went wrong if any line did not reach it
    // (a full disk), empty when all did.
    std::string close();

private:
    bool file_wants(uint8_t interrupt) const {
        return file_ && !error_ && (only_.empty() || std::find(only_.begin(), only_.end(), interrupt) != only_.end());
    }
    bool listens(uint8_t interrupt, uint8_t function) const {
        const uint16_t call = uint16_t(interrupt << 8 | function);
        return listener_ && std::find(listened_.begin(), listened_.end(), call) != listened_.end();
    }
    void write_nested(bool indented);

    std::FILE* file_ = nullptr;
    std::string path_;
    int error_ = 0;  // errno of the first failed write
    std::vector<uint8_t> only_;
    std::vector<std::string> nested_;  // lines waiting for their call's line
    Listener listener_;
    std::vector<uint16_t> listened_;
};

// "AX=1234" style helpers for the register lists, and the lists of INT 13h:
// "AL=01 CH=00 CL=01 DH=00 DL=00" in, "AH=00 AL=01 CF=0" out.
std::string reg8(const char* name, uint8_t value);
std::string reg16(const char* name, uint16_t value);
std::string join(std::initializer_list<std::string> parts);
std::string chs_registers(uint8_t count, uint8_t ch, uint8_t cl, uint8_t dh, uint8_t dl);
std::string status_registers(bool carry, uint8_t ah, uint8_t al);

}  // namespace pc
