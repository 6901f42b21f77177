// The boot sectors' programs, run in an x86 emulator (Unicorn) with the BIOS
// calls they make served by the test: for each of the four geometries the
// load path and the message path (no system files, a name mismatch, a read
// error) of the one every diskette gets, and of the one for KERNEL.SYS.
#include <gtest/gtest.h>
#include <unicorn/unicorn.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <set>

#include "main/program.hpp"
#include "tests/support/test_machine.hpp"

using testing_support::Bytes;
using testing_support::read_bytes;
using testing_support::TempDir;
using testing_support::TestMachine;

namespace {

constexpr uint8_t PARAMETER_TABLE[11] = {0xDF, 0x02, 0x25, 0x02, 0x12, 0x1B, 0xFF, 0x6C, 0xF6, 0x0F, 0x08};
constexpr uint32_t TABLE_AT = 0xFEFC7;  // F000:EFC7

struct Read {
    unsigned cylinder, head, sector, drive, linear;
};

// One boot on a 1 MB PC whose BIOS is this test.
class Boot {
public:
    Boot(const std::vector<uint8_t>& image, unsigned sectors_per_track) : image_(image), spt_(sectors_per_track) {
        EXPECT_EQ(uc_open(UC_ARCH_X86, UC_MODE_16, &uc_), UC_ERR_OK);
        uc_mem_map(uc_, 0, 0x100000, UC_PROT_ALL);
        uc_mem_write(uc_, TABLE_AT, PARAMETER_TABLE, sizeof PARAMETER_TABLE);
        const uint16_t vector[2] = {0xEFC7, 0xF000};
        uc_mem_write(uc_, 0x1E * 4, vector, 4);
        uc_mem_write(uc_, 0x7C00, image.data(), 512);
        uc_hook hook;
        uc_hook_add(uc_, &hook, UC_HOOK_INTR, reinterpret_cast<void*>(&Boot::interrupt), this, 1, 0);
        uc_hook_add(uc_, &hook, UC_HOOK_CODE, reinterpret_cast<void*>(&Boot::code), this, 1, 0);
    }
    ~Boot() { uc_close(uc_); }

    // Runs from 0000:7C00 with DL = 0 until the jump to 0070:0000 (or
    // 0060:0000) or INT 19h.
    void run(unsigned failing_read = ~0u) {
        failing_read_ = failing_read;
        set(UC_X86_REG_CS, 0);
        set(UC_X86_REG_DX, 0);
        set(UC_X86_REG_SP, 0x7000);  // wherever the BIOS left it
        uc_emu_start(uc_, 0x7C00, 0xFFFFF, 0, 1000000);
    }

    uint16_t reg(int r) {
        uint64_t v = 0;
        uc_reg_read(uc_, r, &v);
        return uint16_t(v);
    }
    void set(int r, uint64_t v) { uc_reg_write(uc_, r, &v); }
    std::vector<uint8_t> memory(uint32_t at, size_t n) {
        std::vector<uint8_t> out(n);
        uc_mem_read(uc_, at, out.data(), n);
        return out;
    }

    std::set<size_t> bad_sectors;  // every read of these fails
    std::vector<Read> reads;
    std::string teletype;
    bool key_read = false, rebooted = false, jumped = false;
    std::vector<uint8_t> vector_at_reboot, table_at_jump, vector_at_jump;
    uint16_t ax = 0, bx = 0, cx = 0, dx = 0, cs = 0, ss = 0, bp = 0;

private:
    void carry(bool on) {
        uint64_t flags = 0;
        uc_reg_read(uc_, UC_X86_REG_EFLAGS, &flags);
        flags = on ? (flags | 1) : (flags & ~uint64_t(1));
        uc_reg_write(uc_, UC_X86_REG_EFLAGS, &flags);
    }
    static void interrupt(uc_engine*, uint32_t number, void* self) { static_cast<Boot*>(self)->serve(number); }
    // Unicorn hands code hooks the linear address (and reads IP as it).
    static void code(uc_engine*, uint64_t address, uint32_t, void* self) {
        if (address == 0x700 || address == 0x600) static_cast<Boot*>(self)->arrive(uint16_t(address / 16));
    }

    void serve(uint32_t number) {
        const uint16_t ax_in = reg(UC_X86_REG_AX);
        if (number == 0x13 && (ax_in >> 8) == 0x00) {
            set(UC_X86_REG_AX, 0);
            carry(false);
        } else if (number == 0x13 && (ax_in >> 8) == 0x02) {
            const uint16_t cx_in = reg(UC_X86_REG_CX), dx_in = reg(UC_X86_REG_DX);
            Read r{(cx_in >> 8) | ((cx_in & 0xC0u) << 2), unsigned(dx_in >> 8), cx_in & 0x3Fu, dx_in & 0xFFu,
                   unsigned(reg(UC_X86_REG_ES)) * 16 + reg(UC_X86_REG_BX)};
            reads.push_back(r);
            EXPECT_EQ(ax_in & 0xFF, 1);
            const size_t lba = (size_t(r.cylinder) * 2 + r.head) * spt_ + r.sector - 1;
            if (reads.size() - 1 == failing_read_ || bad_sectors.count(lba) || (lba + 1) * 512 > image_.size()) {
                set(UC_X86_REG_AX, 0x0400);
                carry(true);
                return;
            }
            uc_mem_write(uc_, r.linear, image_.data() + lba * 512, 512);
            set(UC_X86_REG_AX, 0x0001);
            carry(false);
        } else if (number == 0x10 && (ax_in >> 8) == 0x0E) {
            EXPECT_EQ(reg(UC_X86_REG_BX), 0x0007);
            teletype += char(ax_in & 0xFF);
        } else if (number == 0x16 && (ax_in >> 8) == 0x00) {
            key_read = true;
            set(UC_X86_REG_AX, 0x1C0D);
        } else if (number == 0x19) {
            rebooted = true;
            vector_at_reboot = memory(0x78, 4);
            uc_emu_stop(uc_);
        } else {
            ADD_FAILURE() << "unexpected INT " << std::hex << number << " AX=" << ax_in;
            uc_emu_stop(uc_);
        }
    }
    void arrive(uint16_t segment) {
        if (reg(UC_X86_REG_CS) != segment) return;
        jumped = true;
        cs = segment;
        ax = reg(UC_X86_REG_AX), bx = reg(UC_X86_REG_BX), cx = reg(UC_X86_REG_CX), dx = reg(UC_X86_REG_DX);
        ss = reg(UC_X86_REG_SS), bp = reg(UC_X86_REG_BP);
        table_at_jump = memory(0x7C3E, 11);
        vector_at_jump = memory(0x78, 4);
        uc_emu_stop(uc_);
    }

    uc_engine* uc_ = nullptr;
    std::vector<uint8_t> image_;
    size_t spt_;
    size_t failing_read_ = ~size_t(0);
};

struct Geometry {
    const char* name;
    char key;
    uint8_t bios_type;
    unsigned sectors_per_track, sectors_per_cluster, first_data_sector;
    uint8_t media;
};

// A diskette as VELLIDOR formats it for the selection.
std::vector<uint8_t> formatted(const Geometry& g) {
    TempDir dir;
    pc::MachineConfig config = TestMachine::default_config();
    config.floppies[0] = pc::FloppyConfig{true, g.bios_type, false, (dir / "d.img").string()};
    TestMachine t(std::string(1, g.key) + " Enter n Enter Esc Esc", config);
    EXPECT_EQ(t.run_program(), 0);
    return read_bytes<Bytes>(dir / "d.img");
}

// Puts the two system files' entries in the root directory, the first
// starting at a cluster whose three sectors cross a track; returns the LBA.
unsigned add_system_files(std::vector<uint8_t>& image, const Geometry& g, const char* first, const char* second) {
    unsigned cluster = 2;
    auto lba = [&](unsigned c) { return g.first_data_sector + (c - 2) * g.sectors_per_cluster; };
    while (lba(cluster) % g.sectors_per_track < g.sectors_per_track - 2 || lba(cluster) < 2 * g.sectors_per_track)
        ++cluster;
    const size_t root = size_t(g.first_data_sector - (g.sectors_per_cluster == 1 ? 14 : 7)) * 512;
    std::memcpy(image.data() + root, first, 11);
    std::memcpy(image.data() + root + 32, second, 11);
    image[root + 0x1A] = uint8_t(cluster);
    image[root + 0x1B] = uint8_t(cluster >> 8);
    for (unsigned i = 0; i < 3; ++i) std::fill_n(image.begin() + std::ptrdiff_t((lba(cluster) + i) * 512), 512, uint8_t(0xA0 + i));
    return lba(cluster);
}

class BootProgram : public ::testing::TestWithParam<Geometry> {};

TEST_P(BootProgram, LoadsTheFirstSystemFileAndJumpsTo0070WithTheRegisters) {
    const Geometry& g = GetParam();
    std::vector<uint8_t> image = formatted(g);
    ASSERT_FALSE(image.empty());
    const unsigned first = add_system_files(image, g, "IBMBIO  COM", "IBMDOS  COM");
    Boot boot(image, g.sectors_per_track);
    boot.run();
    ASSERT_TRUE(boot.jumped);
    EXPECT_EQ(boot.cs, 0x0070);
    EXPECT_EQ(boot.cx >> 8, g.media);
    EXPECT_EQ(boot.dx & 0xFF, 0);
    EXPECT_EQ(boot.bx, g.first_data_sector);
    EXPECT_EQ(boot.ax, 0);
    // The root directory's first sector, then three sectors, each by its CHS.
    ASSERT_EQ(boot.reads.size(), 4u);
    const unsigned root = g.first_data_sector - (g.sectors_per_cluster == 1 ? 14 : 7);
    const unsigned lbas[4] = {root, first, first + 1, first + 2};
    const unsigned places[4] = {0x500, 0x700, 0x900, 0xB00};
    for (size_t i = 0; i < 4; ++i) {
        const Read& r = boot.reads[i];
        EXPECT_EQ(r.sector, lbas[i] % g.sectors_per_track + 1) << i;
        EXPECT_EQ(r.head, lbas[i] / g.sectors_per_track % 2) << i;
        EXPECT_EQ(r.cylinder, lbas[i] / g.sectors_per_track / 2) << i;
        EXPECT_EQ(r.drive, 0u);
        EXPECT_EQ(r.linear, places[i]);
    }
    for (unsigned i = 0; i < 3; ++i) EXPECT_EQ(boot.memory(0x700 + 512 * i, 512), std::vector<uint8_t>(512, uint8_t(0xA0 + i)));
    // The parameter table, copied over the program's start with head settle
    // 15 and this diskette's sectors per track, is the one in force.
    std::vector<uint8_t> table(PARAMETER_TABLE, PARAMETER_TABLE + 11);
    table[4] = uint8_t(g.sectors_per_track);
    table[9] = 15;
    EXPECT_EQ(boot.table_at_jump, table);
    EXPECT_EQ(boot.vector_at_jump, (std::vector<uint8_t>{0x3E, 0x7C, 0x00, 0x00}));
}

TEST_P(BootProgram, WithoutTheSystemFilesShowsTheMessageWaitsAndBootsAgain) {
    const Geometry& g = GetParam();
    const std::vector<uint8_t> plain = formatted(g);
    std::vector<uint8_t> mismatch = plain;
    add_system_files(mismatch, g, "IBMBIO  COM", "MSDOS   SYS");
    struct Case {
        const char* name;
        const std::vector<uint8_t>& image;
        unsigned failing_read;
    };
    for (const Case& c : {Case{"no system files", plain, ~0u}, Case{"second name differs", mismatch, ~0u},
                          Case{"root unreadable", mismatch, 0}, Case{"system file unreadable", mismatch, 2}}) {
        Boot boot(c.image, g.sectors_per_track);
        boot.run(c.failing_read);
        EXPECT_FALSE(boot.jumped) << c.name;
        EXPECT_EQ(boot.teletype, "\r\nNon-System disk or disk error\r\nReplace and press any key when ready\r\n") << c.name;
        EXPECT_TRUE(boot.key_read) << c.name;
        EXPECT_TRUE(boot.rebooted) << c.name;
        EXPECT_EQ(boot.vector_at_reboot, (std::vector<uint8_t>{0xC7, 0xEF, 0x00, 0xF0})) << c.name;
    }
}

INSTANTIATE_TEST_SUITE_P(FourGeometries, BootProgram,
                         ::testing::Values(Geometry{"d144m", '0', 4, 18, 1, 33, 0xF0},
                                           Geometry{"d12m", '1', 2, 15, 1, 29, 0xF9},
                                           Geometry{"d720k", '2', 4, 9, 2, 14, 0xF9},
                                           Geometry{"d360k", '3', 2, 9, 2, 12, 0xFD}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });


// --- the boot program for KERNEL.SYS ---

const char BOOT_MESSAGE[] = "\r\nNon-System disk or disk error\r\nReplace and press any key when ready\r\n";

// The diskette with the boot program for KERNEL.SYS, as the transfer
// leaves it.
std::vector<uint8_t> with_kernel_program(std::vector<uint8_t> image) {
    std::memcpy(image.data() + 0x3E, vellidor::FREEDOS_BOOT_IMAGE + 0x3E, 0x1FE - 0x3E);
    return image;
}

size_t root_at(const Geometry& g) { return size_t(g.first_data_sector - (g.sectors_per_cluster == 1 ? 14 : 7)) * 512; }

// Entry `cluster` of both FATs (12 bits each).
void set_fat(std::vector<uint8_t>& image, const Geometry& g, unsigned cluster, unsigned value) {
    const size_t fat_bytes = (root_at(g) - 512) / 2;
    for (size_t fat = 512; fat < root_at(g); fat += fat_bytes) {
        uint8_t* at = image.data() + fat + cluster * 3 / 2;
        if (cluster & 1) {
            at[0] = uint8_t((at[0] & 0x0F) | (value << 4));
            at[1] = uint8_t(value >> 4);
        } else {
            at[0] = uint8_t(value);
            at[1] = uint8_t((at[1] & 0xF0) | (value >> 8 & 0x0F));
        }
    }
}

void put_entry(std::vector<uint8_t>& image, const Geometry& g, unsigned slot, const char* name, uint8_t attributes,
               unsigned cluster = 0, uint32_t size = 0) {
    uint8_t* entry = image.data() + root_at(g) + slot * 32;
    std::memcpy(entry, name, 11);
    entry[11] = attributes;
    entry[0x1A] = uint8_t(cluster), entry[0x1B] = uint8_t(cluster >> 8);
    for (int i = 0; i < 4; ++i) entry[0x1C + i] = uint8_t(size >> (8 * i));
}

// A KERNEL.SYS of `size` bytes, each sector's bytes its own, in root slot
// `slot` and along `clusters`; its bytes.
std::vector<uint8_t> add_kernel(std::vector<uint8_t>& image, const Geometry& g, const std::vector<unsigned>& clusters,
                                uint32_t size, unsigned slot = 0) {
    std::vector<uint8_t> bytes(size);
    for (uint32_t i = 0; i < size; ++i) bytes[i] = uint8_t(i * 7 + i / 512 * 29 + 1);
    put_entry(image, g, slot, "KERNEL  SYS", 0x27, clusters.empty() ? 0 : clusters[0], size);
    const size_t cluster_bytes = g.sectors_per_cluster * 512;
    for (size_t k = 0; k < clusters.size(); ++k) {
        const size_t from = k * cluster_bytes, n = from < size ? std::min(cluster_bytes, size - from) : 0;
        std::copy_n(bytes.begin() + std::ptrdiff_t(from), n,
                    image.begin() + std::ptrdiff_t(size_t(g.first_data_sector) * 512 + (clusters[k] - 2) * cluster_bytes));
        set_fat(image, g, clusters[k], k + 1 < clusters.size() ? clusters[k + 1] : 0xFFF);
    }
    return bytes;
}

// 40,000 bytes, past 07C00h from 00600h, in clusters that run backwards
// three apart: odd and even entries of the FAT, none next to the one before.
constexpr uint32_t KERNEL_SIZE = 40000;
std::vector<unsigned> scattered(const Geometry& g) {
    std::vector<unsigned> clusters;
    const unsigned count = (KERNEL_SIZE + g.sectors_per_cluster * 512 - 1) / (g.sectors_per_cluster * 512);
    for (unsigned k = 0; k < count; ++k) clusters.push_back(300 - 3 * k);
    return clusters;
}

class KernelBootProgram : public ::testing::TestWithParam<Geometry> {};

TEST_P(KernelBootProgram, LoadsKernelSysWholeAlongItsChainAndEntersItAt0060) {
    const Geometry& g = GetParam();
    std::vector<uint8_t> image = with_kernel_program(formatted(g));
    ASSERT_FALSE(image.empty());
    // Before it in the root: the label, a deleted KERNEL.SYS, a directory of
    // that name and other files, into the root's second sector.
    put_entry(image, g, 0, "FREEDOS    ", 0x08);
    put_entry(image, g, 1, "\xE5" "ERNEL  SYS", 0x20, 2, 512);
    put_entry(image, g, 2, "KERNEL  SYS", 0x10, 3);
    for (unsigned slot = 3; slot < 17; ++slot) put_entry(image, g, slot, "FILE    TXT", 0x20, 4, 10);
    const std::vector<uint8_t> kernel = add_kernel(image, g, scattered(g), KERNEL_SIZE, 17);

    Boot boot(image, g.sectors_per_track);
    boot.run(3);  // the fourth read fails once, and is tried again
    ASSERT_TRUE(boot.jumped) << boot.teletype;
    EXPECT_EQ(boot.cs, 0x0060);
    EXPECT_EQ(boot.bx & 0xFF, 0) << "BL = the boot drive";
    EXPECT_EQ(boot.dx & 0xFF, 0);
    EXPECT_EQ(boot.memory(0x600, KERNEL_SIZE), kernel);
    // SS:BP: the boot sector with its parameter block, out of the kernel's way.
    const uint32_t sector = uint32_t(boot.ss) * 16 + boot.bp;
    EXPECT_GE(sector, 0x600 + KERNEL_SIZE);
    EXPECT_EQ(boot.memory(sector, 512), std::vector<uint8_t>(image.begin(), image.begin() + 512));
    EXPECT_EQ(boot.memory(0x78, 4), (std::vector<uint8_t>{0xC7, 0xEF, 0x00, 0xF0})) << "the BIOS's table";
}

TEST_P(KernelBootProgram, ShowsTheMessageWhenKernelSysCannotBeLoaded) {
    const Geometry& g = GetParam();
    const std::vector<uint8_t> plain = with_kernel_program(formatted(g));
    const std::vector<unsigned> clusters = scattered(g);
    const size_t first_data = size_t(g.first_data_sector);
    struct Case {
        const char* name;
        std::function<void(std::vector<uint8_t>&, std::set<size_t>&)> prepare;
    };
    const Case cases[] = {
        {"no KERNEL.SYS", [](auto&, auto&) {}},
        {"an empty one", [&](auto& image, auto&) { add_kernel(image, g, {}, 0); }},
        {"its chain broken",
         [&](auto& image, auto&) {
             add_kernel(image, g, clusters, KERNEL_SIZE);
             set_fat(image, g, clusters[10], 0);
         }},
        {"larger than the room below the boot program",
         [&](auto& image, auto&) {
             std::vector<unsigned> contiguous;
             for (unsigned c = 2; c < 2 + 314 / g.sectors_per_cluster + 1; ++c) contiguous.push_back(c);
             add_kernel(image, g, contiguous, 314 * 512);
         }},
        {"root unreadable",
         [&](auto& image, auto& bad) {
             add_kernel(image, g, clusters, KERNEL_SIZE);
             bad.insert(root_at(g) / 512);
         }},
        {"FAT unreadable",
         [&](auto& image, auto& bad) {
             add_kernel(image, g, clusters, KERNEL_SIZE);
             bad.insert(1);
         }},
        {"a sector of it unreadable",
         [&](auto& image, auto& bad) {
             add_kernel(image, g, clusters, KERNEL_SIZE);
             bad.insert(first_data + (clusters[5] - 2) * g.sectors_per_cluster);
         }},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> image = plain;
        std::set<size_t> bad;
        c.prepare(image, bad);
        Boot boot(image, g.sectors_per_track);
        boot.bad_sectors = bad;
        boot.run();
        EXPECT_FALSE(boot.jumped) << c.name;
        EXPECT_EQ(boot.teletype, BOOT_MESSAGE) << c.name;
        EXPECT_TRUE(boot.key_read) << c.name;
        EXPECT_TRUE(boot.rebooted) << c.name;
    }
}

INSTANTIATE_TEST_SUITE_P(FourGeometries, KernelBootProgram,
                         ::testing::Values(Geometry{"d144m", '0', 4, 18, 1, 33, 0xF0},
                                           Geometry{"d12m", '1', 2, 15, 1, 29, 0xF9},
                                           Geometry{"d720k", '2', 4, 9, 2, 14, 0xF9},
                                           Geometry{"d360k", '3', 2, 9, 2, 12, 0xFD}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

}  // namespace
