// The FAT driver of the DOS kernel (FatVolume) on FAT12 and FAT16 volumes
// made by mkfs.fat and mtools: files, subdirectories, attributes, labels,
// free space, what mtools and fsck.fat make of its writes, a medium changed
// behind its back, and damaged volumes.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>

#include "platform/bios/floppy.hpp"
#include "platform/dos/fat_volume.hpp"
#include "platform/media/geometry.hpp"
#include "tests/support/test_machine.hpp"

using namespace pc;
using pc::fat::FatType;
using testing_support::Bytes;
using testing_support::read_bytes;
using testing_support::write_bytes;
using testing_support::quoted;
using testing_support::run_command;
using testing_support::TempDir;
namespace fs = std::filesystem;
namespace attr = pc::file_attribute;

namespace {



// The term i * 7 alone repeats every 256 bytes, which would make all sectors alike. i / 251 shifts
// it slowly: with seed 1, byte 0 is 1 and byte 512 is 3584 + 1 + 2, or 3 in eight bits. A sector
// read from the wrong place therefore shows in a comparison.
std::vector<uint8_t> pattern(size_t size, uint8_t seed) {
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i) bytes[i] = uint8_t(i * 7 + seed + i / 251);
    return bytes;
}

// A device that counts every transfer asked beyond the volume's last
// sector, and lists the sectors written.
class WatchedDevice : public MemoryDevice {
public:
    WatchedDevice(std::vector<uint8_t> bytes, uint32_t sectors) : MemoryDevice(std::move(bytes)), sectors_(sectors) {}
    // Only counts the stray request and still hands it to MemoryDevice, so the volume sees the
    // answer it would get without the watching.
    DiskStatus read(uint32_t sector, std::span<uint8_t, 512> out) override {
        if (sector >= sectors_) ++outside;
        return MemoryDevice::read(sector, out);
    }
    DiskStatus write(uint32_t sector, std::span<const uint8_t, 512> data) override {
        if (sector >= sectors_) ++outside;
        // Noted before the write is tried, so the list holds the order of requests, whatever their
        // outcome.
        written.push_back(sector);
        return MemoryDevice::write(sector, data);
    }
    int outside = 0;
    std::vector<uint32_t> written;

private:
    uint32_t sectors_;
};

// DOS packs the time as hour, minute and halved seconds, so 28 stands for 56 seconds, and the date
// as years since 1980, month and day. A fixed stamp lets the tests compare a directory entry
// exactly.
constexpr DosTimestamp STAMP{(12 << 11) | (34 << 5) | 28, ((2024 - 1980) << 9) | (5 << 5) | 17};

// A FAT image file made by mkfs.fat (and mtools), and a FatVolume over its
// bytes in memory whose critical errors are all failed and recorded.
class Disk {
public:
    // file_ is built from dir_, which must therefore be declared before it. The serial number
    // matters to tests that swap diskettes, which give each one its own. EXPECT is used because
    // ASSERT cannot return from a constructor.
    Disk(int kilobytes, const std::string& mkfs_options, const std::string& serial = "12345678")
        : file_(dir_ / "disk.img") {
        auto made = run_command("mkfs.fat -C -i " + serial + " " + mkfs_options + " " + quoted(file_) + " " +
                                std::to_string(kilobytes));
        EXPECT_EQ(made.status, 0) << made.output;
    }
    // Runs an mtools command on the image file ("mcopy -i IMG ...").
    void tool(const std::string& command) {
        std::string line = command;
        // Replaces the first IMG only, and the command must contain one: without it, find() gives
        // npos and replace() throws.
        line.replace(line.find("IMG"), 3, quoted(file_));
        auto run = run_command(line);
        EXPECT_EQ(run.status, 0) << line << "\n" << run.output;
    }
    const fs::path& file() const { return file_; }
    const TempDir& dir() const { return dir_; }

    // Copies the image file into memory and works on the copy. Tools must have finished with the
    // file before this call, and what the volume writes reaches the file only through save().
    // Mounting again replaces the volume, so references to the earlier one and to its device end
    // there.
    FatVolume& mount() {
        std::vector<uint8_t> bytes = read_bytes<Bytes>(file_);
        auto device = std::make_unique<WatchedDevice>(bytes, uint32_t(bytes.size() / 512));
        // The volume takes ownership of the device in the next step. This plain pointer is kept
        // first, so that the tests can still look at its bytes and counters, and it is good only
        // as long as volume_ lives.
        device_ = device.get();
        volume_ = std::make_unique<FatVolume>(
            std::move(device),
            [this](const DiskFault& f) {
                // Each fault is kept for the test to look at, and Fail is answered so that no call
                // waits for a retry.
                faults.push_back(f);
                return FaultAction::fail;
            },
            [] { return STAMP; });
        return *volume_;
    }
    // What the volume wrote goes back to the file, for mtools and fsck.
    void save() { write_bytes(file_, device_->bytes()); }
    std::vector<uint8_t>& bytes() { return device_->bytes(); }
    WatchedDevice& device() { return *device_; }
    std::vector<DiskFault> faults;

private:
    TempDir dir_;
    fs::path file_;
    WatchedDevice* device_ = nullptr;
    std::unique_ptr<FatVolume> volume_;
};

// Reads until a count of zero or one shorter than the block. 1536 bytes in blocks of 700 come as
// 700, 700 and 136, and the 136 ends the loop; a size that is an exact multiple needs one more
// read that gives 0. A failing read is reported and ends the loop too.
std::vector<uint8_t> read_all(OpenFile& file, uint16_t block = 10240) {
    std::vector<uint8_t> out(block);
    std::vector<uint8_t> all;
    for (;;) {
        auto got = file.read(out.data(), block);
        EXPECT_TRUE(got.ok());
        if (!got || *got == 0) break;
        all.insert(all.end(), out.begin(), out.begin() + *got);
        if (*got < block) break;
    }
    return all;
}

// Splits the data because one write takes a 16-bit count. The ASSERTs leave only this function:
// the calling test runs on after a failure, though it is marked failed.
void write_all(OpenFile& file, const std::vector<uint8_t>& data, uint16_t block = 10240) {
    for (size_t at = 0; at < data.size(); at += block) {
        const uint16_t n = uint16_t(std::min<size_t>(block, data.size() - at));
        auto put = file.write(data.data() + at, n);
        ASSERT_TRUE(put.ok());
        ASSERT_EQ(*put, n);
    }
}

std::vector<std::string> names(const std::vector<DirectoryEntry>& entries) {
    std::vector<std::string> out;
    for (const auto& e : entries) out.push_back(e.name);
    return out;
}

// One volume to run the FatVolumes tests on: the size and options for mkfs.fat, and the FAT type
// the driver must then find.
struct Kind {
    const char* name;
    int kilobytes;
    const char* mkfs;
    FatType type;
};
void PrintTo(const Kind& k, std::ostream* out) { *out << k.name; }

class FatVolumes : public ::testing::TestWithParam<Kind> {
protected:
    // GetParam() already works while the fixture is being built, so each test starts with a newly
    // made image of its kind.
    Disk disk{GetParam().kilobytes, GetParam().mkfs};
};

TEST_P(FatVolumes, WhatDosWritesToolsReadAndFsckFindsSound) {
    // Made before mount(), as the volume works on a copy of the file taken at that moment. It also
    // takes the root's first entry, which moves BIG.BIN to the second.
    disk.tool("mmd -i IMG ::/SUB");
    FatVolume& v = disk.mount();
    ASSERT_EQ(v.layout()->type, GetParam().type);

    // More than a 16-bit count can hold, so the file has to grow over several writes.
    const std::vector<uint8_t> big = pattern(100'000, 1);
    auto created = v.create_file({"BIG.BIN"}, 0);
    ASSERT_TRUE(created.ok());
    write_all(**created, big);
    // Lets go of the open file, so that what is read below comes through a file opened anew.
    created->reset();
    // More entries than a cluster of the subdirectory holds: it grows.
    for (int i = 0; i < 40; ++i) {
        // f ends with each turn of the loop, so the files are closed one by one. With . and ..
        // there are 42 entries of 32 bytes, 1344 in all, which is beyond one cluster of either 512
        // or 1024 bytes.
        auto f = v.create_file({"SUB", "F" + std::to_string(i) + ".TXT"}, 0);
        ASSERT_TRUE(f.ok()) << i;
        const std::string text = "file " + std::to_string(i);
        ASSERT_EQ(*(*f)->write(reinterpret_cast<const uint8_t*>(text.data()), uint16_t(text.size())), text.size());
    }

    auto opened = v.open_file({"BIG.BIN"}, FileAccess::read);
    ASSERT_TRUE(opened.ok());
    EXPECT_EQ(read_all(**opened, 4096), big);
    auto listed = v.list_directory({"SUB"});
    ASSERT_TRUE(listed.ok());
    EXPECT_EQ(listed->size(), 2u + 40u) << "., .. and the files";
    EXPECT_EQ(names(*listed)[0], ".");
    // Entries are listed in the order they lie on disk: two for . and .., then F0 to F39, which
    // puts F39 at index 41.
    EXPECT_EQ(names(*listed)[41], "F39.TXT");
    auto root = v.list_directory({});
    ASSERT_TRUE(root.ok());
    const DirectoryEntry& entry = (*root)[1];
    EXPECT_EQ(entry.name, "BIG.BIN");
    EXPECT_EQ(entry.size_bytes, 100'000u);
    EXPECT_EQ(entry.attributes, attr::archive) << "DOS flags what it creates";
    EXPECT_EQ(entry.stamp, STAMP);

    // The checks up to here asked the driver about its own work. From here on mtools and fsck.fat
    // judge the same bytes, so an error made alike in reading and writing cannot hide.
    disk.save();
    EXPECT_EQ(run_command("mtype -i " + quoted(disk.file()) + " ::/BIG.BIN > " + quoted(disk.dir() / "out")).status, 0);
    EXPECT_EQ(read_bytes<Bytes>(disk.dir() / "out"), big);
    EXPECT_EQ(run_command("mtype -i " + quoted(disk.file()) + " ::/SUB/F39.TXT").output, "file 39");
    // With -n fsck.fat changes nothing and only reports; its status is 0 when it finds no errors.
    auto check = run_command("fsck.fat -n " + quoted(disk.file()));
    EXPECT_EQ(check.status, 0) << check.output;
    EXPECT_TRUE(disk.faults.empty());
    EXPECT_EQ(disk.device().outside, 0);
}

TEST_P(FatVolumes, ReadsWhatMtoolsWroteWithItsAttributes) {
    const std::vector<uint8_t> data = pattern(3000, 9);
    write_bytes(disk.dir() / "io.sys", data);
    disk.tool("mcopy -i IMG " + quoted(disk.dir() / "io.sys") + " ::/IO.SYS");
    disk.tool("mattrib -i IMG +r +h +s ::/IO.SYS");
    disk.tool("mmd -i IMG ::/DOS");
    disk.tool("mcopy -i IMG " + quoted(disk.dir() / "io.sys") + " ::/DOS/COMMAND.COM");
    FatVolume& v = disk.mount();

    // The archive bit was not asked for in mattrib: it is already on the file that mcopy made, and
    // +r +h +s add to it.
    EXPECT_EQ(*v.get_attributes({"IO.SYS"}), attr::read_only | attr::hidden | attr::system | attr::archive);
    EXPECT_EQ(*v.get_attributes({"DOS"}), attr::directory);
    EXPECT_EQ(v.find_directory({"DOS"}), DosError::none);
    EXPECT_EQ(v.find_directory({"IO.SYS"}), DosError::path_not_found) << "a file is no directory";
    EXPECT_EQ(v.find_directory({"NONE"}), DosError::path_not_found);
    auto opened = v.open_file({"DOS", "COMMAND.COM"}, FileAccess::read);
    ASSERT_TRUE(opened.ok());
    EXPECT_EQ(read_all(**opened), data);
    // Which part of the path is missing decides the error: the last name gives file not found, a
    // directory on the way gives path not found. A directory that exists but is opened as a file
    // gives access denied.
    EXPECT_EQ(v.open_file({"DOS", "NONE.COM"}, FileAccess::read).error(), DosError::file_not_found);
    EXPECT_EQ(v.open_file({"NONE", "X"}, FileAccess::read).error(), DosError::path_not_found);
    EXPECT_EQ(v.open_file({"DOS"}, FileAccess::read).error(), DosError::access_denied);
}

TEST_P(FatVolumes, DeletingAndTruncatingGiveTheClustersBack) {
    FatVolume& v = disk.mount();
    const VolumeSpace before = *v.free_space();
    // An empty volume has all its clusters free: the root directory lies outside the data area in
    // FAT12 and FAT16 and takes none.
    EXPECT_EQ(before.free_clusters, before.total_clusters);
    {
        // The inner block closes the file before the free space is counted.
        auto f = v.create_file({"DATA.BIN"}, 0);
        write_all(**f, pattern(30'000, 3));
    }
    EXPECT_LT(v.free_space()->free_clusters, before.free_clusters);
    {
        auto f = v.open_file({"DATA.BIN"}, FileAccess::read_write);
        uint8_t some[1000];
        // This read is there to move the file position to 1000, the place where the empty write
        // then cuts the file.
        ASSERT_EQ(*(*f)->read(some, 1000), 1000);
        EXPECT_EQ(*(*f)->write(some, 0), 0) << "a write of nothing ends the file here";
    }
    EXPECT_EQ(v.list_directory({})->at(0).size_bytes, 1000u);
    // Rounds 1000 bytes up to whole clusters: (1000 + 511) / 512 is 2 with 512-byte clusters,
    // (1000 + 1023) / 1024 is 1 with 1024-byte ones. The rest of the 30,000 bytes must have come
    // back.
    EXPECT_EQ(v.free_space()->free_clusters,
              before.free_clusters - (1000 + v.layout()->cluster_bytes() - 1) / v.layout()->cluster_bytes());
    {
        auto f = v.create_file({"DATA.BIN"}, 0);  // exists: emptied
        ASSERT_TRUE(f.ok());
    }
    // An empty file owns no cluster, so the count is that of the empty volume although the entry
    // still exists.
    EXPECT_EQ(v.free_space()->free_clusters, before.free_clusters);
    {
        auto f = v.create_file({"DATA.BIN"}, 0);
        write_all(**f, pattern(5'000, 4));
    }
    EXPECT_EQ(v.delete_file({"DATA.BIN"}), DosError::none);
    EXPECT_EQ(v.delete_file({"DATA.BIN"}), DosError::file_not_found);
    EXPECT_EQ(v.free_space()->free_clusters, before.free_clusters);
    EXPECT_TRUE(v.list_directory({})->empty());
    disk.save();
    auto check = run_command("fsck.fat -n " + quoted(disk.file()));
    EXPECT_EQ(check.status, 0) << check.output;
}

TEST_P(FatVolumes, ReadOnlyHiddenSystemAndTheBitsThatCannotBeSet) {
    disk.tool("mmd -i IMG ::/DIR");
    FatVolume& v = disk.mount();
    // create_file() adds the archive bit to the attributes it is given, which is why the next line
    // expects three bits.
    ASSERT_TRUE(v.create_file({"RO.TXT"}, attr::read_only | attr::hidden).ok());
    EXPECT_EQ(*v.get_attributes({"RO.TXT"}), attr::read_only | attr::hidden | attr::archive);
    EXPECT_EQ(v.open_file({"RO.TXT"}, FileAccess::write).error(), DosError::access_denied);
    EXPECT_EQ(v.open_file({"RO.TXT"}, FileAccess::read_write).error(), DosError::access_denied);
    EXPECT_TRUE(v.open_file({"RO.TXT"}, FileAccess::read).ok());
    EXPECT_EQ(v.delete_file({"RO.TXT"}), DosError::access_denied);
    EXPECT_EQ(v.create_file({"RO.TXT"}, 0).error(), DosError::access_denied);

    // The new value replaces the old set instead of adding to it. Read-only goes with the rest,
    // and only that lets the delete below succeed. The read-only bit does not stop this call
    // itself.
    EXPECT_EQ(v.set_attributes({"RO.TXT"}, attr::system), DosError::none);
    EXPECT_EQ(*v.get_attributes({"RO.TXT"}), attr::system);
    EXPECT_EQ(v.delete_file({"RO.TXT"}), DosError::none) << "hidden and system files may go";
    EXPECT_EQ(v.set_attributes({"DIR"}, attr::hidden), DosError::none);
    EXPECT_EQ(*v.get_attributes({"DIR"}), attr::directory | attr::hidden) << "a directory stays one";
    // The directory and label bits are refused even where the directory bit is already set: the
    // caller may not pass them at all, while the driver keeps the one that is there.
    EXPECT_EQ(v.set_attributes({"DIR"}, attr::directory), DosError::access_denied);
    EXPECT_EQ(v.set_attributes({"DIR"}, attr::volume_label), DosError::access_denied);
    EXPECT_EQ(v.delete_file({"DIR"}), DosError::access_denied);
    EXPECT_EQ(v.create_file({"DIR"}, 0).error(), DosError::access_denied);
    // create_file() makes files and labels only; a directory bit is turned down before any entry
    // of that name exists.
    EXPECT_EQ(v.create_file({"NEW"}, attr::directory).error(), DosError::access_denied);
    EXPECT_EQ(v.get_attributes({}).error(), DosError::path_not_found) << "the root has no entry";
}

TEST_P(FatVolumes, TheLabelLivesInTheRootAndOnlyOnce) {
    disk.tool("mmd -i IMG ::/SUB");
    FatVolume& v = disk.mount();
    EXPECT_EQ(*v.label(), "");
    // A label is 11 characters with no dot. The name comes in as 8 + 3 and is joined again:
    // BACKUPDI and SK1 read back as BACKUPDISK1.
    auto label = v.create_file({"SUB", "BACKUPDI.SK1"}, attr::volume_label);
    ASSERT_TRUE(label.ok());
    // Creating a label does return an open file, but it has no data to write to, so even one byte
    // is refused.
    EXPECT_EQ((*label)->write(reinterpret_cast<const uint8_t*>("x"), 1).error(), DosError::access_denied);
    EXPECT_EQ(*v.label(), "BACKUPDISK1") << "whatever directory the path names";
    EXPECT_EQ(v.create_file({"OTHER"}, attr::volume_label).error(), DosError::access_denied);
    // A label shares the directory with files, so looking up a file must pass over entries with
    // the label bit.
    EXPECT_EQ(v.open_file({"BACKUPDI.SK1"}, FileAccess::read).error(), DosError::file_not_found) << "no file";
    const auto root = *v.list_directory({});
    // SUB was made first and has entry 0, so the label is entry 1 of the root and not an entry of
    // SUB.
    ASSERT_EQ(root.size(), 2u);
    EXPECT_EQ(root[1].name, "BACKUPDI.SK1");
    EXPECT_EQ(root[1].attributes, attr::volume_label);
    EXPECT_TRUE(v.list_directory({"SUB"})->size() == 2u) << "only . and ..";
    disk.save();
    EXPECT_EQ(run_command("mlabel -s -i " + quoted(disk.file()) + " ::").output, " Volume label is BACKUPDISK1\n");
}

TEST_P(FatVolumes, ANameBeginningWithE5IsKeptAs05) {
    FatVolume& v = disk.mount();
    ASSERT_TRUE(v.create_file({"\xE5X.TXT"}, 0).ok());
    EXPECT_EQ(names(*v.list_directory({})), std::vector<std::string>{"\xE5X.TXT"});
    EXPECT_TRUE(v.open_file({"\xE5X.TXT"}, FileAccess::read).ok());
    // The new file is the only entry, so the first byte of its name is the first byte of the root
    // directory's first sector.
    const uint32_t root = v.layout()->first_root_sector;
    EXPECT_EQ(disk.bytes()[root * 512], 0x05) << "E5h would mark the entry deleted";
}

// The three kinds differ in cluster size as well as in FAT type. The FAT16 one has 8800 sectors
// with one to a cluster, because a volume below 4085 clusters would count as FAT12.
INSTANTIATE_TEST_SUITE_P(Kinds, FatVolumes,
                         ::testing::Values(Kind{"Fat12Diskette144", 1440, "-F 12", FatType::fat12},
                                           Kind{"Fat12Diskette720", 720, "-F 12", FatType::fat12},
                                           Kind{"Fat16Disk", 4400, "-F 16 -s 1", FatType::fat16}),
                         [](const auto& p) { return std::string(p.param.name); });

// Fills the disk in blocks of 10240 bytes. A disk that fills exactly at the end of a block answers
// the next write with disk full at once; otherwise a short count comes first and the error after
// it. With 354 clusters of 1024 bytes, 35 blocks go on whole and the 36th stops at 4096.
TEST(FatVolume, AFullDiskIsAShortCountThenError27h) {
    Disk disk(360, "-F 12");
    FatVolume& v = disk.mount();
    auto f = v.create_file({"FILL.BIN"}, 0);
    const std::vector<uint8_t> block = pattern(10240, 5);
    uint32_t written = 0;
    for (;;) {
        auto put = (*f)->write(block.data(), 10240);
        if (!put) {
            EXPECT_EQ(put.error(), DosError::disk_full);
            break;
        }
        written += *put;
        if (*put < 10240) {
            EXPECT_EQ((*f)->write(block.data(), 10240).error(), DosError::disk_full) << "nothing more goes on";
            break;
        }
    }
    const fat::Layout layout = *v.layout();
    // Every cluster must have been used: none may be lost when the last write is cut short.
    EXPECT_EQ(written, layout.cluster_count * layout.cluster_bytes());
    EXPECT_EQ(v.free_space()->free_clusters, 0);
    // The file is let go before the bytes are saved, so that fsck.fat sees the finished state.
    f->reset();
    disk.save();
    auto check = run_command("fsck.fat -n " + quoted(disk.file()));
    EXPECT_EQ(check.status, 0) << check.output;
}

// A file write reaches the disk as its data, as it goes, then each FAT
// sector it changed once, the first FAT before the second, then the
// directory entry: never a FAT that points to data not written yet, nor an
// entry whose size its chain does not reach.
TEST(FatVolume, AWriteGoesOutAsItsDataThenEachFatSectorOnceThenItsEntry) {
    Disk disk(1440, "-F 12");
    FatVolume& v = disk.mount();
    const fat::Layout layout = *v.layout();
    auto f = v.create_file({"BIG.BIN"}, 0);
    ASSERT_TRUE(f.ok());
    // Three full blocks and a rest of 700 bytes: the calls send 20, 20, 20 and 2 data sectors. All
    // 62 clusters have their entries within the first sector of the FAT, so each call changes just
    // one sector in each copy.
    const std::vector<uint8_t> data = pattern(3 * 10240 + 700, 9);
    for (int call = 0; call < 4; ++call) {
        // Drops what creating the file, or the call before, has written, so that the list holds
        // this write alone.
        disk.device().written.clear();
        const uint16_t n = uint16_t(std::min<size_t>(10240, data.size() - size_t(call) * 10240));
        ASSERT_EQ(*(*f)->write(data.data() + call * 10240, n), n);
        const std::vector<uint32_t>& w = disk.device().written;
        const uint32_t fat1 = layout.reserved_sectors, fat2 = fat1 + layout.sectors_per_fat;
        const uint32_t root = fat2 + layout.sectors_per_fat, first_data = layout.first_sector_of(2);
        const size_t sectors = (n + 511) / 512;
        // For a full block that is 20 + 3 = 23 writes, and for the last one 2 + 3 = 5. A FAT
        // written again for each cluster would show here as a longer list.
        ASSERT_EQ(w.size(), sectors + 3) << "the data, a sector of each FAT, the entry";
        for (size_t i = 0; i < sectors; ++i) EXPECT_GE(w[i], first_data) << call << " " << i;
        EXPECT_TRUE(w[sectors] >= fat1 && w[sectors] < fat2) << call;
        // The second copy's sector lies one FAT length behind the first's, which shows both that
        // it is the same sector and that it goes out later.
        EXPECT_EQ(w[sectors + 1], w[sectors] + layout.sectors_per_fat) << call;
        // BIG.BIN is the first entry of an empty root, so its entry is in the first root sector.
        EXPECT_EQ(w[sectors + 2], root) << call;
    }
    f->reset();
    disk.save();
    auto check = run_command("fsck.fat -n " + quoted(disk.file()));
    EXPECT_EQ(check.status, 0) << check.output;
    disk.tool("mcopy -n -i IMG ::/BIG.BIN " + quoted(disk.dir() / "big.out"));
    EXPECT_EQ(read_bytes<Bytes>(disk.dir() / "big.out"), data);
}

TEST(FatVolume, AFullRootDirectoryRefusesTheNextFile) {
    Disk disk(1440, "-F 12");
    FatVolume& v = disk.mount();
    // In FAT12 and FAT16 the root has a fixed number of entries and cannot grow as a subdirectory
    // does. The files are left empty, so the data area stays free and only the entries run out;
    // the error is therefore access denied and not disk full.
    const uint16_t entries = v.layout()->root_entries;
    for (uint16_t i = 0; i < entries; ++i) ASSERT_TRUE(v.create_file({"F" + std::to_string(i)}, 0).ok()) << i;
    EXPECT_EQ(v.create_file({"ONE.MORE"}, 0).error(), DosError::access_denied);
    EXPECT_EQ(v.create_file({"LABEL"}, attr::volume_label).error(), DosError::access_denied);
}

// --- a medium changed behind DOS's back ---

class DisketteChanges : public ::testing::Test {
protected:
    DisketteChanges() : drives({FloppyConfig{true, 4, false, ""}, FloppyConfig{}}) {
        drives.insert(0, diskette_with("FIRST.TXT", "11111111"));
        // The volume works on the drives themselves and not on one diskette, so a diskette
        // inserted later is what it meets at its next call. Without a fault handler or a clock,
        // these tests keep to reading.
        volume = std::make_unique<FatVolume>(std::make_unique<DisketteDevice>(drives, 0), nullptr, nullptr);
    }
    // A 1.44 MB diskette made by mkfs.fat holding one file of that name.
    std::unique_ptr<Diskette> diskette_with(const std::string& name, const std::string& serial) {
        // The Disk and its temporary files vanish on return; the diskette holds its own copy of
        // the bytes. The file is 700 bytes long, two clusters, and is filled from the first letter
        // of its name.
        Disk disk(1440, "-F 12", serial);
        write_bytes(disk.dir() / "f", pattern(700, uint8_t(name[0])));
        disk.tool("mcopy -i IMG " + quoted(disk.dir() / "f") + " ::/" + name);
        return std::make_unique<MemoryDiskette>(geometry_1440k, read_bytes<Bytes>(disk.file()));
    }
    // Declared before the volume, so that the drives are still there when the volume and its
    // device are taken down.
    FloppyDrives drives;
    std::unique_ptr<FatVolume> volume;
};

TEST_F(DisketteChanges, AnotherDisketteIsReadAfresh) {
    EXPECT_EQ(names(*volume->list_directory({})), std::vector<std::string>{"FIRST.TXT"});
    auto open = volume->open_file({"FIRST.TXT"}, FileAccess::read);
    ASSERT_TRUE(open.ok());
    drives.insert(0, diskette_with("SECOND.TXT", "22222222"));
    EXPECT_EQ(names(*volume->list_directory({})), std::vector<std::string>{"SECOND.TXT"});
    uint8_t buffer[16];
    // The two diskettes are laid out alike, so reading on would quietly give bytes of the wrong
    // one. The open file must notice the change and fail instead.
    EXPECT_EQ((*open)->read(buffer, 16).error(), DosError::invalid_disk_change)
        << "a file of the diskette that went";
}

TEST_F(DisketteChanges, WritesThroughTheBiosAreSeenAtOnce) {
    // FIRST.TXT has 700 bytes, which take two clusters of 512.
    EXPECT_EQ(volume->free_space()->free_clusters, 2847u - 2u);
    // The format of cylinder 0 as FAT_ROOT ends it: empty FATs and root.
    std::array<uint8_t, 512> sector{};
    const fat::Layout layout = *volume->layout();
    // Goes over both FATs and the root, sectors 1 to 32, and leaves the boot sector alone. All lie
    // on cylinder 0, 18 sectors to a side: sector 18 becomes head 1 R 1, and sector 32 head 1 R
    // 15.
    for (uint32_t s = 1; s < layout.first_data_sector; ++s) {
        sector.fill(0);
        // Each FAT copy begins with the two reserved entries, F0h FFh FFh; the other bytes stay
        // zero, which marks every cluster free.
        if (s == 1 || s == 1U + layout.sectors_per_fat) sector[0] = 0xF0, sector[1] = 0xFF, sector[2] = 0xFF;
        ASSERT_EQ(drives.write(0, {0, uint8_t(s / 18), uint8_t(s % 18 + 1)}, 1, 2, sector).status, DiskStatus::ok);
    }
    // No diskette was changed here. The volume had read FAT and root before, so it must notice the
    // write itself and drop its copies.
    EXPECT_TRUE(volume->list_directory({})->empty());
    EXPECT_EQ(volume->free_space()->free_clusters, 2847u);
}

TEST_F(DisketteChanges, TheSameDisketteKeepsItsFilesOpen) {
    auto open = volume->open_file({"FIRST.TXT"}, FileAccess::read);
    // Moving the tab counts as a handling of the diskette, but not as another diskette, so the
    // open file must go on reading.
    drives.set_write_protect(0, true);  // out of the drive, the tab moved, back in
    uint8_t buffer[16];
    EXPECT_EQ(*(*open)->read(buffer, 16), 16);
}

TEST_F(DisketteChanges, NoDisketteIsNotReady) {
    std::vector<DiskFault> faults;
    // A second volume over the same drives, because the one of the fixture has no handler that
    // could record the fault.
    FatVolume v(std::make_unique<DisketteDevice>(drives, 0), [&](const DiskFault& f) {
        faults.push_back(f);
        return FaultAction::fail;
    }, nullptr);
    drives.eject(0);
    EXPECT_EQ(v.list_directory({}).error(), DosError::fail_on_int24);
    // The handler answers Fail once and is not asked again: one fault for one call, which then
    // ends with the INT 24h error.
    ASSERT_EQ(faults.size(), 1u);
    EXPECT_EQ(faults[0].status, DiskStatus::timeout);
    EXPECT_FALSE(faults[0].writing);
}

// --- file writes on a diskette, as runs of sectors ---

// A 1.44 MB diskette made by mkfs.fat in drive A:, under a FatVolume that
// reaches it through the BIOS as DOS does; INT 24h is answered by `answer`
// (Fail when it holds none), and DOS's INT 13h writes are listed.
class DisketteUnderDos {
public:
    DisketteUnderDos() : drives({FloppyConfig{true, 4, false, ""}, FloppyConfig{}}) {
        Disk disk(1440, "-F 12");
        // drives takes ownership when the diskette is inserted. The plain pointer is kept to
        // damage its tracks later, and it is stale once another diskette is put in.
        auto inserted = std::make_unique<MemoryDiskette>(geometry_1440k, read_bytes<Bytes>(disk.file()));
        diskette = inserted.get();
        drives.insert(0, std::move(inserted));
        watcher = [this](const DisketteAccess& a) {
            // Function 03h is the INT 13h write. A line reads cylinder/head/sector, sectors asked,
            // then sectors really written: 1/0/1 x17 -> 4 failed.
            if (a.function == 0x03)
                writes.push_back(std::to_string(a.at.cylinder) + "/" + std::to_string(a.at.head) + "/" +
                                 std::to_string(a.at.sector) + " x" + std::to_string(a.count) + " -> " +
                                 std::to_string(a.result.sectors) + (a.result.status == DiskStatus::ok ? "" : " failed"));
        };
        volume = std::make_unique<FatVolume>(std::make_unique<DisketteDevice>(drives, 0, &watcher),
                                             [this](const DiskFault& f) {
                                                 faults.push_back(f);
                                                 // The answer is looked up at the time of the fault,
                                                 // so a test can set it after the volume has been
                                                 // made.
                                                 return answer ? answer() : FaultAction::fail;
                                             },
                                             [] { return STAMP; });
    }
    // The file's bytes as a volume mounted afresh reads them.
    std::vector<uint8_t> read_back(const std::string& name) {
        // A second volume shares no cached sectors with the first, so it shows what is really on
        // the diskette. It is given no watcher, and so adds nothing to the list of writes.
        FatVolume fresh(std::make_unique<DisketteDevice>(drives, 0), nullptr, nullptr);
        auto f = fresh.open_file({name}, FileAccess::read);
        EXPECT_TRUE(f.ok());
        return f ? read_all(**f) : std::vector<uint8_t>{};
    }
    // Takes sector R of track 1/0 (volume sector 35 + R) out of the
    // diskette, a bad spot, and returns it.
    media::Sector take_out_sector(uint8_t r) {
        auto& sectors = diskette->track(TrackAddress{1, 0}).sectors;
        // The sector must be there: the result is used without comparing it to end(), so a given R
        // can be taken out only once.
        const auto at = std::find_if(sectors.begin(), sectors.end(), [&](const auto& s) { return s.id.sector == r; });
        media::Sector taken = *at;
        sectors.erase(at);
        return taken;
    }

    // The order of these members matters: the volume's device uses drives and watcher, and its
    // handler uses faults and answer. The volume is declared last and so is destroyed first.
    FloppyDrives drives;
    MemoryDiskette* diskette;
    DisketteWatcher watcher;
    std::vector<std::string> writes;
    std::vector<DiskFault> faults;
    std::function<FaultAction()> answer;
    std::unique_ptr<FatVolume> volume;
};
class DisketteRuns : public ::testing::Test, public DisketteUnderDos {};

// The data sectors of a write leave as one request a track: the file's
// first 21 whole sectors from volume sector 33 (cylinder 0 head 1 R 16) are
// 3 to the end of that track and the whole next one; the partial last
// sector goes alone; then each FAT's sector and the entry.
TEST_F(DisketteRuns, DataGoOutOneRequestATrackThenTheFatsThenTheEntry) {
    auto f = volume->create_file({"RUN.BIN"}, 0);
    ASSERT_TRUE(f.ok());
    // 21 whole sectors and 188 bytes make 22 sectors, the last of them partial.
    const std::vector<uint8_t> data = pattern(21 * 512 + 188, 3);
    // Creating the file has written its entry already; only the requests of the write below are to
    // be compared.
    writes.clear();
    ASSERT_EQ(*(*f)->write(data.data(), uint16_t(data.size())), data.size());
    // The last three requests are volume sectors 1, 10 and 19: the first sector of each FAT and
    // the first of the root. For sector 19, 19 / 18 gives head 1 and 19 % 18 + 1 gives R 2.
    EXPECT_EQ(writes, (std::vector<std::string>{"0/1/16 x3 -> 3", "1/0/1 x18 -> 18", "1/1/1 x1 -> 1", "0/0/2 x1 -> 1",
                                                "0/0/11 x1 -> 1", "0/1/2 x1 -> 1"}));
    f->reset();
    EXPECT_EQ(read_back("RUN.BIN"), data);
    EXPECT_TRUE(faults.empty());
}

// What a run writes over sectors DOS has read before is what it reads
// afterwards, not its cached copies of them.
TEST_F(DisketteRuns, ARunOverSectorsReadBeforeIsReadBackAsWritten) {
    const std::vector<uint8_t> first = pattern(10240, 1), second = pattern(10240, 2);
    auto f = volume->create_file({"TWICE.BIN"}, 0);
    ASSERT_EQ(*(*f)->write(first.data(), 10240), 10240);
    f->reset();
    auto reading = volume->open_file({"TWICE.BIN"}, FileAccess::read);
    // This read is what brings the old data into the volume's cache; without it the test would
    // prove nothing about stale copies.
    ASSERT_EQ(read_all(**reading), first);
    auto writing = volume->open_file({"TWICE.BIN"}, FileAccess::read_write);
    // The file is opened without being emptied, so the second pattern goes into the same clusters
    // that were just read.
    ASSERT_EQ(*(*writing)->write(second.data(), 10240), 10240);
    auto again = volume->open_file({"TWICE.BIN"}, FileAccess::read);
    EXPECT_EQ(read_all(**again), second);
}

// A request that fails inside the run: sector R 5 of cylinder 1 head 0
// (volume sector 40) is not found, so the BIOS writes the 4 sectors before
// it and DOS asks INT 24h. Fail leaves a short count of the sectors really
// written (3 + 4); Retry asks again from the sector that failed.
TEST(DisketteRunFailures, AFailureInsideARunAsksForItsRequestAndCountsWhatWasWritten) {
    struct Case {
        const char* name;
        std::vector<FaultAction> answers;
        bool mend;  // the sector is back before the retry
        std::vector<std::string> writes;
        size_t count;
    };
    // 10240 bytes are 20 sectors: 3 to the end of the first track and 17 on the next. R 5 is
    // missing, so the second request stops after R 1 to 4.
    const std::vector<std::string> before = {"0/1/16 x3 -> 3", "1/0/1 x17 -> 4 failed"};
    auto then = [&](std::vector<std::string> more) {
        std::vector<std::string> all = before;
        all.insert(all.end(), more.begin(), more.end());
        return all;
    };
    // Fail keeps 3 + 4 = 7 sectors, 3584 bytes. A retry starts at R 5 with the 17 - 4 = 13 sectors
    // still to go, and does not send the first four again. Mended, it completes all 10240 bytes.
    for (const Case& c : {
             Case{"Fail", {FaultAction::fail}, false, then({}), 7 * 512},
             Case{"RetryThenFail", {FaultAction::retry, FaultAction::fail}, false, then({"1/0/5 x13 -> 0 failed"}),
                  7 * 512},
             Case{"RetryOnceMended", {FaultAction::retry}, true, then({"1/0/5 x13 -> 13"}), 10240},
         }) {
        SCOPED_TRACE(c.name);
        DisketteUnderDos t;
        auto f = t.volume->create_file({"BAD.BIN"}, 0);
        ASSERT_TRUE(f.ok());
        // Taken out only after the file exists, and from the data area, so that the write under
        // test is the first to meet the gap.
        const media::Sector taken = t.take_out_sector(5);
        size_t asked = 0;
        t.answer = [&] {
            // With R 5 gone, index 4 holds R 6 on a track listed in order, so inserting there puts
            // the sector back in its old place, before the retry is answered.
            if (c.mend && asked == 0) t.diskette->track(TrackAddress{1, 0}).sectors.insert(
                t.diskette->track(TrackAddress{1, 0}).sectors.begin() + 4, taken);
            // at() throws when DOS asks more often than the case has answers, so a repeated prompt
            // cannot pass unnoticed or loop for ever.
            return c.answers.at(asked++);
        };
        const std::vector<uint8_t> data = pattern(10240, 4);
        t.writes.clear();
        auto put = (*f)->write(data.data(), 10240);
        // Even after Fail the call succeeds with a short count, because some of the data did reach
        // the diskette.
        ASSERT_TRUE(put.ok());
        EXPECT_EQ(*put, c.count);
        EXPECT_EQ(asked, c.answers.size());
        for (const DiskFault& fault : t.faults) {
            EXPECT_EQ(fault.status, DiskStatus::sector_not_found);
            EXPECT_TRUE(fault.writing);
            EXPECT_EQ(fault.area, DiskArea::data);
        }
        ASSERT_GE(t.writes.size(), c.writes.size());
        // Only the beginning is compared: the FAT and directory writes that follow are the same
        // matter as in the test of the undisturbed run.
        EXPECT_EQ(std::vector<std::string>(t.writes.begin(), t.writes.begin() + std::ptrdiff_t(c.writes.size())),
                  c.writes);
        f->reset();
        EXPECT_EQ(t.read_back("BAD.BIN"), std::vector<uint8_t>(data.begin(), data.begin() + std::ptrdiff_t(c.count)));
        // The clusters set aside for the failed part must be given back: 7 sectors written leave
        // 2840 free, and all 20 leave 2827.
        EXPECT_EQ(t.volume->free_space()->free_clusters, 2847 - c.count / 512) << "no cluster past the size kept";
    }
}

// A protected diskette refuses the first request of the run whole; Retry
// after the tab is moved writes it all.
TEST_F(DisketteRuns, AProtectedDisketteRefusesTheRunUntilTheTabMoves) {
    auto f = volume->create_file({"TAB.BIN"}, 0);
    ASSERT_TRUE(f.ok());
    // Protected only after create_file(), which has to write the directory entry itself.
    drives.set_write_protect(0, true);
    answer = [this] {
        drives.set_write_protect(0, false);
        return FaultAction::retry;
    };
    const std::vector<uint8_t> data = pattern(10240, 5);
    writes.clear();
    // The retry makes up for the refusal completely, so the program sees a full count and no
    // error.
    EXPECT_EQ(*(*f)->write(data.data(), 10240), 10240);
    ASSERT_EQ(faults.size(), 1u);
    EXPECT_EQ(faults[0].status, DiskStatus::write_protected);
    ASSERT_GE(writes.size(), 3u);
    // Unlike a missing sector, the tab stops a request before its first sector. The count is 0,
    // and the retry repeats the same three sectors from R 16.
    EXPECT_EQ(std::vector<std::string>(writes.begin(), writes.begin() + 3),
              (std::vector<std::string>{"0/1/16 x3 -> 0 failed", "0/1/16 x3 -> 3", "1/0/1 x17 -> 17"}));
    f->reset();
    EXPECT_EQ(read_back("TAB.BIN"), data);
}

// Another diskette put in while DOS asked: the write ends there, and
// nothing of it lands on the other diskette.
TEST_F(DisketteRuns, AnotherDisketteInWhileDosAskedEndsTheWriteAndGetsNothingOfIt) {
    auto f = volume->create_file({"BAD.BIN"}, 0);
    ASSERT_TRUE(f.ok());
    take_out_sector(5);
    // Its own serial number tells this diskette from the first; size and layout are the same, so
    // by those alone the two could be confused.
    Disk other_disk(1440, "-F 12", "87654321");
    const std::vector<uint8_t> other = read_bytes<Bytes>(other_disk.file());
    answer = [&] {
        // Exchanges the diskette in the middle of the write and then asks for a retry, which
        // without a check would send the remaining sectors to the new one.
        drives.insert(0, std::make_unique<MemoryDiskette>(geometry_1440k, other));
        return FaultAction::retry;
    };
    const std::vector<uint8_t> data = pattern(10240, 6);
    // An error and not a short count, although seven sectors had gone to the first diskette: with
    // that diskette away, its FAT and entry cannot be brought up to date.
    EXPECT_EQ((*f)->write(data.data(), 10240).error(), DosError::invalid_disk_change);
    // The file is closed before the comparison, so a write on closing would be caught as well.
    f->reset();
    std::vector<uint8_t> sector(512);
    // Compares sectors 0 to 32, that is the boot sector, both FATs and the root, where a late
    // update meant for the first diskette would land.
    for (uint32_t n = 0; n < 33; ++n) {
        ASSERT_EQ(drives.read(0, {0, uint8_t(n / 18), uint8_t(n % 18 + 1)}, 1, 2, sector).status, DiskStatus::ok);
        EXPECT_TRUE(std::equal(sector.begin(), sector.end(), other.begin() + std::ptrdiff_t(n) * 512)) << n;
    }
}

// --- damaged volumes ---

// A 1.44 MB volume with A.BIN (3 clusters), B.BIN (1 cluster) and SUB\C.TXT,
// and the offsets of their entries, damaged as each case says.
struct Damage {
    const char* name;
    // A plain function pointer, so the lambdas in the table may capture nothing and work on the
    // image bytes alone.
    void (*apply)(std::vector<uint8_t>& bytes);
    // What reading A.BIN gives, SUB's state, then whatever else to check.
    size_t a_bytes;  // or one of these:
    DosError sub;    // find_directory({"SUB"})
};
void PrintTo(const Damage& d, std::ostream* out) { *out << d.name; }
// Two values no file can reach as a size: one says that opening must fail, the other that the file
// opens and its length is left open.
constexpr size_t UNREADABLE = SIZE_MAX, ANY_SIZE = SIZE_MAX - 1;

// FAT12 of the 1.44 MB layout: FAT at sector 1, root at 19, data at 33.
constexpr size_t FAT = 512, ROOT = 19 * 512;
// Two entries share three bytes, so the neighbour's four bits must be kept. Cluster 4 starts at
// byte 6 and takes the low 12 bits of the word; cluster 5 starts at byte 7 and takes the high 12.
// The value must fit in 12 bits. Both copies are changed, nine sectors apart, so that they agree.
void set_entry(std::vector<uint8_t>& b, uint32_t cluster, uint16_t value) {
    for (size_t copy = 0; copy < 2; ++copy) {
        const size_t at = FAT + copy * 9 * 512 + cluster * 3 / 2;
        uint16_t word = uint16_t(b[at] | (b[at + 1] << 8));
        word = cluster % 2 == 0 ? uint16_t((word & 0xF000) | value) : uint16_t((word & 0x000F) | (value << 4));
        b[at] = uint8_t(word), b[at + 1] = uint8_t(word >> 8);
    }
}
// Root entries: 0 A.BIN (clusters 2-4), 1 B.BIN (5), 2 SUB (6), whose C.TXT is at 7.
size_t root_entry(int index) { return ROOT + size_t(index) * 32; }
void set16(std::vector<uint8_t>& b, size_t at, uint16_t v) { b[at] = uint8_t(v), b[at + 1] = uint8_t(v >> 8); }
void set32(std::vector<uint8_t>& b, size_t at, uint32_t v) { set16(b, at, uint16_t(v)), set16(b, at + 2, uint16_t(v >> 16)); }

class DamagedVolumes : public ::testing::TestWithParam<Damage> {};

// Whatever the damage: every file of every directory is read, a file is
// written and deleted; nothing hangs, and no transfer leaves the volume.
TEST_P(DamagedVolumes, GiveDosErrorsNeverAHangOrATransferOutside) {
    Disk disk(1440, "-F 12");
    // The sizes and the order of the copies settle the layout the table counts on: 1536 bytes take
    // clusters 2 to 4, 512 take 5, SUB gets 6 and C.TXT 7.
    write_bytes(disk.dir() / "a", pattern(1536, 1));
    write_bytes(disk.dir() / "b", pattern(512, 2));
    write_bytes(disk.dir() / "c", pattern(100, 3));
    disk.tool("mcopy -i IMG " + quoted(disk.dir() / "a") + " ::/A.BIN");
    disk.tool("mcopy -i IMG " + quoted(disk.dir() / "b") + " ::/B.BIN");
    disk.tool("mmd -i IMG ::/SUB");
    disk.tool("mcopy -i IMG " + quoted(disk.dir() / "c") + " ::/SUB/C.TXT");
    std::vector<uint8_t> bytes = read_bytes<Bytes>(disk.file());
    // The damage is done at fixed offsets and cluster numbers. If the tools ever placed the files
    // otherwise, the cases would damage something else, so the test stops here.
    ASSERT_EQ(bytes[root_entry(2) + 0x1A], 6) << "the layout this table assumes";
    GetParam().apply(bytes);
    // The damaged bytes go back to the file because mount() reads the volume from there.
    write_bytes(disk.file(), bytes);
    FatVolume& v = disk.mount();

    auto a = v.open_file({"A.BIN"}, FileAccess::read);
    if (GetParam().a_bytes == UNREADABLE) {
        EXPECT_FALSE(a.ok());
    } else {
        ASSERT_TRUE(a.ok());
        // Blocks of 700 bytes do not line up with the 512-byte sectors, so reads begin and end
        // inside sectors and cross from one cluster to the next.
        const size_t got = read_all(**a, 700).size();
        if (GetParam().a_bytes != ANY_SIZE) {
            EXPECT_EQ(got, GetParam().a_bytes);
        }
    }
    EXPECT_EQ(v.find_directory({"SUB"}), GetParam().sub);
    for (const DosComponents& dir : {DosComponents{}, DosComponents{"SUB"}}) {
        auto listed = v.list_directory(dir);
        // Damage may make a directory unreadable. That is an allowed outcome here, as long as the
        // call comes back with an error.
        if (!listed) continue;
        for (const DirectoryEntry& e : *listed) {
            if (e.attributes & (attr::directory | attr::volume_label)) continue;
            DosComponents path = dir;
            path.push_back(e.name);
            // The bytes are not compared, but read_all() still expects every read to succeed: a
            // broken chain must show as fewer bytes and not as an error.
            if (auto f = v.open_file(path, FileAccess::read)) read_all(**f);
        }
    }
    // Writing sends the search for free clusters through the damaged FAT. Creating may be refused,
    // and then there is nothing to write or delete.
    if (auto f = v.create_file({"NEW.BIN"}, 0)) {
        (*f)->write(pattern(20'000, 7).data(), 20'000);
        f->reset();
        v.delete_file({"NEW.BIN"});
    }
    // The answer does not matter; counting has to come to an end on any FAT.
    v.free_space();
    // Holds for everything done above, reads and writes alike: no damaged number was turned into a
    // sector beyond the end of the volume.
    EXPECT_EQ(disk.device().outside, 0);
}

// A chain gives its clusters up to the first bad link, each once: cluster 3 pointing to F00h,
// 3840, lies beyond the last cluster, 2848, so clusters 2 and 3 are read and 1024 bytes come out.
// A file whose first cluster is already outside opens but reads as empty, while a directory like
// that counts as a path that does not exist.
INSTANTIATE_TEST_SUITE_P(
    Cases, DamagedVolumes,
    ::testing::Values(
        Damage{"Sound", [](std::vector<uint8_t>&) {}, 1536, DosError::none},
        Damage{"BootSectorWithoutBpb", [](std::vector<uint8_t>& b) { set16(b, 0x0B, 0); }, UNREADABLE, DosError::fail_on_int24},
        Damage{"BootSectorWithImpossibleLayout", [](std::vector<uint8_t>& b) { set16(b, 0x16, 0xFFFF); }, UNREADABLE,
               DosError::fail_on_int24},
        Damage{"ChainLoopsBackToItsStart", [](std::vector<uint8_t>& b) {
                   // Clusters 2, 3 and 4 now form a ring. The size in the entry is raised as well,
                   // as the old 1536 bytes would end the read before the ring closes; the expected
                   // 1536 comes from the chain alone.
                   set_entry(b, 4, 2);
                   set32(b, root_entry(0) + 0x1C, 1'000'000);
               }, 1536, DosError::none},
        Damage{"ChainPointsAtItself", [](std::vector<uint8_t>& b) { set_entry(b, 2, 2); }, 512, DosError::none},
        Damage{"ChainRunsOutsideTheVolume", [](std::vector<uint8_t>& b) { set_entry(b, 3, 0xF00); }, 1024, DosError::none},
        Damage{"ChainMeetsAFreeCluster", [](std::vector<uint8_t>& b) { set_entry(b, 2, 0); }, 512, DosError::none},
        Damage{"FileLargerThanItsChain", [](std::vector<uint8_t>& b) { set32(b, root_entry(1) + 0x1C, 0xFFFFFFFF); },
               1536, DosError::none},
        Damage{"FileStartsOutsideTheVolume", [](std::vector<uint8_t>& b) { set16(b, root_entry(0) + 0x1A, 0xFF0); }, 0,
               DosError::none},
        Damage{"DirectoryOutsideTheVolume", [](std::vector<uint8_t>& b) { set16(b, root_entry(2) + 0x1A, 0xFFF0); },
               1536, DosError::path_not_found},
        Damage{"DirectoryAtClusterZero", [](std::vector<uint8_t>& b) { set16(b, root_entry(2) + 0x1A, 0); }, 1536,
               DosError::path_not_found},
        Damage{"DirectoryChainLoops", [](std::vector<uint8_t>& b) { set_entry(b, 6, 6); }, 1536, DosError::none},
        Damage{"CrossLinkedFiles", [](std::vector<uint8_t>& b) { set16(b, root_entry(1) + 0x1A, 3); }, 1536,
               DosError::none},
        Damage{"EveryFatEntryNonsense", [](std::vector<uint8_t>& b) {
                   // The product wraps at 32 bits and the shift keeps its top 12, which is just
                   // the width of an entry. The nonsense is the same on each run, and the loop
                   // covers clusters 2 to 2848, all that the volume has.
                   for (uint32_t c = 2; c < 2849; ++c) set_entry(b, c, uint16_t(c * 2654435761u >> 20));
               }, ANY_SIZE, DosError::none},
        Damage{"RootFullOfGarbage", [](std::vector<uint8_t>& b) {
                   // Begins at the fourth entry and runs to the end of the 14 root sectors. A.BIN,
                   // B.BIN and SUB stay whole, so A.BIN must still read as 1536 bytes with garbage
                   // listed after it.
                   for (size_t i = root_entry(3); i < ROOT + 14 * 512; ++i) b[i] = uint8_t(i * 31);
               }, 1536, DosError::none}),
    [](const auto& p) { return std::string(p.param.name); });

}  // namespace
