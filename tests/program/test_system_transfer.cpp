// FORMSYS: the system transfer. Whole runs of the program format a diskette,
// answer the question and type a label; the diskette is then read as a user
// would: its root in order with the attributes, the boot sector's names,
// mdir, mattrib, mlabel and fsck.fat, and its boot program run on an x86
// emulator. Then the three searches, the failures that end the step, and
// COPY_FILE on its own.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <unicorn/unicorn.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>

#include "launcher/launcher.hpp"
#include "platform/services.hpp"
#include "tests/support/test_machine.hpp"

using namespace vellidor;
using testing_support::quoted;
using testing_support::fsck_complaints;
using testing_support::read_bytes;
using testing_support::run_command;
using testing_support::TempDir;
using testing_support::TestMachine;
using testing_support::write_bytes;
namespace fs = std::filesystem;
namespace attr = pc::file_attribute;

namespace {


std::string content(size_t size, char seed) {
    std::string s(size, '\0');
    for (size_t i = 0; i < size; ++i) s[i] = char(i * 13 + seed + i / 509);
    return s;
}

// A file made by the test with DOS attributes as a host directory keeps them.
void make_file(const fs::path& file, const std::string& bytes, uint8_t attributes = attr::archive) {
    fs::create_directories(file.parent_path());
    write_bytes(file, bytes);
    char text[8];
    std::snprintf(text, sizeof text, "0x%02X", attributes);
    ASSERT_EQ(::setxattr(file.c_str(), "user.dos.attrib", text, std::strlen(text), 0), 0);
    if (attributes & attr::read_only)
        fs::permissions(file, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                        fs::perm_options::remove);
}

void make_directory(const fs::path& dir, uint8_t attributes = attr::directory) {
    fs::create_directories(dir);
    char text[8];
    std::snprintf(text, sizeof text, "0x%02X", attributes & attr::settable);
    ASSERT_EQ(::setxattr(dir.c_str(), "user.dos.attrib", text, std::strlen(text), 0), 0);
}

struct Family {
    const char* name;
    const char* first;
    const char* second;
    const char* field;
};
const Family MSDOS{"MsDos", "IO.SYS", "MSDOS.SYS", "IO      SYSMSDOS   SYS"};
const Family PCDOS{"PcDos", "IBMBIO.COM", "IBMDOS.COM", "IBMBIO  COMIBMDOS  COM"};
const std::string TEMPLATE_FIELD = "IBMBIO  COMIBMDOS  COM";  // what the boot sector has without a transfer
const std::string KERNEL_FIELD = "KERNEL  SYS           ";   // the one of the boot program for KERNEL.SYS
const uint8_t SYSTEM = attr::read_only | attr::hidden | attr::system | attr::archive;

// The system files of a family (hidden, system, read-only) and COMMAND.COM
// in `root`, made by the test.
void system_files(const fs::path& root, const Family& f) {
    make_file(root / f.first, content(40000, 1), SYSTEM);
    make_file(root / f.second, content(37000, 2), SYSTEM);
    make_file(root / "COMMAND.COM", content(54645, 3));
}

// FreeDOS's system file and COMMAND.COM in `root`.
void freedos_files(const fs::path& root) {
    make_file(root / "KERNEL.SYS", content(45000, 4), SYSTEM);
    make_file(root / "COMMAND.COM", content(54645, 3));
}

// The root directory of a 1.44 MB diskette: name (11 bytes) and attributes
// of each entry, in order.
struct RootEntry {
    std::string name;
    uint8_t attributes;
    friend bool operator==(const RootEntry&, const RootEntry&) = default;
};
void PrintTo(const RootEntry& e, std::ostream* out) { *out << "'" << e.name << "' " << int(e.attributes); }
std::vector<RootEntry> root_of(const fs::path& image) {
    const std::string bytes = read_bytes(image);
    std::vector<RootEntry> entries;
    for (size_t at = 19 * 512; at < 33 * 512 && bytes.size() >= 33 * 512 && bytes[at] != 0; at += 32)
        entries.push_back({bytes.substr(at, 11), uint8_t(bytes[at + 11])});
    return entries;
}
std::string boot_field(const fs::path& image) { return read_bytes(image).substr(0x1E6, 22); }

std::string mtools(const std::string& command, const fs::path& image) {
    return run_command(command + " -i " + quoted(image) + " ::").output;
}

// Runs the program on a machine with these drives; A: is a 1.44 MB drive
// whose blank image lies in `images`.
struct Machines {
    TempDir c, d, images;
    fs::path a = images / "a.img";
    pc::MachineConfig config = TestMachine::default_config();
    std::unique_ptr<TestMachine> t;
    Machines() {
        config.host_directories[2] = c.path().string();
        config.floppies[0].image = a.string();
    }
    int run(const std::string& keys) {
        t = std::make_unique<TestMachine>(keys, config, TestMachine::Tracing::on);
        return t->run_program();
    }
    size_t traced(const std::string& prefix) {
        auto lines = t->trace_lines();
        return size_t(std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.rfind(prefix, 0) == 0; }));
    }
};

// Format, Y, a label, and the run ends at "Format Another".
const std::string FORMAT_Y_LABEL = "0 Enter y \"BACKUPDISK1\" Enter";

class Families : public ::testing::TestWithParam<Family> {};

TEST_P(Families, TheDisketteGetsTheSystemInOrderWithItsAttributesNamesAndLabel) {
    const Family& f = GetParam();
    Machines r;
    system_files(r.c.path(), f);
    ASSERT_EQ(r.run(FORMAT_Y_LABEL), launcher::exit_input_ended);
    ASSERT_EQ(r.t->text_at(26, 9, 14), "Format Another");

    auto fcb = [](const std::string& name) { return pc::fcb_name(name); };
    const std::vector<RootEntry> expected = {{fcb(f.first), SYSTEM}, {fcb(f.second), SYSTEM},
                                             {fcb("COMMAND.COM"), attr::archive}, {"BACKUPDISK1", attr::volume_label}};
    EXPECT_EQ(root_of(r.a), expected);
    EXPECT_EQ(boot_field(r.a), f.field);
    EXPECT_EQ(run_command("mtype -i " + quoted(r.a) + " ::/" + f.first).output, content(40000, 1));
    EXPECT_EQ(run_command("mtype -i " + quoted(r.a) + " ::/COMMAND.COM").output, content(54645, 3));

    const std::string listing = mtools("mdir -a", r.a);
    EXPECT_NE(listing.find("Volume in drive : is BACKUPDISK1"), std::string::npos) << listing;
    const size_t first = listing.find(fcb(f.first).substr(0, 8)), second = listing.find(fcb(f.second).substr(0, 8)),
                 command = listing.find("COMMAND  COM");
    EXPECT_TRUE(first < second && second < command && command != std::string::npos) << listing;
    const std::string attributes = run_command("mattrib -i " + quoted(r.a) + " ::/" + f.first + " ::/" + f.second +
                                               " ::/COMMAND.COM").output;
    EXPECT_EQ(attributes, std::string("  A  SHR     ::/") + f.first + "\n  A  SHR     ::/" + f.second +
                              "\n  A          ::/COMMAND.COM\n");
    EXPECT_EQ(mtools("mlabel -s", r.a), " Volume label is BACKUPDISK1\n");
    EXPECT_EQ(fsck_complaints(r.a), std::vector<std::string>{});

    // The sources are as they were, and so is the program.
    char text[16] = {};
    EXPECT_EQ(::getxattr((r.c / f.first).c_str(), "user.dos.attrib", text, sizeof text), 4);
    EXPECT_STREQ(text, "0x27");
    EXPECT_EQ(fs::status(r.c / f.first).permissions() & fs::perms::owner_write, fs::perms::none);
    EXPECT_EQ(S.ATTRIBUTE, S.STATUS_ATTR);
    EXPECT_EQ(r.t->machine().dos().current_drive(), 2) << "the start drive";
}

INSTANTIATE_TEST_SUITE_P(Both, Families, ::testing::Values(MSDOS, PCDOS),
                         [](const auto& p) { return std::string(p.param.name); });

// --- the boot program of the transferred diskette, on an x86 emulator ---

struct Boot {
    bool jumped = false;   // reached 0070:0000
    uint16_t ax = 0, bx = 0, cx = 0, dx = 0;
    std::vector<uint8_t> loaded;  // 0000:0700, three sectors
    std::string printed;          // by INT 10h AH=0Eh
};

// Runs the boot sector of a 1.44 MB image as the BIOS would: loaded at
// 0000:7C00 with DL = 0, INT 13h reading the image, vector 1Eh at a
// parameter table. It stops at 0070:0000, or where the boot program waits
// for a key or restarts the bootstrap.
Boot run_boot_sector(const std::string& image) {
    Boot out;
    uc_engine* uc = nullptr;
    EXPECT_EQ(uc_open(UC_ARCH_X86, UC_MODE_16, &uc), UC_ERR_OK);
    uc_mem_map(uc, 0, 0x100000, UC_PROT_ALL);
    const uint8_t table[11] = {0xDF, 0x02, 0x25, 0x02, 0x12, 0x1B, 0xFF, 0x6C, 0xF6, 0x0F, 0x08};
    uc_mem_write(uc, 0xFEFC7, table, sizeof table);
    const uint16_t vector[2] = {0xEFC7, 0xF000};
    uc_mem_write(uc, 0x1E * 4, vector, sizeof vector);
    uc_mem_write(uc, 0x7C00, image.data(), 512);

    struct Context {
        const std::string* image;
        Boot* out;
    } context{&image, &out};
    auto reg = [](uc_engine* e, int id) {
        uint16_t v = 0;
        uc_reg_read(e, id, &v);
        return v;
    };
    auto on_interrupt = +[](uc_engine* e, uint32_t number, void* user) {
        auto* c = static_cast<Context*>(user);
        auto r16 = [e](int id) {
            uint16_t v = 0;
            uc_reg_read(e, id, &v);
            return v;
        };
        const uint16_t ax = r16(UC_X86_REG_AX), cx = r16(UC_X86_REG_CX), dx = r16(UC_X86_REG_DX);
        uint32_t flags = 0;
        uc_reg_read(e, UC_X86_REG_EFLAGS, &flags);
        bool carry = false;
        if (number == 0x13 && (ax >> 8) == 0x02) {
            const unsigned cylinder = (cx >> 8) | ((cx & 0xC0) << 2), sector = cx & 0x3F, head = dx >> 8;
            const size_t lba = (cylinder * 2 + head) * 18 + sector - 1;
            const size_t count = ax & 0xFF;
            const uint32_t to = uint32_t(r16(UC_X86_REG_ES)) * 16 + r16(UC_X86_REG_BX);
            carry = (dx & 0xFF) != 0 || sector == 0 || (lba + count) * 512 > c->image->size();
            if (!carry) uc_mem_write(e, to, c->image->data() + lba * 512, count * 512);
            const uint16_t result = uint16_t(carry ? 0x0400 : count);
            uc_reg_write(e, UC_X86_REG_AX, &result);
        } else if (number == 0x13) {
            const uint16_t ok = 0;  // AH = 0: reset
            uc_reg_write(e, UC_X86_REG_AX, &ok);
        } else if (number == 0x10 && (ax >> 8) == 0x0E) {
            c->out->printed += char(ax & 0xFF);
        } else {
            uc_emu_stop(e);  // INT 16h (a key) or INT 19h: the boot failed
        }
        flags = carry ? flags | 1 : flags & ~1u;
        uc_reg_write(e, UC_X86_REG_EFLAGS, &flags);
    };
    auto on_arrival = +[](uc_engine* e, uint64_t, uint32_t, void* user) {
        static_cast<Context*>(user)->out->jumped = true;
        uc_emu_stop(e);
    };
    uc_hook interrupts, arrival;
    uc_hook_add(uc, &interrupts, UC_HOOK_INTR, reinterpret_cast<void*>(on_interrupt), &context, 1, 0);
    uc_hook_add(uc, &arrival, UC_HOOK_CODE, reinterpret_cast<void*>(on_arrival), &context, 0x700, 0x700);
    const uint16_t zero = 0;
    uc_reg_write(uc, UC_X86_REG_DX, &zero);
    uc_reg_write(uc, UC_X86_REG_CS, &zero);
    uc_emu_start(uc, 0x7C00, 0xFFFFFFFF, 0, 1'000'000);
    out.ax = reg(uc, UC_X86_REG_AX), out.bx = reg(uc, UC_X86_REG_BX);
    out.cx = reg(uc, UC_X86_REG_CX), out.dx = reg(uc, UC_X86_REG_DX);
    if (out.jumped && reg(uc, UC_X86_REG_CS) != 0x0070) out.jumped = false;
    out.loaded.resize(3 * 512);
    uc_mem_read(uc, 0x700, out.loaded.data(), out.loaded.size());
    uc_close(uc);
    return out;
}

TEST(BootProgram, LoadsTheFirstSystemFileOfTheTransferredDisketteAndJumpsToIt) {
    Machines r;
    system_files(r.c.path(), MSDOS);
    ASSERT_EQ(r.run(FORMAT_Y_LABEL), launcher::exit_input_ended);
    const Boot boot = run_boot_sector(read_bytes(r.a));
    ASSERT_TRUE(boot.jumped) << boot.printed;
    const std::string io = content(40000, 1);
    EXPECT_EQ(std::string(boot.loaded.begin(), boot.loaded.end()), io.substr(0, 1536)) << "its first three sectors";
    EXPECT_EQ(boot.cx >> 8, 0xF0) << "CH = the media descriptor";
    EXPECT_EQ(boot.dx & 0xFF, 0) << "DL = the drive";
    EXPECT_EQ(boot.bx, 33) << "BX, AX = the first data sector";
    EXPECT_EQ(boot.ax, 0);
}

TEST(BootProgram, WithoutTheTransferAsksForAnotherDiskette) {
    Machines r;
    system_files(r.c.path(), MSDOS);
    ASSERT_EQ(r.run("0 Enter n Enter"), launcher::exit_input_ended);
    const Boot boot = run_boot_sector(read_bytes(r.a));
    EXPECT_FALSE(boot.jumped);
    EXPECT_EQ(boot.printed, "\r\nNon-System disk or disk error\r\nReplace and press any key when ready\r\n");
}

// --- the three searches ---

struct Search {
    const char* name;
    std::function<void(Machines&)> prepare;
    std::vector<std::string> root;  // the diskette's files, in order
    std::string field;              // its boot sector's names
};
void PrintTo(const Search& s, std::ostream* out) { *out << s.name; }

const std::vector<std::string> MS_FILES = {"IO.SYS", "MSDOS.SYS", "COMMAND.COM"};

class Searches : public ::testing::TestWithParam<Search> {};

TEST_P(Searches, FindTheSystemWhereTheStepLooks) {
    Machines r;
    GetParam().prepare(r);
    ASSERT_EQ(r.run("0 Enter y Enter"), launcher::exit_input_ended);
    std::vector<std::string> files;
    for (const RootEntry& e : root_of(r.a)) files.push_back(pc::dos_name_of_fcb(e.name));
    EXPECT_EQ(files, GetParam().root);
    EXPECT_EQ(boot_field(r.a), GetParam().field);
    EXPECT_EQ(r.t->machine().dos().current_drive(), r.config.start_drive - 'A') << "the start drive again";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Searches,
    ::testing::Values(
        Search{"OnTheCurrentDrive", [](Machines& r) { system_files(r.c.path(), MSDOS); }, MS_FILES, MSDOS.field},
        Search{"CommandComInAFirstLevelDirectoryOfC",
               [](Machines& r) {
                   // Started from D:, which holds nothing.
                   r.config.host_directories[3] = r.d.path().string();
                   r.config.start_drive = 'D';
                   system_files(r.c.path(), MSDOS);
                   fs::remove(r.c / "COMMAND.COM");
                   make_directory(r.c / "UTIL");
                   make_file(r.c / "DOS" / "COMMAND.COM", content(54645, 3));
               },
               MS_FILES, MSDOS.field},
        Search{"StartedFromTheDisketteItFormats",
               [](Machines& r) {
                   ASSERT_EQ(run_command("mkfs.fat -C -F 12 " + quoted(r.a) + " 1440").status, 0);
                   r.config.start_drive = 'A';
                   system_files(r.c.path(), MSDOS);
               },
               MS_FILES, MSDOS.field},
        Search{"HiddenAndArchiveDirectoriesAreNotSearched",
               [](Machines& r) {
                   system_files(r.c.path(), MSDOS);
                   fs::remove(r.c / "COMMAND.COM");
                   make_directory(r.c / "HIDDEN", attr::directory | attr::hidden);
                   make_directory(r.c / "ARCHIVE", attr::directory | attr::archive);
                   make_file(r.c / "HIDDEN" / "COMMAND.COM", "x");
                   make_file(r.c / "ARCHIVE" / "COMMAND.COM", "x");
               },
               {}, TEMPLATE_FIELD},
        Search{"TheThirdSearchTakesTheDriveOfComspec",
               [](Machines& r) {
                   r.config.host_directories[3] = r.d.path().string();
                   r.config.environment = {"PATH=C:\\", "COMSPEC=D:\\DOS\\COMMAND.COM"};
                   system_files(r.d.path(), PCDOS);
               },
               {"IBMBIO.COM", "IBMDOS.COM", "COMMAND.COM"}, PCDOS.field},
        Search{"ComspecNamingNoDrive",
               [](Machines& r) {
                   r.config.host_directories[3] = r.d.path().string();
                   r.config.environment = {"COMSPEC=COMMAND.COM"};
                   system_files(r.d.path(), MSDOS);
               },
               {}, TEMPLATE_FIELD},
        Search{"KernelSysWhenNeitherPairIsThere", [](Machines& r) { freedos_files(r.c.path()); },
               {"KERNEL.SYS", "COMMAND.COM"}, KERNEL_FIELD},
        Search{"KernelSysWithCommandComInAFirstLevelDirectory",
               [](Machines& r) {
                   freedos_files(r.c.path());
                   fs::remove(r.c / "COMMAND.COM");
                   make_file(r.c / "FREEDOS" / "COMMAND.COM", content(54645, 3));
               },
               {"KERNEL.SYS", "COMMAND.COM"}, KERNEL_FIELD},
        Search{"AnMsDosPairWinsOverKernelSys",
               [](Machines& r) {
                   freedos_files(r.c.path());
                   system_files(r.c.path(), MSDOS);
               },
               MS_FILES, MSDOS.field},
        Search{"APcDosPairWinsOverKernelSys",
               [](Machines& r) {
                   freedos_files(r.c.path());
                   system_files(r.c.path(), PCDOS);
               },
               {"IBMBIO.COM", "IBMDOS.COM", "COMMAND.COM"}, PCDOS.field},
        Search{"IoSysWithoutMsdosSysIsNotTakenForKernelSys",
               [](Machines& r) {
                   freedos_files(r.c.path());
                   system_files(r.c.path(), MSDOS);
                   fs::remove(r.c / "MSDOS.SYS");
               },
               {"IO.SYS"}, TEMPLATE_FIELD},
        Search{"MissingMsdosSysLeavesIoSysAlone",
               [](Machines& r) {
                   system_files(r.c.path(), MSDOS);
                   fs::remove(r.c / "MSDOS.SYS");
               },
               {"IO.SYS"}, TEMPLATE_FIELD},
        Search{"MissingIbmbioComCopiesNothing",
               [](Machines& r) {
                   system_files(r.c.path(), PCDOS);
                   fs::remove(r.c / "IBMBIO.COM");
               },
               {}, TEMPLATE_FIELD},
        Search{"MissingIbmdosComLeavesIbmbioComAlone",
               [](Machines& r) {
                   system_files(r.c.path(), PCDOS);
                   fs::remove(r.c / "IBMDOS.COM");
               },
               {"IBMBIO.COM"}, TEMPLATE_FIELD},
        Search{"NoCommandComAnywhere",
               [](Machines& r) {
                   system_files(r.c.path(), MSDOS);
                   fs::remove(r.c / "COMMAND.COM");
               },
               {}, TEMPLATE_FIELD},
        Search{"LongDirectoryNamesOfTheFirstDriveDoNotStickToTheSecond",
               [](Machines& r) {
                   r.config.host_directories[3] = r.d.path().string();
                   r.config.start_drive = 'D';
                   for (const char* dir : {"ABCDEFGH.IJK", "LONGNAME.EXT", "ZZZZZZZZ.ZZZ"}) make_directory(r.d / dir);
                   system_files(r.c.path(), MSDOS);
                   fs::remove(r.c / "COMMAND.COM");
                   make_file(r.c / "DOS" / "COMMAND.COM", content(54645, 3));
               },
               MS_FILES, MSDOS.field},
        Search{"OnlyTheFirst150DirectoriesAreSearched",
               [](Machines& r) {
                   system_files(r.c.path(), MSDOS);
                   fs::remove(r.c / "COMMAND.COM");
                   for (int i = 0; i < 151; ++i) {
                       char name[8];
                       std::snprintf(name, sizeof name, "D%03d", i);
                       make_directory(r.c / name);
                   }
                   make_file(r.c / "D150" / "COMMAND.COM", "x");
               },
               {}, TEMPLATE_FIELD}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(Searches, EveryDirectoryIsTriedUnderItsOwnName) {
    Machines r;
    r.config.host_directories[3] = r.d.path().string();
    r.config.start_drive = 'D';
    make_directory(r.d / "ABCDEFGH.IJK");
    make_directory(r.c / "DOS");
    make_directory(r.c / "UTIL");
    ASSERT_EQ(r.run("0 Enter y Enter"), launcher::exit_input_ended);
    // D: by the first search; C: by the second, and by the third, since
    // COMSPEC names C: too.
    EXPECT_EQ(r.traced("21/3B DS:DX=\"D:\\ABCDEFGH.IJK\""), 1u);
    EXPECT_EQ(r.traced("21/3B DS:DX=\"C:\\DOS\""), 2u);
    EXPECT_EQ(r.traced("21/3B DS:DX=\"C:\\UTIL\""), 2u);
    EXPECT_EQ(r.traced("21/3B DS:DX=\"C:\\DOSDEFGH"), 0u);
}

// A search of a root with many directories and no COMMAND.COM makes find
// calls and no video call for long stretches: the front end is let look
// at the display and its keys after each, so that it stays live.
TEST(Searches, LetTheFrontEndFollowAtEveryFind) {
    struct Polled : testing_support::ScriptedHost {
        Polled() : ScriptedHost("y") {}
        void poll(pc::HostPort&) override { ++polls; }
        int polls = 0;
    } host;
    TempDir c;
    for (int i = 0; i < 30; ++i) make_directory(c / ("DIR" + std::to_string(i)));
    pc::MachineConfig config = TestMachine::default_config();
    config.host_directories[2] = c.path().string();
    config.floppies[0].image = "";
    pc::Machine machine(config, host);
    pc::Machine::Binding binding(machine);
    reset_state();
    S.OLD_DRIVE_NUM = 2;
    SYSTEM_DISK();
    EXPECT_EQ(S.FOUND_FLAG, 0);
    // Three searches, each a find-first and -next through the root and a
    // find-first in each of its 30 directories.
    EXPECT_GE(host.polls, 3 * (30 + 31));
}

// --- the question ---

TEST(TransferQuestion, AnyKeyButYMeansNoAndNothingIsSearched) {
    // Each run stops at the label prompt: row 26 holds it alone, from the
    // box line at column 4 to the one at column 76.
    const std::string row = std::string(12, ' ') + "Enter Volume Label ( 11 Characters )" + std::string(23, ' ');
    for (const char* key : {"n", "N", "Esc", "x", "Enter", "y"}) {
        Machines r;
        system_files(r.c.path(), MSDOS);
        ASSERT_EQ(r.run(std::string("0 Enter ") + key), launcher::exit_input_ended) << key;
        EXPECT_EQ(r.t->text_at(26, 5, 71), row) << key;
        if (std::string(key) == "y") continue;
        EXPECT_TRUE(root_of(r.a).empty()) << key;
        EXPECT_EQ(r.traced("21/0E"), 1u) << key << ": only the start drive, made current again";
        EXPECT_EQ(r.traced("21/4E"), 0u) << key;
        EXPECT_EQ(r.traced("21/3B"), 0u) << key;
    }
}

TEST(TransferQuestion, ASearchDriveThatCannotBeEnteredEndsTheStep) {
    // No C: at all: the second search cannot enter it, and E: of COMSPEC,
    // which holds the system, is never tried.
    TempDir dir;
    system_files(dir / "e", MSDOS);
    fs::create_directories(dir / "d");
    EXPECT_EQ(testing_support::run_vellidor({"--drive-c", "", "--drive-d", "d", "--drive-e", "e", "--start", "D:\\",
                                             "--env", "COMSPEC=E:\\COMMAND.COM", "--keys", "0 Enter y Enter",
                                             "--trace", "t.txt"},
                                            dir.path()),
              launcher::exit_input_ended);
    EXPECT_TRUE(root_of(dir / "a.img").empty());
    const std::string trace = read_bytes(dir / "t.txt");
    EXPECT_NE(trace.find("21/3B DS:DX=\"C:\\\" -> AX=0003 CF=1"), std::string::npos);
    EXPECT_EQ(trace.find("21/0E DL=04"), std::string::npos) << "E: is not searched";

    // A diskette drive without its diskette: DOS asks, F, and the step ends
    // though C: holds the system.
    TempDir other;
    system_files(other / "c", MSDOS);
    ASSERT_EQ(run_command("mkfs.fat -C -F 12 " + quoted(other / "b.img") + " 1440").status, 0);
    EXPECT_EQ(testing_support::run_vellidor({"--drive-c", "c", "--drive-b", "1.44m:b.img", "--start", "B:\\", "--keys",
                                             "0 Enter {eject B} y f Enter", "--screen-text", "s.txt"},
                                            other.path()),
              launcher::exit_input_ended);
    EXPECT_TRUE(root_of(other / "a.img").empty());
}

TEST(TransferQuestion, AnExtendedKeyMeansNoAndIsOneKey) {
    Machines r;
    system_files(r.c.path(), MSDOS);
    // F1 at the question, Enter at the label: "Format Another" waits for a
    // key of its own, the second byte of F1 went with it.
    ASSERT_EQ(r.run("0 Enter F1 Enter"), launcher::exit_input_ended);
    EXPECT_TRUE(root_of(r.a).empty());
    EXPECT_EQ(r.t->text_at(26, 9, 64), "Format Another 3 1/2 HD Diskette In Drive A: ? - ESC To Reselect");
}

TEST(TransferQuestion, TheStartDirectoryComesBackAfterEachDiskette) {
    Machines r;
    system_files(r.c.path(), MSDOS);
    fs::create_directories(r.c / "WORK");
    r.config.start_directory = "WORK";
    // The second diskette holds the system of the first: DOS finds data on
    // it, and the formatter asks before it goes on.
    ASSERT_EQ(r.run("0 Enter y Enter y Enter y y Enter"), launcher::exit_input_ended);
    EXPECT_EQ(r.traced("21/3B DS:DX=\"C:\\WORK\" -> AX=0000 CF=0"), 2u);
    char directory[64];
    pc::dos::get_current_directory(3, directory);
    EXPECT_STREQ(directory, "WORK");
    EXPECT_EQ(root_of(r.a).size(), 3u) << "the second diskette got the system too";
}

// --- what happens to the sources ---

// What a host directory's files are on the host: for each name its mode
// bits, its extended attributes (names and values) and its bytes.
std::map<std::string, std::string> host_state(const fs::path& dir) {
    std::map<std::string, std::string> state;
    for (const auto& entry : fs::directory_iterator(dir)) {
        const std::string path = entry.path().string();
        struct stat st {};
        ::lstat(path.c_str(), &st);
        std::string s = "mode " + std::to_string(st.st_mode & 07777);
        char names[1024];
        const ssize_t n = ::llistxattr(path.c_str(), names, sizeof names);
        for (ssize_t at = 0; at < n; at += ssize_t(std::strlen(names + at)) + 1) {
            char value[256];
            const ssize_t v = ::lgetxattr(path.c_str(), names + at, value, sizeof value);
            s += std::string(" ") + (names + at) + "=" + std::string(value, size_t(std::max<ssize_t>(v, 0)));
        }
        s += " " + read_bytes(entry.path());
        state[entry.path().filename().string()] = s;
    }
    return state;
}

// A transfer ends finished, failed (the diskette write-protected after the
// format, F at DOS's prompt) or aborted (A there, which ends the program at
// once): the sources are exactly as they were, on a host directory (read-
// only as the permission, attributes in user.dos.attrib or none) and on a
// FAT disk image.
struct Outcome {
    const char* name;
    const char* keys;
    int status;
};
void PrintTo(const Outcome& o, std::ostream* out) { *out << o.name; }
class SourcesAfter : public ::testing::TestWithParam<Outcome> {};

TEST_P(SourcesAfter, ATransferAreAsItFoundThem) {
    const Outcome& o = GetParam();
    TempDir dir;
    // A host directory: read-only by permission with 0x27 stored, 0x27
    // stored on a file the owner may write, and no attribute at all on a
    // file that only the group may write.
    const fs::path c = dir / "c";
    make_file(c / "IO.SYS", content(40000, 1), SYSTEM);
    make_file(c / "MSDOS.SYS", content(37000, 2), SYSTEM);
    fs::permissions(c / "MSDOS.SYS", fs::perms(0644));
    write_bytes(c / "COMMAND.COM", content(54645, 3));
    fs::permissions(c / "COMMAND.COM", fs::perms(0464));
    const auto before = host_state(c);
    EXPECT_EQ(testing_support::run_vellidor({"--drive-c", "c", "--keys", o.keys}, dir.path()), o.status);
    EXPECT_EQ(host_state(c), before);
    if (std::string(o.name) == "Finished") {
        EXPECT_EQ(boot_field(dir / "a.img"), MSDOS.field);
    }

    // The same system on a FAT disk image as C:.
    TempDir other;
    const fs::path image = other / "c.img";
    ASSERT_EQ(run_command("mkfs.fat -C " + quoted(image) + " 4096").status, 0);
    for (const auto& [name, bytes] : {std::pair{"IO.SYS", content(40000, 1)}, {"MSDOS.SYS", content(37000, 2)},
                                      {"COMMAND.COM", content(54645, 3)}}) {
        write_bytes(other / name, bytes);
        ASSERT_EQ(run_command("mcopy -i " + quoted(image) + " " + quoted(other / name) + " ::/" + name).status, 0);
    }
    ASSERT_EQ(run_command("mattrib -i " + quoted(image) + " +r +h +s ::/IO.SYS ::/MSDOS.SYS").status, 0);
    const std::string bytes = read_bytes(image);
    const auto mode = fs::status(image).permissions();
    EXPECT_EQ(testing_support::run_vellidor({"--drive-c", "c.img", "--keys", o.keys}, other.path()), o.status);
    EXPECT_EQ(read_bytes(image) == bytes, true) << "the image is as it was";
    EXPECT_EQ(fs::status(image).permissions(), mode);
    EXPECT_EQ(run_command("mattrib -i " + quoted(image) + " ::/IO.SYS ::/COMMAND.COM").output,
              "  A  SHR     ::/IO.SYS\n  A          ::/COMMAND.COM\n");
}

INSTANTIATE_TEST_SUITE_P(Transfers, SourcesAfter,
                         ::testing::Values(Outcome{"Finished", "0 Enter y Enter", launcher::exit_input_ended},
                                           Outcome{"Failed", "0 Enter {protect A on} y f Enter", launcher::exit_input_ended},
                                           Outcome{"Aborted", "0 Enter {protect A on} y a", launcher::exit_aborted}),
                         [](const auto& p) { return std::string(p.param.name); });

// A user who is not root, with system files of root's that the user may
// read but not write (mode 0644, the usual case) or may not write as DOS
// sees it (0444): they are opened for reading and copied. A system file the
// user may not read ends the step as a missing one does, and the boot
// sector then names no system files of the transfer.
constexpr unsigned NOBODY = 65534;
struct UserCase {
    const char* name;
    unsigned io_mode, msdos_mode;
    std::vector<std::string> root;  // the diskette's files, in order
    bool system_named;              // the boot sector names IO.SYS and MSDOS.SYS
};
void PrintTo(const UserCase& c, std::ostream* out) { *out << c.name; }
class AsAUser : public ::testing::TestWithParam<UserCase> {};

TEST_P(AsAUser, TheSystemFilesOfRootAreCopiedWhereTheUserMayReadThem) {
    if (::geteuid() != 0) GTEST_SKIP() << "making system files of another owner needs root, as CI runs";
    const UserCase& u = GetParam();
    TempDir dir;
    fs::permissions(dir.path(), fs::perms(0755));
    const fs::path c = dir / "c", work = dir / "work";
    make_file(c / "IO.SYS", content(40000, 1), attr::hidden | attr::system | attr::archive);
    make_file(c / "MSDOS.SYS", content(37000, 2), attr::hidden | attr::system | attr::archive);
    write_bytes(c / "COMMAND.COM", content(54645, 3));
    fs::permissions(c / "IO.SYS", fs::perms(u.io_mode));
    fs::permissions(c / "MSDOS.SYS", fs::perms(u.msdos_mode));
    fs::create_directories(work);
    ASSERT_EQ(::chown(work.c_str(), NOBODY, NOBODY), 0);
    const auto before = host_state(c);

    std::string error;
    ASSERT_EQ(testing_support::run_vellidor_as(NOBODY, {"--drive-c", c.string(), "--keys", "0 Enter y Enter"}, work,
                                               &error),
              launcher::exit_input_ended)
        << error;
    struct stat st {};
    ASSERT_EQ(::stat((work / "a.img").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, NOBODY) << "the run was the user's";
    std::vector<std::string> names;
    for (const RootEntry& e : root_of(work / "a.img")) names.push_back(e.name);
    EXPECT_EQ(names, u.root);
    const std::string listing = mtools("mdir -a", work / "a.img");
    for (const std::string& name : u.root) EXPECT_NE(listing.find(name.substr(0, 8)), std::string::npos) << listing;
    EXPECT_EQ(boot_field(work / "a.img"), u.system_named ? MSDOS.field : TEMPLATE_FIELD);
    if (u.system_named) {
        EXPECT_EQ(run_command("mtype -i " + quoted(work / "a.img") + " ::/MSDOS.SYS").output, content(37000, 2));
    }
    EXPECT_EQ(host_state(c), before);
    EXPECT_EQ(fsck_complaints(work / "a.img"), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(
    Modes, AsAUser,
    ::testing::Values(UserCase{"Readable", 0644, 0644, {"IO      SYS", "MSDOS   SYS", "COMMAND COM"}, true},
                      UserCase{"ReadOnly", 0444, 0444, {"IO      SYS", "MSDOS   SYS", "COMMAND COM"}, true},
                      UserCase{"UnreadableIoSys", 0600, 0644, {}, false},
                      UserCase{"UnreadableMsdosSys", 0644, 0600, {"IO      SYS"}, false}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(CopyFile, TheSourcesKeepTheirAttributesWhenTheCopiesFail) {
    TempDir dir;
    system_files(dir / "c", MSDOS);
    // The diskette write-protected after the format: the create of IO.SYS
    // meets DOS's prompt, F fails it, and the step ends there.
    EXPECT_EQ(testing_support::run_vellidor({"--drive-c", "c", "--keys", "0 Enter {protect A on} y f Enter"},
                                            dir.path()),
              launcher::exit_input_ended);
    EXPECT_TRUE(root_of(dir / "a.img").empty());
    EXPECT_EQ(boot_field(dir / "a.img"), TEMPLATE_FIELD);
    for (const char* name : {"IO.SYS", "MSDOS.SYS"}) {
        char text[16] = {};
        EXPECT_EQ(::getxattr((dir / "c" / name).c_str(), "user.dos.attrib", text, sizeof text), 4) << name;
        EXPECT_STREQ(text, "0x27") << name;
        EXPECT_EQ(fs::status(dir / "c" / name).permissions() & fs::perms::owner_write, fs::perms::none) << name;
    }
}

TEST(CopyFile, AWriteThatFailsPartWayLeavesNoClusterPastTheFilesSize) {
    TempDir dir;
    system_files(dir / "c", MSDOS);
    // Head 0 of cylinder 2 never formats: IO.SYS, from cluster 2 (sector
    // 33) on, meets its first missing sector 72 in the second block. DOS
    // asks, F fails the write, and the transfer ends with IO.SYS as far as
    // it got.
    EXPECT_EQ(testing_support::run_vellidor(
                  {"--drive-c", "c", "--bad-track", "A:2:0", "--keys", "0 Enter x y f Enter"}, dir.path()),
              launcher::exit_input_ended);
    const std::vector<RootEntry> root = root_of(dir / "a.img");
    ASSERT_EQ(root.size(), 1u);
    EXPECT_EQ(root[0], (RootEntry{"IO      SYS", SYSTEM}));
    EXPECT_EQ(run_command("mtype -i " + quoted(dir / "a.img") + " ::/IO.SYS").output, content(39 * 512, 1));
    EXPECT_EQ(boot_field(dir / "a.img"), TEMPLATE_FIELD);
    EXPECT_EQ(fsck_complaints(dir / "a.img"), std::vector<std::string>{});
}

TEST(CopyFile, AReadOnlyTargetIsReplaced) {
    TempDir images;
    const fs::path a = images / "a.img";
    ASSERT_EQ(run_command("mkfs.fat -C -F 12 " + quoted(a) + " 1440").status, 0);
    write_bytes(images / "old", "the old one");
    ASSERT_EQ(run_command("mcopy -i " + quoted(a) + " " + quoted(images / "old") + " ::/COMMAND.COM").status, 0);
    ASSERT_EQ(run_command("mattrib -i " + quoted(a) + " +r +h ::/COMMAND.COM").status, 0);
    pc::MachineConfig config = TestMachine::default_config();
    config.floppies[0].image = a.string();
    TestMachine t("", config);
    make_file(t.drive_c() / "COMMAND.COM", content(20000, 5), attr::read_only | attr::archive);
    S.CUR_DISK = 0;

    COPY_FILE("COMMAND.COM");

    EXPECT_EQ(pc::dos::get_file_attributes("A:\\COMMAND.COM").cx, attr::read_only | attr::archive);
    EXPECT_EQ(pc::dos::get_file_attributes("C:\\COMMAND.COM").cx, attr::read_only | attr::archive);
    EXPECT_EQ(run_command("mtype -i " + quoted(a) + " ::/COMMAND.COM").output, content(20000, 5));
    EXPECT_EQ(fsck_complaints(a), std::vector<std::string>{});
}

TEST(CopyFile, ADisketteTooSmallTakesWhatFitsAndTheSourcesStayAsTheyWere) {
    Machines r;
    system_files(r.c.path(), MSDOS);
    make_file(r.c / "IO.SYS", content(1'500'000, 1), SYSTEM);
    ASSERT_EQ(r.run(FORMAT_Y_LABEL), launcher::exit_input_ended);
    const std::vector<RootEntry> root = root_of(r.a);
    ASSERT_GE(root.size(), 2u);
    EXPECT_EQ(root[0], (RootEntry{"IO      SYS", SYSTEM}));
    EXPECT_EQ(run_command("mtype -i " + quoted(r.a) + " ::/IO.SYS").output.size(), 2847u * 512u) << "what fitted";
    EXPECT_EQ(pc::dos::get_file_attributes("C:\\IO.SYS").cx, SYSTEM);
    EXPECT_EQ(pc::dos::get_file_attributes("C:\\MSDOS.SYS").cx, SYSTEM);
    EXPECT_EQ(fsck_complaints(r.a), std::vector<std::string>{});
}

// --- FreeDOS: KERNEL.SYS and COMMAND.COM ---

// The boot sector a diskette of the run has when it gets no system: the
// parameter block of the run's last one and today's boot program.
std::string plain_boot_sector() {
    std::string sector(reinterpret_cast<const char*>(vellidor::BOOT_SECTOR), 0x3E);
    return sector + std::string(reinterpret_cast<const char*>(vellidor::BOOT_SECTOR_IMAGE) + 0x3E, 512 - 0x3E);
}

TEST(FreedosTransfer, KernelSysAndCommandComGoOnWithTheBootProgramForKernelSys) {
    Machines r;
    freedos_files(r.c.path());
    const auto before = host_state(r.c.path());
    ASSERT_EQ(r.run(FORMAT_Y_LABEL), launcher::exit_input_ended);
    const std::vector<RootEntry> expected = {{"KERNEL  SYS", SYSTEM}, {"COMMAND COM", attr::archive},
                                             {"BACKUPDISK1", attr::volume_label}};
    EXPECT_EQ(root_of(r.a), expected);
    EXPECT_EQ(run_command("mtype -i " + quoted(r.a) + " ::/KERNEL.SYS").output, content(45000, 4));
    EXPECT_EQ(run_command("mtype -i " + quoted(r.a) + " ::/COMMAND.COM").output, content(54645, 3));
    EXPECT_EQ(run_command("mattrib -i " + quoted(r.a) + " ::/KERNEL.SYS").output, "  A  SHR     ::/KERNEL.SYS\n");
    EXPECT_EQ(fsck_complaints(r.a), std::vector<std::string>{});
    EXPECT_EQ(host_state(r.c.path()), before) << "the sources as they were";
    // The jump and the parameter block as the format wrote them, the rest
    // the boot program for KERNEL.SYS; the program's own sector is as it was
    // for the next diskette.
    const std::string plain = plain_boot_sector(), boot = read_bytes(r.a).substr(0, 512);
    EXPECT_EQ(boot.substr(0, 0x3E), plain.substr(0, 0x3E));
    EXPECT_EQ(boot.substr(0x3E), std::string(reinterpret_cast<const char*>(vellidor::FREEDOS_BOOT_IMAGE) + 0x3E, 512 - 0x3E));
    EXPECT_EQ(boot_field(r.a), KERNEL_FIELD);

    // The same diskette again, without the system: today's boot sector,
    // byte for byte.
    ASSERT_EQ(r.run("0 Enter y n Enter"), launcher::exit_input_ended);
    EXPECT_EQ(root_of(r.a), std::vector<RootEntry>{});
    EXPECT_EQ(read_bytes(r.a).substr(0, 512), plain_boot_sector());
}

TEST(FreedosTransfer, AKernelSysThatDoesNotFitLeavesTodaysBootProgramAndNoCommandCom) {
    Machines r;
    freedos_files(r.c.path());
    make_file(r.c / "KERNEL.SYS", content(1'500'000, 4), SYSTEM);
    ASSERT_EQ(r.run(FORMAT_Y_LABEL), launcher::exit_input_ended);
    const std::vector<RootEntry> expected = {{"KERNEL  SYS", SYSTEM}, {"BACKUPDISK1", attr::volume_label}};
    EXPECT_EQ(root_of(r.a), expected);
    EXPECT_EQ(read_bytes(r.a).substr(0, 512), plain_boot_sector());
    EXPECT_EQ(pc::dos::get_file_attributes("C:\\KERNEL.SYS").cx, SYSTEM);
    EXPECT_EQ(fsck_complaints(r.a), std::vector<std::string>{});
}

}  // namespace
