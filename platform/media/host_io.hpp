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

// Writes `pieces` end to end from `offset` on, gathered into as few
// writes as they allow: each piece its iov_len bytes from iov_base, or
// zeros where iov_base is null. With `holes` (a new file whose space is
// already reserved or that may stay sparse) a zero piece is not written
// but left as it is, which reads as zeros.
inline bool write_pieces(int fd, std::span<const iovec> pieces, uint64_t offset, bool holes) {
    static constexpr uint8_t zeros[4096] = {};
    constexpr size_t batch_size = 256;
    iovec batch[batch_size];
    size_t i = 0, done = 0;  // pieces[i] is written up to `done` bytes
    while (i < pieces.size()) {
        const iovec& piece = pieces[i];
        if (done == piece.iov_len || (holes && !piece.iov_base)) {
            offset += piece.iov_len - done;
            ++i, done = 0;
            continue;
        }
        // As many of the pieces from here as one write takes, up to a hole.
        size_t n = 0;
        for (size_t j = i, from = done; j < pieces.size() && n < batch_size; ++j, from = 0) {
            const iovec& p = pieces[j];
            if (holes && !p.iov_base) break;
            if (p.iov_base) {
                batch[n++] = {static_cast<uint8_t*>(p.iov_base) + from, p.iov_len - from};
                continue;
            }
            for (size_t at = from; at < p.iov_len && n < batch_size; at += sizeof zeros)
                batch[n++] = {const_cast<uint8_t*>(zeros), std::min(sizeof zeros, p.iov_len - at)};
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
