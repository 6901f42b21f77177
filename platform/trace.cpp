#include "platform/trace.hpp"

#include <cerrno>
#include <cstring>

#include "platform/media/media_error.hpp"

namespace pc {

Trace::Trace(const std::string& path) : file_(std::fopen(path.c_str(), "w")), path_(path) {
    if (!file_) throw ConfigError("cannot write the trace file " + path + ": " + std::strerror(errno));
}

Trace::~Trace() { close(); }

void Trace::call(uint8_t interrupt, uint8_t function, const std::string& in,
                 const std::string& out) {
    if (file_ && !error_ &&
        std::fprintf(file_, "%02X/%02X %s -> %s\n", interrupt, function, in.c_str(), out.c_str()) < 0)
        error_ = errno;
    if (listener_ && std::find(listened_.begin(), listened_.end(), uint16_t(interrupt << 8 | function)) != listened_.end())
        listener_(interrupt, function, in, out);
}

void Trace::flush() {
    if (file_ && !error_ && std::fflush(file_) != 0) error_ = errno;
}

std::string Trace::close() {
    if (!file_) return {};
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

}  // namespace pc
