// The real-mode address space of the emulated PC: 1 MB plus the HMA, with
// the fixed places the BIOS and DOS keep their tables at.
#pragma once
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

namespace pc {

struct FarPtr {
    uint16_t segment = 0;
    uint16_t offset = 0;
    constexpr uint32_t linear() const { return (uint32_t(segment) << 4) + offset; }
    friend constexpr bool operator==(FarPtr, FarPtr) = default;
};

// Where this machine keeps things. The diskette parameter table sits where the
// IBM BIOS has it (F000:EFC7); PSP and environment are placed low, as DOS
// loads a small program.
namespace layout {
inline constexpr FarPtr diskette_parameter_table{0xF000, 0xEFC7};
inline constexpr uint16_t bios_data_segment = 0x0040;
inline constexpr uint16_t environment_segment = 0x0800;  // 8 KB, up to the PSP
inline constexpr uint16_t environment_paragraphs = 0x0200;
inline constexpr uint16_t psp_segment = 0x0A00;
inline constexpr uint16_t text_buffer_segment = 0xB800;
}  // namespace layout

class Memory {
public:
    static constexpr std::size_t size_bytes = 0x110000;  // 1 MB + HMA (wrap off)

    // All zeros. The host gives the room as zero pages that it makes only
    // where the PC writes.
    Memory() : bytes_(static_cast<uint8_t*>(std::calloc(size_bytes, 1))) {
        if (!bytes_) throw std::bad_alloc();
    }

    uint8_t read8(uint32_t linear) const { return bytes_[linear % size_bytes]; }
    void write8(uint32_t linear, uint8_t value) { bytes_[linear % size_bytes] = value; }
    uint16_t read16(uint32_t linear) const {
        return uint16_t(read8(linear) | (read8(linear + 1) << 8));
    }
    void write16(uint32_t linear, uint16_t value) {
        write8(linear, uint8_t(value));
        write8(linear + 1, uint8_t(value >> 8));
    }
    // `count` words of `value` from `linear` on, as write16 would lay them;
    // whether they are there already.
    void fill16(uint32_t linear, size_t count, uint16_t value) {
        if (count > 0 && inside(linear, count * 2)) {
            // One word, then copies of what is done, doubling.
            uint8_t* at = bytes_.get() + linear;
            at[0] = uint8_t(value), at[1] = uint8_t(value >> 8);
            for (size_t done = 2, total = count * 2; done < total; done *= 2)
                std::memcpy(at + done, at, std::min(done, total - done));
        } else {
            for (size_t i = 0; i < count; ++i) write16(linear + uint32_t(i * 2), value);
        }
    }
    bool holds16(uint32_t linear, size_t count, uint16_t value) const {
        if (count > 0 && inside(linear, count * 2)) {
            // The first word, and each the same as the one before it.
            const uint8_t* at = bytes_.get() + linear;
            return at[0] == uint8_t(value) && at[1] == uint8_t(value >> 8) &&
                   std::memcmp(at, at + 2, count * 2 - 2) == 0;
        }
        for (size_t i = 0; i < count; ++i)
            if (read16(linear + uint32_t(i * 2)) != value) return false;
        return true;
    }
    uint8_t read8(FarPtr p) const { return read8(p.linear()); }
    void write8(FarPtr p, uint8_t v) { write8(p.linear(), v); }
    uint16_t read16(FarPtr p) const { return read16(p.linear()); }
    void write16(FarPtr p, uint16_t v) { write16(p.linear(), v); }

    // Interrupt vector table at 0000:0000, four bytes a vector (offset, segment).
    FarPtr vector(uint8_t number) const {
        return {read16(uint32_t(number) * 4 + 2), read16(uint32_t(number) * 4)};
    }
    void set_vector(uint8_t number, FarPtr target) {
        write16(uint32_t(number) * 4, target.offset);
        write16(uint32_t(number) * 4 + 2, target.segment);
    }
    // Byte `byte` of the diskette parameter table in force: the one vector
    // 1Eh points at, which a program may move.
    uint8_t diskette_parameter(uint32_t byte) const { return read8(vector(0x1E).linear() + byte); }

private:
    static bool inside(uint32_t linear, size_t bytes) { return linear <= size_bytes && bytes <= size_bytes - linear; }
    struct Free {
        void operator()(uint8_t* bytes) const { std::free(bytes); }
    };
    std::unique_ptr<uint8_t[], Free> bytes_;
};

}  // namespace pc
