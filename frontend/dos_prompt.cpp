#include "frontend/dos_prompt.hpp"

#include <string_view>

#include "platform/host_port.hpp"

namespace frontend {

namespace {
constexpr std::string_view prompt = "Abort, Retry, Fail?";
}

bool at_critical_error_prompt(const pc::HostPort& port) {
    return port.graphics() && port.cursor().column >= prompt.size() &&
           at_critical_error_prompt(port.snapshot(), port.cursor());
}

bool at_critical_error_prompt(const pc::Snapshot& screen, pc::CursorPosition cursor) {
    if (cursor.column < prompt.size()) return false;
    const int first = int(cursor.column - prompt.size());
    for (size_t i = 0; i < prompt.size(); ++i)
        if (pc::decode_cell(screen, cursor.row, first + int(i)).code != uint8_t(prompt[i])) return false;
    return true;
}

}  // namespace frontend
