// A FAT12 or FAT16 volume as DOS keeps files on it: subdirectories, 8.3
// names, attributes, the volume label, files by cluster chain. It reads and
// writes through a SectorDevice only, and remembers nothing across a change
// of the medium: when the device's generation moves (another diskette, a
// format or a write from outside DOS) the layout and every cached sector are
// dropped and read again, and files opened before fail with "invalid disk
// change" (22h).
//
// Damaged volumes give DOS's errors, never a hang or a transfer outside the
// volume: a chain ends at its first cluster outside 2 .. last, at a bad or
// free entry, or where it comes back on itself; a file reads no further than
// its chain reaches; a directory whose cluster lies outside the volume is not
// found.
#pragma once
#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/dos/fat.hpp"
#include "platform/dos/sector_device.hpp"
#include "platform/dos/volume.hpp"

namespace pc {

class FatVolume : public Volume {
public:
    // `on_fault` answers failed transfers (none: every one fails); `now`
    // stamps files created and written.
    FatVolume(std::unique_ptr<SectorDevice> device, FaultHandler on_fault, std::function<DosTimestamp()> now);

    DosError find_directory(const DosComponents& components) override;
    Result<std::vector<DirectoryEntry>> list_directory(const DosComponents& directory,
                                                       const std::string& pattern = every_name) override;
    Result<std::unique_ptr<OpenFile>> open_file(const DosComponents& path, FileAccess access) override;
    Result<std::unique_ptr<OpenFile>> create_file(const DosComponents& path, uint8_t attributes) override;
    DosError delete_file(const DosComponents& path) override;
    Result<uint8_t> get_attributes(const DosComponents& path) override;
    DosError set_attributes(const DosComponents& path, uint8_t attributes) override;
    Result<VolumeSpace> free_space() override;
    uint64_t generation() const override { return device_->generation(); }

    // The 11 bytes of the volume label in the root directory; "" without one.
    Result<std::string> label();
    // The layout of the volume as mounted now.
    Result<fat::Layout> layout();
    SectorDevice& device() { return *device_; }

private:
    friend class FatFile;

    // Where a directory entry lies.
    struct Slot {
        uint32_t sector = 0;
        uint16_t offset = 0;
    };
    struct Found {
        Slot slot;
        std::array<uint8_t, fat::entry::bytes> bytes{};
        uint8_t attributes() const { return bytes[fat::entry::attributes]; }
        uint32_t cluster() const { return fat::load16(bytes, fat::entry::cluster); }
        uint32_t size() const { return fat::load32(bytes, fat::entry::size); }
    };
    struct CachedSector {
        explicit CachedSector(uint8_t* room) : data(room, fat::sector_bytes) {}
        bool valid = false;
        bool dirty = false;  // changed, its write held back to the end of the file write (see Deferred)
        DiskArea area = DiskArea::data;
        uint32_t sector = 0;
        uint64_t used = 0;
        std::span<uint8_t, fat::sector_bytes> data;  // in cache_room_
    };
    static constexpr size_t cache_sectors = 64;

    DosError begin();  // every operation starts here: mounts, or sees a change
    DosError mount();
    void unmount();
    DosError transfer(uint32_t sector, std::span<uint8_t, 512> data, bool writing, DiskArea area);
    // Data sectors from `first` on, whole, in one request to the device
    // (which splits it at the end of a track); `written` receives the
    // sectors that got onto the disk, also when it fails.
    DosError write_run(uint32_t first, std::span<const uint8_t> data, uint32_t& written);
    // A transfer failed with `status`: what DOS does about it (INT 24h, or
    // the change line). none: try again.
    DosError failed(DiskStatus status, bool writing, DiskArea area);
    Result<CachedSector*> sector(uint32_t sector, DiskArea area, bool fill = true);
    DosError store(CachedSector& cached, DiskArea area);
    DosError write_out(CachedSector& cached);
    // While one is held, the FAT and directory sectors a write changes are
    // written once each, at its end (flush_deferred): the data first, as it
    // goes, its whole sectors one request a track, then the first FAT, the
    // second, the directory entry, each sector a call. A file write of 20
    // sectors so reaches the disk in some 5 writes, not 100 (a sector at a
    // time, a FAT sector for each cluster taken and linked, in both copies,
    // and the entry again each call).
    class Deferred {
    public:
        explicit Deferred(FatVolume& volume) : volume_(volume) { volume_.deferring_ = true; }
        ~Deferred() { volume_.deferring_ = false; }
        Deferred(const Deferred&) = delete;
        Deferred& operator=(const Deferred&) = delete;

    private:
        FatVolume& volume_;
    };
    DosError flush_deferred();

    Result<uint16_t> fat_entry(uint32_t cluster);
    DosError set_fat_entry(uint32_t cluster, uint16_t value);
    bool valid_cluster(uint32_t cluster) const { return cluster >= 2 && cluster <= layout_.last_cluster(); }
    // The clusters of the chain from `first`, as far as it is sound.
    Result<std::vector<uint32_t>> chain(uint32_t first);
    DosError free_chain(const std::vector<uint32_t>& clusters);
    Result<uint32_t> allocate(uint32_t after);  // a free cluster, marked end of chain

    // Visits the slots of directory `cluster` (0: the root) in order until
    // `visit(slot, entry bytes)` returns true. `last_cluster` receives the
    // last cluster of a subdirectory's chain.
    DosError walk(uint32_t cluster, const std::function<bool(Slot, const uint8_t*)>& visit,
                  uint32_t* last_cluster = nullptr);
    Result<uint32_t> directory_cluster(const DosComponents& components);
    // The file or directory entry of `name` (an 8.3 name) in a directory.
    Result<Found> find_entry(uint32_t directory, const std::string& name);
    Result<Found> find_path(const DosComponents& path);
    Result<Slot> free_slot(uint32_t directory);
    DosError write_entry(Slot slot, const std::array<uint8_t, fat::entry::bytes>& bytes);
    Result<Found> find_label();
    template <class Wanted>
    Result<Found> find_first_entry(uint32_t directory, Wanted wanted);
    Result<std::unique_ptr<OpenFile>> create_label(const std::string& name);
    std::array<uint8_t, fat::entry::bytes> new_entry(const std::string& name, uint8_t attributes) const;

    std::unique_ptr<SectorDevice> device_;
    FaultHandler on_fault_;
    std::function<DosTimestamp()> now_;
    bool mounted_ = false;
    uint64_t seen_generation_ = 0;  // the device's generation our view belongs to
    uint64_t epoch_ = 0;            // grows with every unmount
    fat::Layout layout_{};
    std::array<uint8_t, fat::sector_bytes> boot_{};  // the boot sector mounted
    // The cache's sectors side by side, left unwritten until used (the host
    // then makes only the pages a volume's work reaches).
    std::unique_ptr<uint8_t[]> cache_room_;
    std::vector<CachedSector> cache_;
    uint64_t uses_ = 0;
    bool deferring_ = false;
};

}  // namespace pc
