/*
 * Builds a complete PNG in memory, then writes it to the file in one call. The file is opened only
 * after the picture has been deflated, so running out of memory there leaves an existing file as
 * it was.
 */
#include "frontend/png.hpp"

#include <zlib.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

namespace frontend {

namespace {

// PNG numbers have the high byte first: 640 becomes 00 00 02 80.
void put32(std::vector<uint8_t>& out, uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(uint8_t(value >> shift));
}

// A chunk: its length, type and data, and the CRC of type and data.
void put_chunk(std::vector<uint8_t>& out, const char (&type)[5], const uint8_t* data, size_t size) {
    put32(out, uint32_t(size));
    // The CRC starts at the type, so the place after the length is noted.
    const size_t from = out.size();
    out.insert(out.end(), type, type + 4);
    if (size) out.insert(out.end(), data, data + size);
    put32(out, uint32_t(::crc32(0, out.data() + from, uInt(out.size() - from))));
}

}  // namespace

std::string write_png(const std::string& path, const pc::RgbImage& image) {
    // Each row: filter type 0 (none), then its pixels.
    const size_t row = size_t(image.width) * 3;
    std::vector<uint8_t> rows;
    rows.reserve((row + 1) * size_t(image.height));
    // Expects rgb to hold width * height * 3 bytes, row after row without padding.
    for (int y = 0; y < image.height; ++y) {
        rows.push_back(0);
        rows.insert(rows.end(), image.rgb.begin() + std::ptrdiff_t(size_t(y) * row),
                    image.rgb.begin() + std::ptrdiff_t(size_t(y + 1) * row));
    }
    // This is the worst case; compress2 puts the real size in its place, and only that many bytes
    // go into IDAT.
    uLongf deflated_size = ::compressBound(uLong(rows.size()));
    std::vector<uint8_t> deflated(deflated_size);
    if (::compress2(deflated.data(), &deflated_size, rows.data(), uLong(rows.size()), Z_DEFAULT_COMPRESSION) != Z_OK)
        return "out of memory writing " + path;

    std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::vector<uint8_t> header;
    put32(header, uint32_t(image.width));
    put32(header, uint32_t(image.height));
    header.insert(header.end(), {8, 2, 0, 0, 0});  // 8 bits, RGB, deflate, no interlace
    put_chunk(png, "IHDR", header.data(), header.size());
    put_chunk(png, "IDAT", deflated.data(), deflated_size);
    put_chunk(png, "IEND", nullptr, 0);

    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "wb"), std::fclose);
    if (!file) return "cannot write " + path + ": " + std::strerror(errno);
    // Flushing here shows a full disk while it can still be reported, as the result of fclose is
    // dropped.
    if (std::fwrite(png.data(), 1, png.size(), file.get()) != png.size() || std::fflush(file.get()) != 0)
        return "cannot write " + path + ": " + std::strerror(errno);
    return {};
}

}  // namespace frontend
