// Whole reads and writes of a host file at an offset: pread/pwrite again
// after a short transfer or EINTR; false on an error or an early end of file.
#pragma once
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>

namespace pc {

inline bool read_fully(int fd, uint8_t* data, size_t size, uint64_t offset) {
    while (size > 0) {
        ssize_t n = ::pread(fd, data, size, off_t(offset));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= size_t(n);
        offset += uint64_t(n);
    }
    return true;
}

inline bool write_fully(int fd, const uint8_t* data, size_t size, uint64_t offset) {
    while (size > 0) {
        ssize_t n = ::pwrite(fd, data, size, off_t(offset));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= size_t(n);
        offset += uint64_t(n);
    }
    return true;
}

}  // namespace pc
