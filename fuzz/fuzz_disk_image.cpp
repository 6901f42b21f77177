// libFuzzer target for disk images as drives C: to Z:: the input is an image
// file, unpartitioned or with an MBR. Opening it finds its FAT volume or
// refuses it with a message, never crashes; the volume found lies within the
// file, on a sector boundary. DOS then lists the root, counts the free space,
// writes, reads and deletes a file there; every byte of the file outside
// the volume (the MBR, other partitions, what lies behind) stays as it was.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/dos/disk_image.hpp"
#include "platform/dos/fat_volume.hpp"
#include "platform/base/errors.hpp"

namespace {

namespace fs = std::filesystem;

const fs::path& image_file() {
    static const fs::path file = [] {
        const char* base = fs::is_directory("/dev/shm") ? "/dev/shm" : "/tmp";
        std::string name = std::string(base) + "/vellidor-fuzz-disk-XXXXXX";
        const int fd = ::mkstemp(name.data());
        if (fd < 0) std::abort();
        ::close(fd);
        return fs::path(name);
    }();
    // Removed when the process ends: registered once the name is made, so
    // that it runs while the name is still there.
    static const bool removed_at_exit = std::atexit([] { fs::remove(image_file()); }) == 0;
    (void)removed_at_exit;
    return file;
}

std::string read_all(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace pc;
    if (size > (1u << 20)) return 0;
    const std::string input(reinterpret_cast<const char*>(data), size);
    std::ofstream(image_file(), std::ios::binary | std::ios::trunc) << input;

    uint64_t first = 0, bytes = 0;
    try {
        std::unique_ptr<ImageDevice> device = ImageDevice::open(image_file().string());
        first = device->first_byte();
        bytes = uint64_t(device->sector_count()) * 512;
        if (first % 512 != 0 || first + bytes > size / 512 * 512 || bytes == 0) __builtin_trap();

        FatVolume volume(std::move(device), [](const DiskFault&) { return FaultAction::fail; },
                         [] { return DosTimestamp{}; });
        (void)volume.list_directory({});
        (void)volume.free_space();
        (void)volume.label();
        static uint8_t block[3000];
        if (auto file = volume.create_file({"FUZZ.BIN"}, 0)) (void)(*file)->write(block, sizeof block);
        if (auto file = volume.open_file({"FUZZ.BIN"}, FileAccess::read)) (void)(*file)->read(block, sizeof block);
        (void)volume.delete_file({"FUZZ.BIN"});
    } catch (const ConfigError& e) {
        return 0;  // no FAT volume: refused with a message
    }

    const std::string after = read_all(image_file());
    if (after.size() != size || after.compare(0, first, input, 0, first) != 0 ||
        after.compare(first + bytes, std::string::npos, input, first + bytes) != 0)
        __builtin_trap();
    return 0;
}
