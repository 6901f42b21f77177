// DOS error codes (INT 21h, AX with the carry flag set), as MS-DOS numbers them.
#pragma once
#include <cstdint>
#include <utility>
#include <variant>

namespace pc {

enum class DosError : uint16_t {
    none = 0x00,
    invalid_function = 0x01,
    file_not_found = 0x02,
    path_not_found = 0x03,
    too_many_open_files = 0x04,
    access_denied = 0x05,
    invalid_handle = 0x06,
    invalid_access = 0x0C,
    invalid_drive = 0x0F,
    remove_current_directory = 0x10,
    not_same_device = 0x11,
    no_more_files = 0x12,
    write_protected = 0x13,
    not_ready = 0x15,
    crc_error = 0x17,
    sector_not_found = 0x1B,
    write_fault = 0x1D,
    read_fault = 0x1E,
    general_failure = 0x1F,
    invalid_disk_change = 0x22,
    disk_full = 0x27,
    file_exists = 0x50,
    fail_on_int24 = 0x53,  // the user chose Fail at the critical-error prompt
};

// A value or the DOS error that stands in its place.
template <class T>
class Result {
public:
    Result(T value) : v_(std::move(value)) {}
    Result(DosError error) : v_(error) {}
    bool ok() const { return v_.index() == 0; }
    explicit operator bool() const { return ok(); }
    T& value() { return std::get<0>(v_); }
    const T& value() const { return std::get<0>(v_); }
    T& operator*() { return value(); }
    T* operator->() { return &value(); }
    DosError error() const { return ok() ? DosError::none : std::get<1>(v_); }

private:
    std::variant<T, DosError> v_;
};

}  // namespace pc
