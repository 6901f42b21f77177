// Whole reads and writes of a host file at an offset: pread/pwrite again
// after a short transfer or EINTR; false on an error or an early end of file.
#pragma once
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <span>

namespace pc {

// Calls `transfer` (pread or pwrite) until all `size` bytes have moved.
template <typename Byte, typename Transfer>
inline bool transfer_fully(Transfer transfer, int fd, Byte* data, size_t size, uint64_t offset) {
    while (size > 0) {
        ssize_t n = transfer(fd, data, size, off_t(offset));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= size_t(n);
        offset += uint64_t(n);
    }
    return true;
}

inline bool read_fully(int fd, uint8_t* data, size_t size, uint64_t offset) {
    return transfer_fully(::pread, fd, data, size, offset);
}

inline bool write_fully(int fd, const uint8_t* data, size_t size, uint64_t offset) {
    return transfer_fully(::pwrite, fd, data, size, offset);
}

// Writes `pieces` end to end from `offset` on, gathered into as few
// writes as they allow: each piece its iov_len bytes from iov_base, or
// zeros where iov_base is null. With `unit`, no one write runs past a
// multiple of `unit` bytes of the file.
inline bool write_pieces(int fd, std::span<const iovec> pieces, uint64_t offset, size_t unit = 0) {
    static constexpr uint8_t zeros[65536] = {};
    constexpr size_t batch_size = 256;
    iovec batch[batch_size];
    size_t i = 0, done = 0;  // pieces[i] is written up to `done` bytes
    while (i < pieces.size()) {
        const iovec& piece = pieces[i];
        if (done == piece.iov_len) {
            ++i, done = 0;
            continue;
        }
        // As many of the pieces from here as one write takes.
        size_t n = 0, room = unit ? unit - offset % unit : SIZE_MAX;
        for (size_t j = i, from = done; j < pieces.size() && n < batch_size && room > 0; ++j, from = 0) {
            const iovec& p = pieces[j];
            if (p.iov_base) {
                const size_t length = std::min(p.iov_len - from, room);
                batch[n++] = {static_cast<uint8_t*>(p.iov_base) + from, length};
                room -= length;
                continue;
            }
            for (size_t at = from; at < p.iov_len && n < batch_size && room > 0; at += sizeof zeros) {
                const size_t length = std::min({sizeof zeros, p.iov_len - at, room});
                batch[n++] = {const_cast<uint8_t*>(zeros), length};
                room -= length;
            }
        }
        const ssize_t written = ::pwritev(fd, batch, int(n), off_t(offset));
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return false;
        offset += uint64_t(written);
        for (size_t left = size_t(written); left > 0;) {
            const size_t rest = pieces[i].iov_len - done;
            if (left < rest) {
                done += left;
                break;
            }
            left -= rest;
            ++i, done = 0;
        }
    }
    return true;
}

}  // namespace pc
