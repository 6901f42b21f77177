// The host file of a diskette image, for every image format: what may be a
// diskette image at all, whether it may be written, and writes that leave
// the file holding either what it held or its new contents, never a mix of
// the two, whatever fails (a full disk, an I/O error, the process killed).
#pragma once
#include <sys/types.h>
#include <sys/uio.h>

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace pc {

class ImageFile {
public:
    // Opens `path` as a diskette image's file. A path where nothing is yet
    // is a file not made yet (the first replace() makes it). Throws
    // MediaError, with a message for the user, for a missing directory, a
    // directory, a device, FIFO or other special file, a symbolic link to
    // nothing, a file on one of the kernel's pseudo file systems (/proc,
    // /sys, ...) or a link to one, and a file that cannot be opened.
    //
    // Read-only (a write-protected diskette): a file whose owner may not
    // write it (for root too, as for FAT disk images), one the host does not
    // let us open for writing, or a file not made yet in a directory we may
    // not write in.
    //
    // A file that may be written is first rid of what a run killed in the
    // middle of a rewrite left beside it (its new file, .NAME.PID-N.new,
    // where process PID is gone and the file is ours).
    static ImageFile open(const std::string& path);

    ImageFile(ImageFile&& other) noexcept;
    ImageFile& operator=(ImageFile&& other) noexcept;
    ImageFile(const ImageFile&) = delete;
    ImageFile& operator=(const ImageFile&) = delete;
    ~ImageFile();

    const std::string& path() const { return path_; }
    bool exists() const { return fd_ >= 0; }
    bool read_only() const { return read_only_; }
    // Why it is, for the user: "the file's permissions let no one write it",
    // "you have no permission to write it", ...; empty when it is not.
    const std::string& read_only_reason() const { return read_only_reason_; }
    uint64_t size() const { return size_; }

    // The whole file, size() bytes. Throws MediaError (its text without the
    // path) when it cannot be read or is far larger than any diskette image.
    std::unique_ptr<uint8_t[]> read_all() const;
    // `into.size()` bytes from `offset`; throws MediaError when they cannot
    // be read.
    void read_at(uint64_t offset, std::span<uint8_t> into) const;

    // Contents given as pieces laid end to end, each iov_len bytes from
    // iov_base, or zeros where iov_base is null: written from where they
    // lie, in as few writes as they allow, nothing copied.
    using Pieces = std::span<const iovec>;

    // Makes `bytes` the file's whole contents. The new contents go to a new
    // file beside it, its space reserved and then written whole (its zeros
    // too), that is then renamed over it, so the file holds one or the
    // other at every moment; where that cannot be (a directory we may not
    // write in, a file with other hard links or another owner) the file is
    // rewritten in place after its space is reserved, and put back as it
    // was when a write fails. False when the host refused (error() says
    // why); the file then holds what it held. `room`, where larger than the
    // contents, is the size the file is expected to grow to by writes at
    // its end (write_end): a new file has that space reserved too, so that
    // those writes reserve none of their own.
    bool replace(std::span<const uint8_t> bytes, uint64_t room = 0);
    bool replace(Pieces pieces, uint64_t room = 0);
    // Writes `bytes` at `offset`, inside the file. On failure what was there
    // is put back and false returned.
    bool write_at(uint64_t offset, std::span<const uint8_t> bytes);
    bool write_at(uint64_t offset, Pieces pieces);
    // As write_at(), where the caller knows what the file holds there now
    // (`previous`, as long as `pieces`): that is put back on failure,
    // without reading it first.
    bool write_at(uint64_t offset, Pieces pieces, Pieces previous);
    // Makes `bytes` the file's end from `offset` (at most its size) on: the
    // file grows or shrinks to offset + bytes.size(). On failure (a full
    // disk: what grows the file) the old end is put back and the file cut to
    // its old size, and false returned.
    bool write_end(uint64_t offset, std::span<const uint8_t> bytes);

    // Why the last replace() or write_at() failed: "No space left on device".
    const std::string& error() const { return error_; }
    // The changes asked of the file since it was opened (each replace(),
    // write_at() and write_end() one, refused or not): a store's writes.
    uint64_t changes() const { return changes_; }

private:
    ImageFile(std::string path, std::string target, int fd, bool read_only, uint64_t size);
    bool failed(int error_number);
    bool create(Pieces pieces, uint64_t size, uint64_t room);
    enum class Renamed { done, failed, cannot };
    Renamed replace_by_rename(Pieces pieces, uint64_t size, uint64_t room);
    bool replace_in_place(Pieces pieces, uint64_t size);
    int new_file_beside(const std::string& target, mode_t mode, std::string& name);

    std::string path_;    // as the user gave it
    std::string target_;  // the file itself, links resolved: what a rename replaces
    int fd_ = -1;         // -1 while the file is not made yet
    bool read_only_ = false;
    std::string read_only_reason_;
    uint64_t size_ = 0;
    std::string error_;
    std::vector<uint8_t> scratch_;  // what write_at() overwrites, to put back
    uint64_t changes_ = 0;
};

}  // namespace pc
