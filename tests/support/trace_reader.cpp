/*
 * Reads a trace file into lines and parses each into one call, with its interrupt, function and
 * the registers before and after the arrow. A malformed line throws instead of being skipped, and
 * a file that cannot be opened gives no calls.
 */
#include "tests/support/trace_reader.hpp"

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace testing_support {

std::vector<TraceLine> parse_trace(const std::vector<std::string>& lines) {
    std::vector<TraceLine> calls;
    for (const std::string& line : lines) {
        TraceLine l;
        l.nested = line.rfind("  ", 0) == 0;
        l.text = l.nested ? line.substr(2) : line;
        // The length test comes first so that the fixed positions of "13/02" can be read without
        // running past the end.
        if (l.text.size() < 5 || l.text[2] != '/') throw std::runtime_error("not a trace line: " + line);
        l.interrupt = uint8_t(std::stoul(l.text.substr(0, 2), nullptr, 16));
        l.function = uint8_t(std::stoul(l.text.substr(3, 2), nullptr, 16));
        std::istringstream words(l.text.substr(5));
        bool after = false;
        for (std::string w; words >> w;) {
            if (w == "->") after = true;
            const size_t eq = w.find('=');
            if (eq == std::string::npos || w.find('"') != std::string::npos) continue;
            const std::string value = w.substr(eq + 1);
            // Checking the digits keeps stoul from throwing on other values, which are skipped.
            // AL=0B before the arrow becomes in["AL"] = 11.
            if (value.empty() || value.find_first_not_of("0123456789ABCDEFabcdef") != std::string::npos) continue;
            (after ? l.out : l.in)[w.substr(0, eq)] = unsigned(std::stoul(value, nullptr, 16));
        }
        calls.push_back(std::move(l));
    }
    return calls;
}

std::vector<std::string> read_trace_lines(const std::filesystem::path& file) {
    std::vector<std::string> lines;
    std::ifstream in(file);
    for (std::string text; std::getline(in, text);) lines.push_back(text);
    return lines;
}

std::vector<TraceLine> read_trace(const std::filesystem::path& file) { return parse_trace(read_trace_lines(file)); }

}  // namespace testing_support
