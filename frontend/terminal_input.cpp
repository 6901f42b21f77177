#include "frontend/terminal_input.hpp"

#include <cstdint>

namespace frontend {

namespace {

constexpr char esc = '\x1b';

// A byte typed on its own: a control code or an ASCII character.
KeyEvent byte_event(unsigned char b) {
    switch (b) {
    case 0x0D: return {PcKey::enter, 0, 0};
    case 0x09: return {PcKey::tab, 0, 0};
    case 0x08: case 0x7F: return {PcKey::backspace, 0, 0};
    case 0x1B: return {PcKey::esc, 0, 0};
    case 0x00: return {PcKey::d2, ctrl, 0};
    case 0x1C: return {PcKey::backslash, ctrl, 0};
    case 0x1D: return {PcKey::right_bracket, ctrl, 0};
    case 0x1E: return {PcKey::d6, ctrl, 0};
    case 0x1F: return {PcKey::minus, ctrl, 0};
    default: break;
    }
    if (b < 0x20) return {character_event(static_cast<unsigned char>('a' + b - 1)).key, ctrl, 0};
    if (b < 0x7F) return character_event(b);
    return {};
}

// xterm's modifier parameter: 1 + (shift 1, alt 2, ctrl 4, meta 8).
unsigned modifiers_of(int parameter) {
    const int bits = parameter > 1 ? parameter - 1 : 0;
    unsigned m = 0;
    if (bits & 1) m |= shift;
    if (bits & (2 | 8)) m |= alt;
    if (bits & 4) m |= ctrl;
    return m;
}

PcKey letter_key(char final) {
    switch (final) {
    case 'A': return PcKey::up;
    case 'B': return PcKey::down;
    case 'C': return PcKey::right;
    case 'D': return PcKey::left;
    case 'H': return PcKey::home;
    case 'F': return PcKey::end;
    case 'P': return PcKey::f1;
    case 'Q': return PcKey::f2;
    case 'R': return PcKey::f3;
    case 'S': return PcKey::f4;
    default: return PcKey::none;
    }
}

PcKey tilde_key(int n) {
    switch (n) {
    case 1: case 7: return PcKey::home;
    case 2: return PcKey::insert;
    case 3: return PcKey::del;
    case 4: case 8: return PcKey::end;
    case 5: return PcKey::page_up;
    case 6: return PcKey::page_down;
    case 11: case 12: case 13: case 14: case 15: return PcKey(size_t(PcKey::f1) + size_t(n - 11));
    case 17: case 18: case 19: case 20: case 21: return PcKey(size_t(PcKey::f6) + size_t(n - 17));
    case 23: return PcKey::f11;
    case 24: return PcKey::f12;
    default: return PcKey::none;
    }
}

void add(std::vector<KeyEvent>& keys, KeyEvent event) {
    if (event.key != PcKey::none || event.character != 0) keys.push_back(event);
}

// Alt with the key of the byte's low seven bits; uses the one byte.
size_t eighth_bit_key(unsigned char b, std::vector<KeyEvent>& keys) {
    KeyEvent event = byte_event(b & 0x7F);
    event.modifiers |= alt;
    add(keys, event);
    return 1;
}

}  // namespace

size_t TerminalKeyDecoder::decode(std::vector<KeyEvent>& keys) const {
    const std::string& b = buffer_;
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(b[i]); };
    if (b[0] != esc) {
        const unsigned char lead = byte(0);
        if (lead < 0x80) {
            add(keys, byte_event(lead));
            return 1;
        }
        // UTF-8: a character of code page 437 is typed with scan code 0.
        // A byte that starts no UTF-8 character is Alt with the key of its
        // low seven bits, as a terminal that sets the eighth bit for Alt
        // sends it (xterm outside a UTF-8 locale).
        const size_t length = lead >= 0xF8 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 ? 2 : 1;
        if (length == 1) return eighth_bit_key(lead, keys);
        for (size_t i = 1; i < length; ++i) {
            if (i >= b.size()) return 0;
            if ((byte(i) & 0xC0) != 0x80) return eighth_bit_key(lead, keys);
        }
        char32_t u = lead & (0x7F >> length);
        for (size_t i = 1; i < length; ++i) u = (u << 6) | (byte(i) & 0x3F);
        if (auto code = unicode_to_cp437(u)) add(keys, {PcKey::none, 0, *code});
        return length;
    }
    if (b.size() < 2) return 0;
    const unsigned char second = byte(1);
    if (second == '[') {
        if (b.size() < 3) return 0;
        if (b[2] == '[') {  // the Linux console's F1-F5: Esc [ [ A to E
            if (b.size() < 4) return 0;
            if (b[3] >= 'A' && b[3] <= 'E') add(keys, {PcKey(size_t(PcKey::f1) + size_t(b[3] - 'A')), 0, 0});
            return 4;
        }
        int parameters[2] = {0, 0};
        int count = 0;
        size_t i = 2;
        for (; i < b.size(); ++i) {
            const unsigned char c = byte(i);
            if (c >= '0' && c <= '9') {
                if (count < 2 && parameters[count] < 100000) parameters[count] = parameters[count] * 10 + (c - '0');
            } else if (c == ';') {
                ++count;
            } else if (c >= 0x20 && c <= 0x3F) {
                // other parameter and intermediate bytes: not used by keys
            } else {
                break;
            }
            if (i > 32) return i;  // far too long for a key: drop it
        }
        if (i == b.size()) return 0;
        const char final = b[i];
        const unsigned m = modifiers_of(parameters[1]);
        if (final == '~') {
            add(keys, {tilde_key(parameters[0]), m, 0});
        } else if (final == 'Z') {
            add(keys, {PcKey::tab, m | shift, 0});
        } else if (final == 'u') {  // CSI code ; modifiers u
            KeyEvent event = byte_event(static_cast<unsigned char>(parameters[0] < 0x80 ? parameters[0] : 0));
            event.modifiers |= m;
            add(keys, event);
        } else {
            add(keys, {letter_key(final), m, 0});
        }
        return i + 1;
    }
    if (second == 'O') {  // SS3 keys
        if (b.size() < 3) return 0;
        if (b[2] == 'M') add(keys, {PcKey::kp_enter, 0, 0});
        else add(keys, {letter_key(b[2]), 0, 0});
        return 3;
    }
    if (second == esc || second >= 0x80) {
        // Esc pressed twice, or Esc before a character: the Esc key on its own.
        add(keys, {PcKey::esc, 0, 0});
        return 1;
    }
    KeyEvent event = byte_event(second);  // Alt+key arrives as Esc, key
    event.modifiers |= alt;
    add(keys, event);
    return 2;
}

void TerminalKeyDecoder::feed(std::string_view bytes, std::vector<KeyEvent>& keys) {
    buffer_.append(bytes);
    while (!buffer_.empty()) {
        const size_t used = decode(keys);
        if (used == 0) break;
        buffer_.erase(0, used);
    }
}

void TerminalKeyDecoder::flush(std::vector<KeyEvent>& keys) {
    if (buffer_ == "\x1b") add(keys, {PcKey::esc, 0, 0});
    else if (buffer_ == "\x1b[") add(keys, {PcKey::left_bracket, alt, 0});
    else if (buffer_ == "\x1bO") add(keys, {PcKey::o, alt | shift, 0});
    else if (!buffer_.empty() && static_cast<unsigned char>(buffer_[0]) >= 0x80) {
        // The start of a character that never came whole: an Alt key with
        // the eighth bit set, and whatever followed it.
        eighth_bit_key(static_cast<unsigned char>(buffer_[0]), keys);
        const std::string rest = buffer_.substr(1);
        buffer_.clear();
        feed(rest, keys);
        return flush(keys);
    }
    buffer_.clear();
}

}  // namespace frontend
