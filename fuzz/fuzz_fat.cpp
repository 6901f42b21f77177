// libFuzzer target for the FAT driver of the DOS kernel: the input is a disk
// image; the driver mounts it, walks its directories, reads every file,
// writes, truncates and deletes one, sets attributes, makes a label and
// counts the free space. Every disk error is failed, as the user would at
// DOS's prompt. The driver must never ask for a sector outside the volume
// its boot sector describes, nor loop, nor crash.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "platform/dos/fat.hpp"
#include "platform/dos/fat_volume.hpp"

namespace {

using namespace pc;

// Traps on a transfer outside the volume of the boot sector given.
class BoundedDevice : public MemoryDevice {
public:
    BoundedDevice(std::vector<uint8_t> bytes, uint32_t sectors) : MemoryDevice(std::move(bytes)), sectors_(sectors) {}
    DiskStatus read(uint32_t sector, std::span<uint8_t, 512> out) override {
        if (sector >= sectors_) __builtin_trap();
        return MemoryDevice::read(sector, out);
    }
    DiskStatus write(uint32_t sector, std::span<const uint8_t, 512> data) override {
        if (sector >= sectors_ || sector == 0) __builtin_trap();  // the boot sector is DOS's to read only
        return MemoryDevice::write(sector, data);
    }

private:
    uint32_t sectors_;
};

void walk(FatVolume& volume, DosComponents& path, int depth, int& budget) {
    auto entries = volume.list_directory(path);
    if (!entries) return;
    for (const DirectoryEntry& e : *entries) {
        if (--budget < 0) return;
        if (e.name == "." || e.name == ".." || e.name.empty()) continue;
        path.push_back(e.name);
        if ((e.attributes & file_attribute::directory) && depth < 4) {
            walk(volume, path, depth + 1, budget);
        } else if (auto file = volume.open_file(path, FileAccess::read)) {
            uint8_t buffer[4096];
            for (int i = 0; i < 16; ++i) {
                auto got = (*file)->read(buffer, sizeof buffer);
                if (!got || *got < sizeof buffer) break;
            }
            volume.get_attributes(path);
        }
        path.pop_back();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 512 || size > (4u << 20)) return 0;
    std::vector<uint8_t> bytes(data, data + size);
    bytes.resize((size + 511) / 512 * 512);
    const auto layout = fat::parse_boot_sector(std::span<const uint8_t, 512>(bytes.data(), 512));
    if (!layout) return 0;
    FatVolume volume(std::make_unique<BoundedDevice>(std::move(bytes), layout->total_sectors),
                     [](const DiskFault&) { return FaultAction::fail; }, [] { return DosTimestamp{}; });

    DosComponents path;
    int budget = 256;
    walk(volume, path, 0, budget);
    volume.free_space();
    volume.label();

    // A file written across clusters, cut, written again and deleted, in
    // the root and in the first subdirectory there is.
    std::vector<DosComponents> places = {{}};
    if (auto root = volume.list_directory({}))
        for (const DirectoryEntry& e : *root)
            if ((e.attributes & file_attribute::directory) && e.name != "." && e.name != "..") {
                places.push_back({e.name});
                break;
            }
    static uint8_t block[6000];
    for (size_t i = 0; i < sizeof block; ++i) block[i] = uint8_t(i);
    for (DosComponents where : places) {
        where.push_back("FUZZ.BIN");
        if (auto file = volume.create_file(where, 0)) {
            (*file)->write(block, sizeof block);
            (*file)->write(block, 0);
            (*file)->write(block, 700);
        }
        volume.set_attributes(where, file_attribute::hidden | file_attribute::read_only);
        volume.set_attributes(where, 0);
        volume.delete_file(where);
    }
    if (auto label = volume.create_file({"FUZZLABE.L"}, file_attribute::volume_label)) (*label)->write(block, 1);
    walk(volume, path, 0, budget = 256);
    return 0;
}
