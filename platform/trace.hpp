// The call trace (--trace FILE): one line per BIOS or DOS call, with the
// interrupt and function ("10/0C"), the registers that went in and came out.
// A listener outside the PC may follow the same calls (the result log).
#pragma once
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace pc {

class Trace {
public:
    Trace() = default;
    explicit Trace(const std::string& path);  // throws ConfigError
    Trace(const Trace&) = delete;
    Trace& operator=(const Trace&) = delete;
    ~Trace();

    // Called after each of these calls (interrupt << 8 | function), with
    // the trace line's parts; with or without a file.
    using Listener = std::function<void(uint8_t interrupt, uint8_t function, const std::string& in,
                                        const std::string& out)>;
    void listen(Listener listener, std::vector<uint16_t> calls) {
        listener_ = std::move(listener);
        listened_ = std::move(calls);
    }

    // The file takes every call, the listener the calls it asked for.
    bool wants(uint8_t interrupt, uint8_t function) const {
        if (file_ && !error_) return true;
        const uint16_t call = uint16_t(interrupt << 8 | function);
        return listener_ && std::find(listened_.begin(), listened_.end(), call) != listened_.end();
    }
    // `in` and `out` are register lists such as "AX=0C0F BX=0000".
    void call(uint8_t interrupt, uint8_t function, const std::string& in, const std::string& out);
    void flush();  // the lines so far reach the file
    // Closes the file; returns what went wrong if any line did not reach it
    // (a full disk), empty when all did.
    std::string close();

private:
    std::FILE* file_ = nullptr;
    std::string path_;
    int error_ = 0;  // errno of the first failed write
    Listener listener_;
    std::vector<uint16_t> listened_;
};

// "AX=1234" style helpers for the register lists.
std::string reg8(const char* name, uint8_t value);
std::string reg16(const char* name, uint16_t value);

}  // namespace pc
