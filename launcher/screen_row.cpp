#include "launcher/screen_row.hpp"

#include "platform/bios/font.hpp"

namespace launcher {

std::string screen_row(const pc::Snapshot& screen, int row, int first, int last) {
    std::string text;
    if (row < 0 || row >= screen.rows) return text;
    const int end = std::min(last, screen.columns - 1);
    for (int column = std::max(first, 0); column <= end; ++column) {
        const pc::DecodedCell cell = pc::decode_cell(screen, row, column);
        if (cell.kind == pc::DecodedCell::Kind::glyph && cell.code != ' ' && cell.code != 0)
            pc::append_utf8(text, pc::cp437_to_unicode(cell.code));
        else
            text += ' ';
    }
    const size_t start = text.find_first_not_of(' ');
    if (start == std::string::npos) return "";
    return text.substr(start, text.find_last_not_of(' ') - start + 1);
}

}  // namespace launcher
