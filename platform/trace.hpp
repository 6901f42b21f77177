// The call trace (--trace FILE): one line per BIOS or DOS call, with the
// interrupt and function ("10/0C"), the registers that went in and came out.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>

namespace pc {

class Trace {
public:
    Trace() = default;
    explicit Trace(const std::string& path);  // throws ConfigError
    Trace(const Trace&) = delete;
    Trace& operator=(const Trace&) = delete;
    ~Trace();

    bool enabled() const { return file_ != nullptr; }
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
};

// "AX=1234" style helpers for the register lists.
std::string reg8(const char* name, uint8_t value);
std::string reg16(const char* name, uint16_t value);

}  // namespace pc
