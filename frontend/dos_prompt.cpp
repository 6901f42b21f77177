/*
 * Looks for the prompt by comparing character codes in the cursor's row, up to the cell before the
 * cursor.
 */
#include "frontend/dos_prompt.hpp"

#include <string_view>

#include "platform/host_port.hpp"

namespace frontend {

namespace {
constexpr std::string_view prompt = "Abort, Retry, Fail?";
}

bool at_critical_error_prompt(const pc::HostPort& port) {
    const pc::CursorPosition cursor = port.cursor();
    if (!port.graphics() || cursor.column < prompt.size()) return false;
    // The prompt has 19 characters: a cursor in column 24 gives 5.
    const int first = int(cursor.column - prompt.size());
    for (size_t i = 0; i < prompt.size(); ++i)
        if (port.cell(cursor.row, first + int(i)).code != uint8_t(prompt[i])) return false;
    return true;
}

}  // namespace frontend
