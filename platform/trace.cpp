#include "platform/trace.hpp"

#include <cerrno>
#include <cstring>

#include "platform/base/errors.hpp"

namespace pc {

Trace::Trace(const std::string& path, std::vector<uint8_t> only)
    : file_(std::fopen(path.c_str(), "w")), path_(path), only_(std::move(only)) {
    if (!file_) throw ConfigError("cannot write the trace file " + path + ": " + std::strerror(errno));
}

Trace::~Trace() { close(); }

void Trace::call(uint8_t interrupt, uint8_t function, const std::string& in, const std::string& out) {
    const bool written = file_wants(interrupt);
    if (written && std::fprintf(file_, "%02X/%02X %s -> %s\n", interrupt, function, in.c_str(), out.c_str()) < 0)
        error_ = errno;
    write_nested(written);
}

void Trace::nested_call(uint8_t interrupt, uint8_t function, const std::string& in, const std::string& out) {
    if (!file_wants(interrupt)) return;
    char head[8];
    std::snprintf(head, sizeof head, "%02X/%02X ", interrupt, function);
    nested_.push_back(head + in + " -> " + out);
}

void Trace::write_nested(bool indented) {
    for (const std::string& line : nested_)
        if (!error_ && std::fprintf(file_, "%s%s\n", indented ? "  " : "", line.c_str()) < 0) error_ = errno;
    nested_.clear();
}

void Trace::flush() {
    if (file_ && !error_ && std::fflush(file_) != 0) error_ = errno;
}

std::string Trace::close() {
    if (!file_) return {};
    write_nested(false);
    flush();
    if (std::fclose(file_) != 0 && !error_) error_ = errno;
    file_ = nullptr;
    if (!error_) return {};
    return "cannot write the trace file " + path_ + ": " + std::strerror(error_);
}

std::string reg8(const char* name, uint8_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "%s=%02X", name, value);
    return text;
}

std::string reg16(const char* name, uint16_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "%s=%04X", name, value);
    return text;
}

std::string join(std::initializer_list<std::string> parts) {
    std::string out;
    for (const auto& p : parts) {
        if (!out.empty()) out += ' ';
        out += p;
    }
    return out;
}

std::string chs_registers(uint8_t count, uint8_t ch, uint8_t cl, uint8_t dh, uint8_t dl) {
    return join({reg8("AL", count), reg8("CH", ch), reg8("CL", cl), reg8("DH", dh), reg8("DL", dl)});
}

std::string status_registers(bool carry, uint8_t ah, uint8_t al) {
    return join({reg8("AH", ah), reg8("AL", al), std::string("CF=") + (carry ? "1" : "0")});
}

}  // namespace pc
