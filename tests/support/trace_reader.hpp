// Test support: reads the call trace (--trace FILE) back as calls.
#pragma once
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace testing_support {

// One line of the trace: "13/02 AL=01 CH=00 CL=01 DH=00 DL=00 -> AH=00 AL=01 CF=0",
// indented ("  13/02 ...") for a diskette access DOS made on its own during
// the call of the last line that is not indented.
struct TraceLine {
    bool nested = false;
    uint8_t interrupt = 0, function = 0;
    std::string text;                         // the line without its indent
    std::map<std::string, unsigned> in, out;  // the registers given as hex; quoted texts left out
    bool is(uint8_t i, uint8_t f) const { return interrupt == i && function == f; }
};

std::vector<TraceLine> parse_trace(const std::vector<std::string>& lines);
std::vector<TraceLine> read_trace(const std::filesystem::path& file);
// The lines of a trace file as written (indents kept), none for no file.
std::vector<std::string> read_trace_lines(const std::filesystem::path& file);

}  // namespace testing_support
