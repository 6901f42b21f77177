// Keys from the bytes a terminal sends: characters (UTF-8), control codes,
// Alt+key as Esc followed by the key or as the key's byte with the eighth
// bit set (a byte that starts no UTF-8 character), and the escape sequences
// of xterm and its kin (VT220 keys, modifiers as CSI 1;m, SS3 keys, the
// Linux console's F1-F5, CSI u). A lone Esc looks like the start of a sequence: the caller
// waits a short time for more and then calls flush().
#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "frontend/pc_keys.hpp"

namespace frontend {

class TerminalKeyDecoder {
public:
    // Takes bytes read from the terminal; appends the keys they complete.
    void feed(std::string_view bytes, std::vector<KeyEvent>& keys);
    // True while the bytes taken end in what may be the start of a sequence.
    bool pending() const { return !buffer_.empty(); }
    // No more came in time: what is pending is taken as typed (Esc alone is
    // the Esc key, Esc and [ is Alt+[, a lone byte from 80h is Alt and the
    // key of its low seven bits, any other start of a sequence is dropped).
    void flush(std::vector<KeyEvent>& keys);

private:
    // Decodes one key from the front of the buffer; returns the bytes used,
    // 0 when the buffer holds only the start of a key.
    size_t decode(std::vector<KeyEvent>& keys) const;
    std::string buffer_;
};

// How long to wait after an Esc for the rest of a sequence.
inline constexpr int escape_delay_ms = 40;

}  // namespace frontend
