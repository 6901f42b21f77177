#include "launcher/screen_row.hpp"

#include "platform/bios/font.hpp"

namespace launcher {

namespace {
template <class Cell>
std::string row_text(int rows, int columns, int row, int first, int last, Cell cell_at) {
    std::string text;
    if (row < 0 || row >= rows) return text;
    const int end = std::min(last, columns - 1);
    for (int column = std::max(first, 0); column <= end; ++column) {
        const pc::DecodedCell cell = cell_at(column);
        if (cell.kind == pc::DecodedCell::Kind::glyph && cell.code != ' ' && cell.code != 0)
            pc::append_utf8(text, pc::cp437_to_unicode(cell.code));
        else
            text += ' ';
    }
    const size_t start = text.find_first_not_of(' ');
    if (start == std::string::npos) return "";
    return text.substr(start, text.find_last_not_of(' ') - start + 1);
}
}  // namespace

std::string screen_row(const pc::Snapshot& screen, int row, int first, int last) {
    return row_text(screen.rows, screen.columns, row, first, last,
                    [&](int column) { return pc::decode_cell(screen, row, column); });
}

std::string screen_row(const pc::HostPort& port, int row, int first, int last) {
    return row_text(port.rows(), port.columns(), row, first, last, [&](int column) { return port.cell(row, column); });
}

}  // namespace launcher
