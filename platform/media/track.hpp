// The track model: what a diskette carries, track by track, as a drive's
// controller finds it. The diskettes in the drives and every image format
// (raw, IMD, HFE) are read into this model and written from it.
#pragma once
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <span>
#include <utility>
#include <vector>

namespace pc::media {

// The data rate a track was written at, as a drive turning at the media's
// own speed reads it back. A double-density 5 1/4 inch track that a 1.2 MB
// drive writes at 300 kbit/s and 360 rpm is k250: the 360 KB drive that
// diskette belongs in reads it at 250 kbit/s and 300 rpm.
enum class DataRate : uint8_t { k250, k300, k500, k1000 };

constexpr unsigned kbit_per_second(DataRate rate) {
    switch (rate) {
    case DataRate::k250: return 250;
    case DataRate::k300: return 300;
    case DataRate::k500: return 500;
    case DataRate::k1000: return 1000;
    }
    return 0;
}

enum class Encoding : uint8_t { mfm, fm };

// An address field (ID) as a format lays it down before each sector.
struct SectorId {
    uint8_t cylinder = 0, head = 0, sector = 1, size_code = 2;  // C, H, R, N
    // Bytes in the data field: 128 << N (N = 2: 512 bytes).
    constexpr size_t size_bytes() const { return size_t(128) << (size_code & 7); }
    friend constexpr bool operator==(SectorId, SectorId) = default;
};

// What the controller finds behind a sector's ID.
enum class SectorStatus : uint8_t {
    good,           // a data field with a good CRC
    data_error,     // a data field whose CRC does not match: read with status 10h, data transferred
    deleted,        // a data field behind a deleted-data address mark
    deleted_error,  // both
    no_data,        // an ID with no data field behind it (status 02h)
};

// Each 512-byte data field of one byte throughout, by that byte: what a
// uniform SectorData reads as.
struct UniformSectors {
    uint8_t rows[256][512];
};
extern const UniformSectors uniform_sectors;

// A sector's data field. A field of one byte throughout, up to 512 bytes
// (every sector a format lays down), is held as that byte alone, so that a
// formatted diskette takes no room for its data until it is written; other
// fields lie on the heap, in room that a later write of the sector reuses.
class SectorData {
public:
    static constexpr size_t uniform_limit = 512;

    SectorData() = default;
    SectorData(size_t count, uint8_t value) { assign(count, value); }
    SectorData(std::span<const uint8_t> bytes) { assign(bytes.begin(), bytes.end()); }
    SectorData(const std::vector<uint8_t>& bytes) { assign(bytes.begin(), bytes.end()); }
    SectorData(std::initializer_list<uint8_t> bytes) { assign(bytes.begin(), bytes.end()); }
    template <std::input_iterator It>
    SectorData(It first, It last) { assign(first, last); }
    SectorData(const SectorData& other) { *this = other; }
    SectorData& operator=(const SectorData& other) {
        if (this == &other) return *this;
        if (other.uniform_) assign(other.size_, other.fill_);
        else assign(other.begin(), other.end());
        return *this;
    }
    SectorData(SectorData&& other) noexcept { *this = std::move(other); }
    SectorData& operator=(SectorData&& other) noexcept {
        if (this == &other) return *this;
        heap_ = std::move(other.heap_);
        capacity_ = std::exchange(other.capacity_, 0);
        size_ = std::exchange(other.size_, 0);
        fill_ = other.fill_;
        uniform_ = std::exchange(other.uniform_, false);
        return *this;
    }

    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    // Whether the field is held as one byte, fill(), throughout.
    bool uniform() const { return uniform_; }
    uint8_t fill() const { return fill_; }
    // Reading leaves a uniform field as it is; writing access gives it room
    // of its own first.
    const uint8_t* data() const { return uniform_ ? uniform_sectors.rows[fill_] : heap_.get(); }
    uint8_t* data() {
        own();
        return heap_.get();
    }
    uint8_t* begin() { return data(); }
    uint8_t* end() { return data() + size_; }
    const uint8_t* begin() const { return data(); }
    const uint8_t* end() const { return data() + size_; }
    uint8_t& operator[](size_t i) { return data()[i]; }
    uint8_t operator[](size_t i) const { return data()[i]; }

    void assign(size_t count, uint8_t value) {
        if (count <= uniform_limit) {
            size_ = uint32_t(count);
            fill_ = value;
            uniform_ = true;
            return;
        }
        make_room(count, false);
        std::fill_n(heap_.get(), count, value);
    }
    template <std::input_iterator It>
    void assign(It first, It last) {
        const size_t count = size_t(std::distance(first, last));
        if constexpr (std::contiguous_iterator<It>) {
            // Bytes of one value throughout are held as that value, without
            // room taken for them first (a diskette image read in is mostly
            // such sectors).
            const uint8_t* from = std::to_address(first);
            if (count > 0 && count <= uniform_limit && std::memcmp(from, from + 1, count - 1) == 0)
                return assign(count, from[0]);
            make_room(count, false);
            if (count > 0) std::memcpy(heap_.get(), from, count);
        } else {
            make_room(count, false);
            std::copy(first, last, heap_.get());
            // One byte throughout: each byte is the one after it.
            if (count > 0 && count <= uniform_limit && std::memcmp(heap_.get(), heap_.get() + 1, count - 1) == 0)
                assign(count, heap_[0]);
        }
    }
    // As a vector's: the bytes added are zeros.
    void resize(size_t count) {
        own();
        const size_t old = size_;
        make_room(count, true);
        if (count > old) std::fill(heap_.get() + old, heap_.get() + count, uint8_t(0));
    }
    void clear() {
        size_ = 0;
        uniform_ = false;
    }

    friend bool operator==(const SectorData& a, std::span<const uint8_t> b) {
        return std::equal(a.begin(), a.end(), b.begin(), b.end());
    }
    friend bool operator==(const SectorData& a, const std::vector<uint8_t>& b) {
        return a == std::span<const uint8_t>(b);
    }
    friend bool operator==(const SectorData& a, const SectorData& b) { return a == std::span<const uint8_t>(b); }

private:
    // A uniform field's bytes in room of its own.
    void own() {
        if (!uniform_) return;
        uniform_ = false;
        make_room(size_, false);
        std::fill_n(heap_.get(), size_, fill_);
    }
    // Room for `count` bytes, the first size_ kept where `keep`; the field
    // is then held in it.
    void make_room(size_t count, bool keep) {
        if (count > capacity_) {
            auto bigger = std::make_unique_for_overwrite<uint8_t[]>(count);
            if (keep && size_) std::copy_n(heap_.get(), size_, bigger.get());
            heap_ = std::move(bigger);
            capacity_ = count <= UINT16_MAX ? uint16_t(count) : uint16_t(0);
        }
        size_ = uint32_t(count);
        uniform_ = false;
    }

    // 16 bytes, so that a sector takes 24: a track's list of sectors is
    // most of what a formatted diskette takes in memory.
    std::unique_ptr<uint8_t[]> heap_;
    uint32_t size_ = 0;
    uint16_t capacity_ = 0;  // of heap_, where at most 64 KB (no data field is longer); 0: not reused
    uint8_t fill_ = 0;
    bool uniform_ = false;
};
static_assert(sizeof(void*) != 8 || sizeof(SectorData) == 16);

struct Sector {
    SectorId id;
    SectorStatus status = SectorStatus::good;
    SectorData data;  // id.size_bytes() bytes; empty for no_data
};

struct Track {
    bool formatted = false;  // false: no address marks at all
    DataRate rate = DataRate::k500;
    Encoding encoding = Encoding::mfm;
    uint8_t gap3 = 0x6C;  // the format gap length the format used (parameter table byte 7)
    uint8_t fill = 0xF6;  // the fill byte the format used (parameter table byte 8)
    std::vector<Sector> sectors;  // in physical order, as the format laid them down
};

// A whole diskette as its physical tracks, cylinder by cylinder, head 0 first.
struct DisketteTracks {
    uint8_t cylinders = 0;
    uint8_t heads = 2;
    unsigned rpm = 300;  // the media's own speed: 360 for 5 1/4 inch high-density diskettes
    std::vector<Track> tracks;  // cylinders * heads entries

    Track& at(unsigned cylinder, unsigned head) { return tracks[size_t(cylinder) * heads + head]; }
    const Track& at(unsigned cylinder, unsigned head) const { return tracks[size_t(cylinder) * heads + head]; }
};

}  // namespace pc::media
