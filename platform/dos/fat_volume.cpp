#include "platform/dos/fat_volume.hpp"

#include <algorithm>

#include "platform/dos/dos_names.hpp"

namespace pc {

using namespace fat;
namespace attr = file_attribute;

namespace {

// All six low bits must match: a long-name entry also carries the volume-label bit, so testing
// single bits would take it for a label. The two high bits are ignored.
bool is_long_name(uint8_t attributes) { return (attributes & 0x3F) == entry::long_name; }

// The 11 name bytes of an entry as a program names it: the stand-in 05h of a
// leading E5h is E5h again.
std::string fcb_of_entry(const uint8_t* e) {
    // The entry is not zero-terminated, so the length is given; the padding stays in the result.
    std::string name(reinterpret_cast<const char*>(e), 11);
    if (uint8_t(name[0]) == entry::e5_stand_in) name[0] = char(entry::deleted);
    return name;
}

}  // namespace

// A file of a FAT volume, open. It knows the clusters of its chain as far as
// they are sound, so that no read goes past them however large the
// directory entry says the file is.
class FatFile : public OpenFile {
public:
    // DOS checks each transfer against the handle's access; the file does not.
    static Result<std::unique_ptr<OpenFile>> open(FatVolume& volume, const FatVolume::Found& found) {
        // An empty file has first cluster 0, which is no valid cluster, so its chain comes back
        // empty and the first write allocates one.
        auto clusters = volume.chain(found.cluster());
        if (!clusters) return clusters.error();
        return std::unique_ptr<OpenFile>(new FatFile(volume, found, std::move(*clusters)));
    }

    Result<uint16_t> read(uint8_t* buffer, uint16_t count) override {
        // This comes before any use of the chain, since the medium may have changed since the last
        // call and the cluster numbers would then belong to another diskette.
        if (DosError e = check(); e != DosError::none) return e;
        // The smaller of recorded size and chain length wins. With a size of 5000 and two clusters
        // of 2048 bytes the limit is 4096, so a read of 512 at position 4000 gives 96 bytes. The
        // product is taken in 64 bits so that it cannot wrap.
        const uint64_t limit = std::min<uint64_t>(size_, uint64_t(chain_.size()) * volume_.layout_.cluster_bytes());
        const uint32_t n = position_ >= limit ? 0 : uint32_t(std::min<uint64_t>(count, limit - position_));
        for (uint32_t done = 0; done < n;) {
            auto [sector, offset] = place();
            // A piece never crosses a sector boundary, so each round needs one cached sector. At
            // offset 500 with 100 bytes left, the pieces are 12 and 88.
            const uint32_t piece = std::min<uint32_t>(uint32_t(sector_bytes) - offset, n - done);
            auto cached = volume_.sector(sector, DiskArea::data);
            if (!cached) return cached.error();
            std::copy_n((*cached)->data.begin() + offset, piece, buffer + done);
            done += piece;
            position_ += piece;
        }
        return uint16_t(n);
    }

    Result<uint16_t> write(const uint8_t* data, uint16_t count) override {
        if (DosError e = check(); e != DosError::none) return e;
        const FatVolume::Deferred deferred(volume_);
        if (count == 0) {
            const Result<uint16_t> cut = truncate();
            if (DosError e = volume_.flush_deferred(); e != DosError::none && cut) return e;
            return cut;
        }
        const uint32_t cluster_bytes = volume_.layout_.cluster_bytes();
        uint32_t done = 0;
        DosError failure = DosError::none;
        // Whole sectors that lie one after another go to the disk together,
        // as DOS's driver takes them: a run ends at a sector not next to the
        // one before and at a partial one. The file position and the count
        // go on over a run as it grows, and back to what it wrote if it
        // fails.
        struct {
            uint32_t first = 0, sectors = 0, done = 0;  // `done` as the run began
        } run;
        auto write_run = [&]() -> DosError {
            if (run.sectors == 0) return DosError::none;
            uint32_t written = 0;
            const DosError e = volume_.write_run(
                run.first, {data + run.done, size_t(run.sectors) * sector_bytes}, written);
            const uint32_t lost = (run.sectors - written) * uint32_t(sector_bytes);
            done -= lost;
            position_ -= lost;
            run.sectors = 0;
            return e;
        };
        while (done < count) {
            // A file cannot outgrow what a DOS size holds.
            if (position_ > UINT32_MAX - sector_bytes) break;
            const uint32_t index = position_ / cluster_bytes;
            if (index >= chain_.size()) {
                auto cluster = volume_.allocate(chain_.empty() ? 0 : chain_.back());
                if (!cluster) {
                    failure = cluster.error();
                    break;
                }
                if (!chain_.empty()) {
                    if (DosError e = volume_.set_fat_entry(chain_.back(), uint16_t(*cluster)); e != DosError::none) {
                        (void)volume_.set_fat_entry(*cluster, 0);  // not in the chain: free again
                        failure = e;
                        break;
                    }
                }
                chain_.push_back(*cluster);
            }
            auto [sector, offset] = place();
            const uint32_t piece = std::min<uint32_t>(uint32_t(sector_bytes) - offset, count - done);
            const bool whole = piece == sector_bytes;
            if (run.sectors > 0 && (!whole || sector != run.first + run.sectors))
                if (failure = write_run(); failure != DosError::none) break;
            if (whole) {
                if (run.sectors == 0) run.first = sector, run.done = done;
                ++run.sectors;
            } else {
                auto cached = volume_.sector(sector, DiskArea::data);
                if (!cached) {
                    failure = cached.error();
                    break;
                }
                std::copy_n(data + done, piece, (*cached)->data.begin() + offset);
                if (DosError e = volume_.store(**cached, DiskArea::data); e != DosError::none) {
                    failure = e;
                    break;
                }
            }
            done += piece;
            position_ += piece;
        }
        if (DosError e = write_run(); e != DosError::none && failure == DosError::none) failure = e;
        // Another diskette went in while DOS asked: this file's FAT and entry
        // are not on it, and nothing of the write goes there.
        if (volume_.epoch_ != epoch_) return failure == DosError::none ? DosError::invalid_disk_change : failure;
        size_ = std::max(size_, position_);
        // A failed transfer can leave a cluster allocated that the size
        // does not reach (taken, but its sector could not be written): it
        // goes back to the free space, so that the chain matches the size.
        if (failure != DosError::none) release_past(size_);
        if (DosError e = save(); e != DosError::none && failure == DosError::none) failure = e;
        if (DosError e = volume_.flush_deferred(); e != DosError::none && failure == DosError::none) failure = e;
        // As on a host drive: a full disk is a short count, and an error
        // when nothing at all got onto it.
        if (done > 0) return uint16_t(done);
        return failure == DosError::none ? DosError::disk_full : failure;
    }

private:
    FatFile(FatVolume& volume, const FatVolume::Found& found, std::vector<uint32_t> chain)
        : volume_(volume), slot_(found.slot), entry_(found.bytes), chain_(std::move(chain)),
          size_(found.size()), epoch_(volume.epoch_) {}

    DosError check() {
        // begin() may remount and raise the epoch, so the comparison must come after it. A medium
        // whose boot sector is unchanged keeps the epoch, and the handle goes on working.
        if (DosError e = volume_.begin(); e != DosError::none) return e;
        return volume_.epoch_ == epoch_ ? DosError::none : DosError::invalid_disk_change;
    }

    // The sector and the offset in it of the file position (within the chain).
    std::pair<uint32_t, uint32_t> place() const {
        const Layout& l = volume_.layout_;
        // With clusters of 2048 bytes, position 5000 lies in chain element 2, 904 bytes in: one
        // sector further on, at offset 392. The caller must make sure that the chain reaches the
        // position.
        const uint32_t within = position_ % l.cluster_bytes();
        return {l.first_sector_of(chain_[position_ / l.cluster_bytes()]) + within / uint32_t(sector_bytes),
                within % uint32_t(sector_bytes)};
    }

    // The clusters past the first `bytes` of the file are freed, and the
    // chain ends with the last one kept.
    DosError release_past(uint32_t bytes) {
        const uint32_t cluster_bytes = volume_.layout_.cluster_bytes();
        // Rounds up to whole clusters: with 1024-byte clusters, 1025 bytes keep two and 0 bytes
        // keep none. The sum is made in 64 bits because a size near 4 GB would overflow 32.
        const size_t keep = std::min<size_t>(chain_.size(), (uint64_t(bytes) + cluster_bytes - 1) / cluster_bytes);
        if (keep == chain_.size()) return DosError::none;
        // The last kept cluster is ended before the rest is freed, so a failure in between cannot
        // leave the file's chain running into free clusters. With nothing kept, the first cluster
        // in the entry becomes 0 when save() runs.
        if (keep > 0) {
            const uint16_t end = end_of_chain(volume_.layout_.type);
            if (DosError e = volume_.set_fat_entry(chain_[keep - 1], end); e != DosError::none) return e;
        }
        const std::vector<uint32_t> freed(chain_.begin() + std::ptrdiff_t(keep), chain_.end());
        chain_.resize(keep);
        return volume_.free_chain(freed);
    }

    // A write of nothing: the file ends at the file position.
    Result<uint16_t> truncate() {
        // The chain is cut first; if that fails, size and directory entry are left as they were.
        if (DosError e = release_past(position_); e != DosError::none) return e;
        size_ = position_;
        if (DosError e = save(); e != DosError::none) return e;
        return uint16_t(0);
    }

    // The directory entry, brought up to date: first cluster, size, the time
    // of the write and the archive bit.
    DosError save() {
        // An empty chain is recorded as cluster 0, the form open() reads back as an empty file.
        // The fields not set here return to the disk as they were when the file was opened.
        store16(entry_, entry::cluster, uint16_t(chain_.empty() ? 0 : chain_.front()));
        store32(entry_, entry::size, size_);
        const DosTimestamp now = volume_.now_();
        store16(entry_, entry::time, now.time);
        store16(entry_, entry::date, now.date);
        entry_[entry::attributes] |= attr::archive;
        return volume_.write_entry(slot_, entry_);
    }

    // Held by reference, so the volume must outlive its open files.
    FatVolume& volume_;
    FatVolume::Slot slot_;
    std::array<uint8_t, entry::bytes> entry_;
    // Element i holds the bytes from i times the cluster size on. It must change together with the
    // links in the FAT, since it is not read again after opening.
    std::vector<uint32_t> chain_;
    uint32_t size_;
    uint32_t position_ = 0;
    // The volume's epoch at opening; a different one there means that slot, chain and entry no
    // longer apply.
    uint64_t epoch_;
};

namespace {
// The handle of a volume label (AH=3Ch with attribute 08h): nothing to read
// or write.
class LabelFile : public OpenFile {
public:
    Result<uint16_t> read(uint8_t*, uint16_t) override { return uint16_t(0); }
    Result<uint16_t> write(const uint8_t*, uint16_t) override { return DosError::access_denied; }
};
}  // namespace

FatVolume::FatVolume(std::unique_ptr<SectorDevice> device, FaultHandler on_fault, std::function<DosTimestamp()> now)
    : device_(std::move(device)),
      on_fault_(std::move(on_fault)),
      now_(std::move(now)),
      cache_room_(std::make_unique_for_overwrite<uint8_t[]>(cache_sectors * sector_bytes)) {
    // Without a clock, files get a default-constructed timestamp, so now_ can be called without a
    // test.
    if (!now_) now_ = [] { return DosTimestamp{}; };
    // The vector gets its full number of elements here and does not grow later, so the pointers
    // sector() hands out stay in place.
    cache_.reserve(cache_sectors);
    for (size_t i = 0; i < cache_sectors; ++i) cache_.emplace_back(cache_room_.get() + i * sector_bytes);
}

// --- the medium ---

DosError FatVolume::begin() {
    // The usual case: nothing has happened at the drive since the last look, so layout and cache
    // still hold.
    if (mounted_ && device_->generation() == seen_generation_) return DosError::none;
    if (mounted_) {
        // The medium may have changed. The same boot sector is taken for the
        // same diskette, as DOS takes the same volume serial number: what
        // was read may have been written since, so nothing cached is kept,
        // but open files stay open.
        for (CachedSector& c : cache_) c.valid = false;
        std::array<uint8_t, sector_bytes> boot{};
        // Read straight from the device, without the fault handler: a failure here just leads to a
        // fresh mount, which asks the user if its own read fails. The local buffer keeps boot_
        // intact for the comparison.
        DiskStatus read = device_->read(0, boot);
        if (read == DiskStatus::media_changed) read = device_->read(0, boot);  // the change line, once
        if (read == DiskStatus::ok && boot == boot_) {
            seen_generation_ = device_->generation();
            return DosError::none;
        }
        // Another diskette, or one that cannot be read: raising the epoch makes handles opened
        // before fail their check.
        unmount();
    }
    return mount();
}

DosError FatVolume::mount() {
    for (;;) {
        seen_generation_ = device_->generation();
        // mounted_ is false here, so transfer() retries without comparing boot sectors; boot_ is
        // the very buffer being filled.
        if (DosError e = transfer(0, boot_, false, DiskArea::system); e != DosError::none) return e;
        if (auto layout = parse_boot_sector(boot_)) {
            layout_ = *layout;
            break;
        }
        // No BPB that DOS can use: its "General failure" for the drive.
        if (!on_fault_ || on_fault_({DiskStatus::bad_command, false, DiskArea::system}) == FaultAction::fail)
            return DosError::fail_on_int24;
    }
    device_->set_geometry(layout_.sectors_per_track, layout_.heads);
    // Taken again after the geometry is set, so that a generation moved by that call is not seen
    // as a new medium by the next begin().
    seen_generation_ = device_->generation();
    mounted_ = true;
    return DosError::none;
}

void FatVolume::unmount() {
    if (mounted_) ++epoch_;
    mounted_ = false;
    for (CachedSector& c : cache_) c.valid = c.dirty = false;  // what was held back belongs to the medium gone
}

DosError FatVolume::transfer(uint32_t n, std::span<uint8_t, 512> data, bool writing, DiskArea area) {
    for (;;) {
        const DiskStatus s = writing ? device_->write(n, data) : device_->read(n, data);
        if (s == DiskStatus::ok) {
            if (writing) seen_generation_ = device_->generation();
            return DosError::none;
        }
        if (DosError e = failed(s, writing, area); e != DosError::none) return e;
    }
}

DosError FatVolume::write_run(uint32_t first, std::span<const uint8_t> data, uint32_t& written) {
    const uint32_t count = uint32_t(data.size() / sector_bytes);
    // A copy of these sectors in the cache is not what the disk holds any more.
    for (CachedSector& c : cache_)
        if (c.valid && c.sector - first < count) c.valid = c.dirty = false;
    written = 0;
    for (;;) {
        const SectorsDone w = device_->write_run(first + written, data.subspan(size_t(written) * sector_bytes));
        written += uint32_t(w.sectors);
        if (w.sectors > 0) seen_generation_ = device_->generation();
        if (w.status == DiskStatus::ok) return DosError::none;
        // A retry asks again from the sector that failed.
        if (DosError e = failed(w.status, true, DiskArea::data); e != DosError::none) return e;
    }
}

DosError FatVolume::failed(DiskStatus s, bool writing, DiskArea area) {
    // The drive's change line (06h): the call did nothing, and DOS asks
    // again, as it does, without asking the user.
    const bool change_line = s == DiskStatus::media_changed;
    const uint64_t before = device_->generation();
    if (!change_line && (!on_fault_ || on_fault_({s, writing, area}) == FaultAction::fail))
        return DosError::fail_on_int24;
    if (mounted_ && (change_line || device_->generation() != before)) {
        // Something was done at the drive while DOS asked: the retry goes
        // on only with the same diskette in it.
        std::array<uint8_t, sector_bytes> boot{};
        if (device_->read(0, boot) != DiskStatus::ok || boot != boot_) {
            unmount();
            return DosError::invalid_disk_change;
        }
        seen_generation_ = device_->generation();
    }
    return DosError::none;
}

Result<FatVolume::CachedSector*> FatVolume::sector(uint32_t n, DiskArea area, bool fill) {
    CachedSector* victim = nullptr;
    for (CachedSector& c : cache_) {
        if (c.valid && c.sector == n) {
            c.used = ++uses_;
            return &c;
        }
        if (!victim || (victim->valid && (!c.valid || c.used < victim->used))) victim = &c;
    }
    if (victim->valid && victim->dirty)
        if (DosError e = write_out(*victim); e != DosError::none) return e;
    victim->valid = false;
    if (fill) {
        if (DosError e = transfer(n, victim->data, false, area); e != DosError::none) return e;
    } else {
        std::fill(victim->data.begin(), victim->data.end(), uint8_t(0));
    }
    victim->valid = true;
    victim->sector = n;
    victim->used = ++uses_;
    return victim;
}

DosError FatVolume::store(CachedSector& cached, DiskArea area) {
    cached.area = area;
    if (deferring_ && area != DiskArea::data) {
        cached.dirty = true;
        return DosError::none;
    }
    return write_out(cached);
}

DosError FatVolume::write_out(CachedSector& cached) {
    cached.dirty = false;
    const DosError e = transfer(cached.sector, cached.data, true, cached.area);
    if (e != DosError::none) cached.valid = false;  // what the disk holds is not known
    return e;
}

DosError FatVolume::flush_deferred() {
    std::vector<CachedSector*> held;
    for (CachedSector& c : cache_)
        if (c.valid && c.dirty) held.push_back(&c);
    // The FAT before the directory entry that points into it; each in the
    // order of its sectors (the first FAT before the second).
    std::sort(held.begin(), held.end(), [](const CachedSector* a, const CachedSector* b) {
        return std::pair(a->area != DiskArea::fat, a->sector) < std::pair(b->area != DiskArea::fat, b->sector);
    });
    DosError first = DosError::none;
    for (CachedSector* c : held)
        if (DosError e = write_out(*c); e != DosError::none && first == DosError::none) first = e;
    return first;
}

// --- the FAT ---

Result<uint16_t> FatVolume::fat_entry(uint32_t cluster) {
    // The entry is read from the first copy of the FAT; the other copies are written but not
    // consulted.
    const uint32_t at = fat_offset(layout_.type, cluster);
    const uint32_t first = layout_.reserved_sectors + at / uint32_t(sector_bytes);
    auto low = sector(first, DiskArea::fat);
    if (!low) return low.error();
    uint16_t word = (*low)->data[at % sector_bytes];
    // A FAT12 entry takes one and a half bytes and can straddle two sectors: cluster 341 starts at
    // byte 341 * 3 / 2 = 511, so its second byte is the first of the next sector.
    if (at % sector_bytes == sector_bytes - 1) {
        auto high = sector(first + 1, DiskArea::fat);
        if (!high) return high.error();
        word = uint16_t(word | ((*high)->data[0] << 8));
    } else {
        word = uint16_t(word | ((*low)->data[at % sector_bytes + 1] << 8));
    }
    return entry_from_word(layout_.type, cluster, word);
}

// Every copy of the FAT gets the entry.
DosError FatVolume::set_fat_entry(uint32_t cluster, uint16_t value) {
    const uint32_t at = fat_offset(layout_.type, cluster);
    for (uint32_t copy = 0; copy < layout_.fat_count; ++copy) {
        const uint32_t first = layout_.reserved_sectors + copy * layout_.sectors_per_fat + at / uint32_t(sector_bytes);
        const size_t offset = at % sector_bytes;
        auto low = sector(first, DiskArea::fat);
        if (!low) return low.error();
        // This pointer survives the second sector() call below, since the slot has just become the
        // most recently used of 64 and another is evicted.
        CachedSector* high = *low;
        size_t high_offset = offset + 1;
        if (offset == sector_bytes - 1) {
            auto next = sector(first + 1, DiskArea::fat);
            if (!next) return next.error();
            high = *next;
            high_offset = 0;
        }
        // The old word is needed because in FAT12 it shares four bits with a neighbouring entry,
        // which must go back unchanged.
        const uint16_t word = uint16_t((*low)->data[offset] | (high->data[high_offset] << 8));
        const uint16_t changed = word_with_entry(layout_.type, cluster, word, value);
        (*low)->data[offset] = uint8_t(changed);
        high->data[high_offset] = uint8_t(changed >> 8);
        if (DosError e = store(**low, DiskArea::fat); e != DosError::none) return e;
        // When both bytes lie in one sector, high and low are the same slot and the store above
        // has written both.
        if (high != *low)
            if (DosError e = store(*high, DiskArea::fat); e != DosError::none) return e;
    }
    return DosError::none;
}

Result<std::vector<uint32_t>> FatVolume::chain(uint32_t first) {
    std::vector<uint32_t> clusters;
    // Indexed by cluster number, which starts at 2, hence the two extra places.
    std::vector<bool> seen(size_t(layout_.cluster_count) + 2);
    // A repeated cluster ends the walk: links 5, 6, 7 and back to 6 give 5, 6, 7. A first cluster
    // of 0 gives an empty list, not an error; only a failed FAT read is one.
    for (uint32_t c = first; valid_cluster(c) && !seen[c];) {
        seen[c] = true;
        clusters.push_back(c);
        auto next = fat_entry(c);
        if (!next) return next.error();
        c = *next;  // the end, a bad or free entry, or nonsense: not a valid cluster
    }
    return clusters;
}

DosError FatVolume::free_chain(const std::vector<uint32_t>& clusters) {
    // The list must be collected beforehand, since clearing an entry destroys the link to the
    // next. The first failure stops the work and leaves the remaining clusters marked as taken.
    for (uint32_t c : clusters)
        if (DosError e = set_fat_entry(c, 0); e != DosError::none) return e;
    return DosError::none;
}

Result<uint32_t> FatVolume::allocate(uint32_t after) {
    const uint32_t count = layout_.cluster_count;
    // The index of the cluster after the given one, counted from cluster 2. With 100 clusters,
    // after 5 gives 4 and the search starts at 6; after 101 gives 100, which wraps to cluster 2.
    const uint32_t start = valid_cluster(after) ? after - 2 + 1 : 0;
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t c = 2 + (start + i) % count;
        auto e = fat_entry(c);
        if (!e) return e.error();
        if (*e != 0) continue;
        // Marked at once, so that a further search cannot return it again. Its sectors keep their
        // old contents.
        if (DosError err = set_fat_entry(c, end_of_chain(layout_.type)); err != DosError::none) return err;
        return c;
    }
    return DosError::disk_full;
}

// --- directories ---

DosError FatVolume::walk(uint32_t cluster, const std::function<bool(Slot, const uint8_t*)>& visit,
                         uint32_t* last_cluster) {
    // Each sector is copied before its entries are visited, so that what a
    // visit does to the cache cannot change them under it.
    std::array<uint8_t, sector_bytes> copy{};
    auto visit_sector = [&](uint32_t n, uint32_t entries, bool& stop) -> DosError {
        auto cached = sector(n, DiskArea::directory);
        if (!cached) return cached.error();
        std::copy((*cached)->data.begin(), (*cached)->data.end(), copy.begin());
        // Stop is tested before each entry, so after a visit returns true no further slot is
        // shown.
        for (uint32_t i = 0; i < entries && !stop; ++i)
            stop = visit({n, uint16_t(i * entry::bytes)}, copy.data() + i * entry::bytes);
        return DosError::none;
    };
    bool stop = false;
    constexpr uint32_t per_sector = sector_bytes / entry::bytes;
    if (cluster == 0) {
        for (uint32_t i = 0; i < layout_.root_sectors && !stop; ++i) {
            // The last root sector may be partly used: with 20 root entries and 16 to a sector,
            // the second sector has 4 to visit.
            const uint32_t entries = std::min(per_sector, layout_.root_entries - i * per_sector);
            if (DosError e = visit_sector(layout_.first_root_sector + i, entries, stop); e != DosError::none) return e;
        }
        return DosError::none;
    }
    auto clusters = chain(cluster);
    if (!clusters) return clusters.error();
    // Set before any visit, so the caller has it even if the walk stops early. For the root it is
    // left untouched.
    if (last_cluster) *last_cluster = clusters->empty() ? 0 : clusters->back();
    for (uint32_t c : *clusters)
        for (uint32_t i = 0; i < layout_.sectors_per_cluster && !stop; ++i)
            if (DosError e = visit_sector(layout_.first_sector_of(c) + i, per_sector, stop); e != DosError::none)
                return e;
    return DosError::none;
}

// The first live short-name entry of `directory` that `wanted` accepts.
template <class Wanted>
Result<FatVolume::Found> FatVolume::find_first_entry(uint32_t directory, Wanted wanted) {
    std::optional<Found> found;
    DosError e = walk(directory, [&](Slot slot, const uint8_t* bytes) {
        // An end mark means that no entry after it is in use, so the search stops there without a
        // match.
        if (bytes[0] == entry::end) return true;
        if (bytes[0] == entry::deleted || is_long_name(bytes[entry::attributes]) || !wanted(bytes)) return false;
        found = Found{slot, {}};
        std::copy_n(bytes, entry::bytes, found->bytes.begin());
        return true;
    });
    // A failed read must not pass for a missing entry, because callers create a new one when told
    // that nothing was found.
    if (e != DosError::none) return e;
    if (!found) return DosError::file_not_found;
    return *found;
}

Result<FatVolume::Found> FatVolume::find_entry(uint32_t directory, const std::string& name) {
    const std::string wanted = fcb_name(name);
    return find_first_entry(directory, [&](const uint8_t* bytes) {
        // A volume label may have the same 11 bytes as a file, so it is passed over. Both sides
        // are compared in padded form, in which README.TXT is "README  TXT".
        return !(bytes[entry::attributes] & attr::volume_label) && fcb_of_entry(bytes) == wanted;
    });
}

Result<uint32_t> FatVolume::directory_cluster(const DosComponents& components) {
    // Cluster 0 stands for the root, so an empty list of components gives the root itself.
    uint32_t cluster = 0;
    for (const std::string& name : components) {
        auto found = find_entry(cluster, name);
        if (!found) return found.error() == DosError::file_not_found ? DosError::path_not_found : found.error();
        // The cluster is checked because walk() takes 0 as the root: a damaged entry would
        // otherwise lead there.
        if (!(found->attributes() & attr::directory) || !valid_cluster(found->cluster()))
            return DosError::path_not_found;
        cluster = found->cluster();
    }
    return cluster;
}

Result<FatVolume::Found> FatVolume::find_path(const DosComponents& path) {
    // The root has no directory entry of its own. The test also keeps the end() - 1 below within
    // the path.
    if (path.empty()) return DosError::path_not_found;
    auto directory = directory_cluster(DosComponents(path.begin(), path.end() - 1));
    if (!directory) return directory.error();
    return find_entry(*directory, path.back());
}

Result<FatVolume::Slot> FatVolume::free_slot(uint32_t directory) {
    std::optional<Slot> free;
    uint32_t last = 0;
    DosError e = walk(directory, [&](Slot slot, const uint8_t* bytes) {
        // The first deleted or never used slot will do. It is not reserved, so the caller must
        // write its entry before asking for another.
        if (bytes[0] != entry::deleted && bytes[0] != entry::end) return false;
        free = slot;
        return true;
    }, &last);
    if (e != DosError::none) return e;
    if (free) return *free;
    // A full root cannot grow; a subdirectory gets one more cluster, zeroed.
    if (directory == 0 || last == 0) return DosError::access_denied;
    auto cluster = allocate(last);
    if (!cluster) return cluster.error() == DosError::disk_full ? DosError::access_denied : cluster.error();
    // Until it is linked to the directory, a failure frees it again.
    auto give_back = [&](DosError err) {
        (void)set_fat_entry(*cluster, 0);
        return err;
    };
    // The cluster is zeroed before it is linked, as leftover data would be read as entries; a zero
    // first byte marks the end of the directory.
    for (uint32_t i = 0; i < layout_.sectors_per_cluster; ++i) {
        auto cached = sector(layout_.first_sector_of(*cluster) + i, DiskArea::directory, false);
        if (!cached) return give_back(cached.error());
        if (DosError err = store(**cached, DiskArea::directory); err != DosError::none) return give_back(err);
    }
    // Linking comes last, so the directory grows only once the new cluster is ready. Its first
    // slot is then free.
    if (DosError err = set_fat_entry(last, uint16_t(*cluster)); err != DosError::none) return give_back(err);
    return Slot{layout_.first_sector_of(*cluster), 0};
}

DosError FatVolume::write_entry(Slot slot, const std::array<uint8_t, entry::bytes>& bytes) {
    // The whole sector is loaded because the entries next to this one are written back with it.
    auto cached = sector(slot.sector, DiskArea::directory);
    if (!cached) return cached.error();
    std::copy(bytes.begin(), bytes.end(), (*cached)->data.begin() + slot.offset);
    return store(**cached, DiskArea::directory);
}

std::array<uint8_t, entry::bytes> FatVolume::new_entry(const std::string& name, uint8_t attributes) const {
    // Starting from zeros gives first cluster 0 and size 0, the form of an empty file.
    std::array<uint8_t, entry::bytes> bytes{};
    const std::string fcb = fcb_name(name);
    std::copy(fcb.begin(), fcb.end(), bytes.begin());
    // A leading E5h on the disk would mark the entry as deleted; fcb_of_entry() turns the
    // substitute back.
    if (bytes[0] == entry::deleted) bytes[0] = entry::e5_stand_in;
    bytes[entry::attributes] = attributes;
    const DosTimestamp now = now_();
    store16(bytes, entry::time, now.time);
    store16(bytes, entry::date, now.date);
    return bytes;
}

Result<FatVolume::Found> FatVolume::find_label() {
    return find_first_entry(0, [](const uint8_t* bytes) { return (bytes[entry::attributes] & attr::volume_label) != 0; });
}

// The label goes into the root directory, whatever directory the path
// names; a volume has one label, so a second is refused.
Result<std::unique_ptr<OpenFile>> FatVolume::create_label(const std::string& name) {
    auto existing = find_label();
    if (existing) return DosError::access_denied;
    // Only "not found" clears the way for a new label; a read error is passed on.
    if (existing.error() != DosError::file_not_found) return existing.error();
    auto slot = free_slot(0);
    if (!slot) return slot.error();
    if (DosError e = write_entry(*slot, new_entry(name, attr::volume_label)); e != DosError::none) return e;
    return std::unique_ptr<OpenFile>(new LabelFile);
}

// --- the Volume interface ---

DosError FatVolume::find_directory(const DosComponents& components) {
    if (DosError e = begin(); e != DosError::none) return e;
    auto cluster = directory_cluster(components);
    return cluster ? DosError::none : cluster.error();
}

Result<std::vector<DirectoryEntry>> FatVolume::list_directory(const DosComponents& directory,
                                                              const std::string& pattern) {
    if (DosError e = begin(); e != DosError::none) return e;
    auto cluster = directory_cluster(directory);
    if (!cluster) return cluster.error();
    std::vector<DirectoryEntry> entries;
    // Labels and subdirectories are listed along with files, with their attributes for the caller
    // to tell them apart.
    DosError e = walk(*cluster, [&](Slot, const uint8_t* bytes) {
        if (bytes[0] == entry::end) return true;
        if (bytes[0] == entry::deleted || is_long_name(bytes[entry::attributes])) return false;
        DirectoryEntry d;
        d.name = dos_name_of_fcb(fcb_of_entry(bytes));
        if (!fcb_matches(pattern, fcb_name(d.name))) return false;
        d.attributes = bytes[entry::attributes];
        const std::span<const uint8_t> view(bytes, entry::bytes);
        d.stamp = {load16(view, entry::time), load16(view, entry::date)};
        d.size_bytes = load32(view, entry::size);
        entries.push_back(std::move(d));
        return false;
    });
    if (e != DosError::none) return e;
    return entries;
}

Result<std::unique_ptr<OpenFile>> FatVolume::open_file(const DosComponents& path, FileAccess access) {
    if (DosError e = begin(); e != DosError::none) return e;
    auto found = find_path(path);
    if (!found) return found.error();
    if (found->attributes() & (attr::directory | attr::volume_label)) return DosError::access_denied;
    // A read-only file can still be opened as long as the access does not include writing.
    if (may_write(access) && (found->attributes() & attr::read_only)) return DosError::access_denied;
    return FatFile::open(*this, *found);
}

Result<std::unique_ptr<OpenFile>> FatVolume::create_file(const DosComponents& path, uint8_t attributes) {
    if (DosError e = begin(); e != DosError::none) return e;
    if (path.empty()) return DosError::path_not_found;
    // Every element of the path must be there, also for a label ("A:\A\B"
    // is refused when there is no directory A).
    auto directory = directory_cluster(DosComponents(path.begin(), path.end() - 1));
    if (!directory) return directory.error();
    if (attributes & attr::volume_label) return create_label(path.back());
    if (attributes & attr::directory) return DosError::access_denied;
    // DOS sets the archive bit of every file it creates.
    const uint8_t given = uint8_t((attributes & attr::settable) | attr::archive);
    auto existing = find_entry(*directory, path.back());
    if (existing) {
        if (existing->attributes() & (attr::directory | attr::read_only)) return DosError::access_denied;
        auto clusters = chain(existing->cluster());
        if (!clusters) return clusters.error();
        if (DosError e = free_chain(*clusters); e != DosError::none) return e;
        // The existing slot is reused, but the fresh entry replaces all its bytes, so the old
        // first cluster and size are gone and the file opens empty.
        Found emptied = *existing;
        const std::array<uint8_t, entry::bytes> fresh = new_entry(path.back(), given);
        std::copy_n(fresh.begin(), entry::bytes, emptied.bytes.begin());
        if (DosError e = write_entry(emptied.slot, emptied.bytes); e != DosError::none) return e;
        return FatFile::open(*this, emptied);
    }
    if (existing.error() != DosError::file_not_found) return existing.error();
    auto slot = free_slot(*directory);
    if (!slot) return slot.error();
    Found created{*slot, new_entry(path.back(), given)};
    if (DosError e = write_entry(created.slot, created.bytes); e != DosError::none) return e;
    return FatFile::open(*this, created);
}

DosError FatVolume::delete_file(const DosComponents& path) {
    if (DosError e = begin(); e != DosError::none) return e;
    auto found = find_path(path);
    if (!found) return found.error();
    if (found->attributes() & (attr::directory | attr::read_only)) return DosError::access_denied;
    // The chain is read while the entry is still live, so an unreadable FAT stops the deletion
    // before anything has changed.
    auto clusters = chain(found->cluster());
    if (!clusters) return clusters.error();
    found->bytes[0] = entry::deleted;
    // The entry goes before the clusters: if freeing fails midway, some clusters stay marked as
    // taken, but no live entry points to free ones.
    if (DosError e = write_entry(found->slot, found->bytes); e != DosError::none) return e;
    return free_chain(*clusters);
}

Result<uint8_t> FatVolume::get_attributes(const DosComponents& path) {
    if (DosError e = begin(); e != DosError::none) return e;
    auto found = find_path(path);
    if (!found) return found.error();
    return uint8_t(found->attributes() & 0x3F);
}

DosError FatVolume::set_attributes(const DosComponents& path, uint8_t attributes) {
    if (DosError e = begin(); e != DosError::none) return e;
    if (attributes & ~attr::settable) return DosError::access_denied;
    auto found = find_path(path);
    if (!found) return found.error();
    // The new attributes replace the old ones, except that a directory stays one: a directory with
    // 10h given 02h ends up with 12h.
    found->bytes[entry::attributes] = uint8_t((found->attributes() & attr::directory) | attributes);
    return write_entry(found->slot, found->bytes);
}

Result<VolumeSpace> FatVolume::free_space() {
    if (DosError e = begin(); e != DosError::none) return e;
    uint32_t free = 0;
    // Numbering starts at 2, as the first two FAT entries belong to no cluster. An entry of 0
    // counts as free, the same test allocate() uses.
    for (uint32_t cluster = 2; cluster <= layout_.last_cluster(); ++cluster) {
        auto e = fat_entry(cluster);
        if (!e) return e.error();
        if (*e == 0) ++free;
    }
    return VolumeSpace{layout_.sectors_per_cluster, uint16_t(free), uint16_t(sector_bytes),
                       uint16_t(layout_.cluster_count)};
}

Result<std::string> FatVolume::label() {
    if (DosError e = begin(); e != DosError::none) return e;
    auto found = find_label();
    // A volume without a label is no error and gives an empty string; other failures are passed
    // on.
    if (!found) return found.error() == DosError::file_not_found ? Result<std::string>(std::string()) : found.error();
    return std::string(reinterpret_cast<const char*>(found->bytes.data()), 11);
}

Result<fat::Layout> FatVolume::layout() {
    // Mounts first if need be, so the layout returned belongs to the diskette now in the drive.
    if (DosError e = begin(); e != DosError::none) return e;
    return layout_;
}

}  // namespace pc
