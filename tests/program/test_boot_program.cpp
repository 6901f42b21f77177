// The boot sector's program, run in an x86 emulator (Unicorn) with the BIOS
// calls it makes served by the test: the load path for each of the four
// geometries, and the message path (no system files, a name mismatch, a
// read error).
#include <gtest/gtest.h>
#include <unicorn/unicorn.h>

#include <cstring>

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

    // Runs from 0000:7C00 with DL = 0 until the jump to 0070:0000 or INT 19h.
    void run(unsigned failing_read = ~0u) {
        failing_read_ = failing_read;
        set(UC_X86_REG_CS, 0);
        set(UC_X86_REG_DX, 0);
        set(UC_X86_REG_SP, 0x7000);  // wherever the BIOS left it
        uc_emu_start(uc_, 0x7C00, 0xFFFFF, 0, 100000);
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

    std::vector<Read> reads;
    std::string teletype;
    bool key_read = false, rebooted = false, jumped = false;
    std::vector<uint8_t> vector_at_reboot, table_at_jump, vector_at_jump;
    uint16_t ax = 0, bx = 0, cx = 0, dx = 0, cs = 0;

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
        if (address == 0x700) static_cast<Boot*>(self)->arrive();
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
            if (reads.size() - 1 == failing_read_ || (lba + 1) * 512 > image_.size()) {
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
    void arrive() {
        if (reg(UC_X86_REG_CS) != 0x0070) return;
        jumped = true;
        ax = reg(UC_X86_REG_AX), bx = reg(UC_X86_REG_BX), cx = reg(UC_X86_REG_CX), dx = reg(UC_X86_REG_DX);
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

}  // namespace
