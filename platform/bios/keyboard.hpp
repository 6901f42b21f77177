// The BIOS keyboard buffer (INT 16h). Keys come from the front end, which the
// machine asks whenever the program waits on an empty buffer.
#pragma once
#include <cstdint>
#include <deque>
#include <functional>

namespace pc {

struct KeyStroke {
    uint8_t scan = 0;   // PC scan code (AH of INT 16h/00h)
    uint8_t ascii = 0;  // character code (AL); 0 for an extended key
    friend constexpr bool operator==(KeyStroke, KeyStroke) = default;
};

class Keyboard {
public:
    using Supplier = std::function<KeyStroke()>;
    // `supplier` delivers the next key when the buffer is empty (it blocks,
    // or stops the machine by throwing).
    explicit Keyboard(Supplier supplier) : supplier_(std::move(supplier)) {}

    void push(KeyStroke key) { buffer_.push_back(key); }
    bool has_key() const { return !buffer_.empty(); }
    void clear() { buffer_.clear(); }
    // INT 16h AH=00h: waits for a key and removes it from the buffer.
    KeyStroke read() {
        ++reads_;
        if (buffer_.empty()) return supplier_();
        KeyStroke key = buffer_.front();
        buffer_.pop_front();
        return key;
    }
    // Keys read so far, by anyone (the program, DOS's prompts).
    uint64_t reads() const { return reads_; }

private:
    Supplier supplier_;
    std::deque<KeyStroke> buffer_;
    uint64_t reads_ = 0;
};

}  // namespace pc
