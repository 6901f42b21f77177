// DOS file handles (INT 21h 3Ch, 3Dh, 3Eh, 3Fh, 40h) over a host directory
// drive: handles, access modes, DOS error codes, and a host directory that
// is never left, not through "..", nor a symbolic link, nor a FIFO.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <algorithm>
#include <cstdio>

#include "platform/base/machine_stop.hpp"
#include "platform/services.hpp"
#include "tests/support/test_machine.hpp"
#include "tests/support/trace_reader.hpp"

using testing_support::TempDir;
using testing_support::TestMachine;
namespace fs = std::filesystem;
namespace dos = pc::dos;

namespace {

using testing_support::read_bytes;
using testing_support::write_bytes;
const uint8_t* data(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

class DosFiles : public ::testing::Test {
protected:
    TestMachine t;
    fs::path c(const std::string& name) const { return t.drive_c() / name; }
};

TEST_F(DosFiles, CreateWriteCloseThenOpenReadGivesTheBytesBack) {
    pc::DosReturn created = dos::create_file("C:\\NEW.DAT", 0);
    ASSERT_FALSE(created.carry);
    EXPECT_EQ(created.ax, 5) << "handles 0-4 are the standard devices";
    EXPECT_EQ(dos::write_file(created.ax, 5, data("HELLO")).ax, 5);
    EXPECT_FALSE(dos::close_file(created.ax).carry);
    EXPECT_EQ(read_bytes(c("NEW.DAT")), "HELLO");

    pc::DosReturn opened = dos::open_file("c:\\new.dat", 0x90);
    ASSERT_FALSE(opened.carry);
    EXPECT_EQ(opened.ax, 5) << "a closed handle is given again";
    uint8_t buffer[128] = {};
    pc::DosReturn got = dos::read_file(opened.ax, 128, buffer);
    EXPECT_FALSE(got.carry);
    EXPECT_EQ(got.ax, 5) << "a short file reads short, without error";
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 5), "HELLO");
    got = dos::read_file(opened.ax, 128, buffer);
    EXPECT_FALSE(got.carry);
    EXPECT_EQ(got.ax, 0) << "at the end of the file";
    dos::close_file(opened.ax);
}

TEST_F(DosFiles, FilesGetHandlesFiveToNineteenThenTooManyOpenFiles) {
    write_bytes(c("A.TXT"), "a");
    for (uint16_t h = 5; h < 20; ++h) EXPECT_EQ(dos::open_file("C:\\A.TXT", 0x90).ax, h);
    pc::DosReturn full = dos::open_file("C:\\A.TXT", 0x90);
    EXPECT_TRUE(full.carry);
    EXPECT_EQ(full.ax, 0x04);
    EXPECT_FALSE(dos::close_file(7).carry);
    EXPECT_EQ(dos::open_file("C:\\A.TXT", 0x90).ax, 7);
}

struct ModeCase {
    uint8_t mode;
    bool may_read, may_write;
};

class OpenModes : public DosFiles, public ::testing::WithParamInterface<ModeCase> {};

TEST_P(OpenModes, AccessCodeDecidesReadAndWrite) {
    write_bytes(c("DATA.BIN"), "0123456789");
    pc::DosReturn opened = dos::open_file("C:\\DATA.BIN", GetParam().mode);
    ASSERT_FALSE(opened.carry);
    uint8_t buffer[4];
    pc::DosReturn r = dos::read_file(opened.ax, 4, buffer);
    EXPECT_EQ(r.carry, !GetParam().may_read);
    EXPECT_EQ(r.ax, GetParam().may_read ? 4 : 0x05);
    pc::DosReturn w = dos::write_file(opened.ax, 2, data("XY"));
    EXPECT_EQ(w.carry, !GetParam().may_write);
    EXPECT_EQ(w.ax, GetParam().may_write ? 2 : 0x05);
    dos::close_file(opened.ax);
    // The file is opened, not emptied: a write replaces bytes in place.
    const std::string expected = !GetParam().may_write ? "0123456789"
                                 : GetParam().may_read ? "0123XY6789"
                                                       : "XY23456789";
    EXPECT_EQ(read_bytes(c("DATA.BIN")), expected);
}

INSTANTIATE_TEST_SUITE_P(Modes, OpenModes,
                         ::testing::Values(ModeCase{0x90, true, false}, ModeCase{0x91, false, true},
                                           ModeCase{0x92, true, true}, ModeCase{0x00, true, false},
                                           ModeCase{0x42, true, true}, ModeCase{0x21, false, true}),
                         [](const auto& test) {
                             char name[16];
                             std::snprintf(name, sizeof name, "Mode%02Xh", test.param.mode);
                             return std::string(name);
                         });

TEST_F(DosFiles, OpenModesOutsideWhatDosKnowsAreInvalidAccess) {
    write_bytes(c("DATA.BIN"), "x");
    for (uint8_t mode : std::initializer_list<uint8_t>{0x03, 0x07, 0x93, 0x08, 0x50, 0x70}) {
        pc::DosReturn r = dos::open_file("C:\\DATA.BIN", mode);
        EXPECT_TRUE(r.carry) << int(mode);
        EXPECT_EQ(r.ax, 0x0C) << int(mode);
    }
}

TEST_F(DosFiles, CreateEmptiesAnExistingFileAndWriteOfZeroSetsTheSize) {
    write_bytes(c("OLD.TXT"), "0123456789");
    pc::DosReturn created = dos::create_file("C:\\OLD.TXT", 0);
    ASSERT_FALSE(created.carry);
    EXPECT_EQ(fs::file_size(c("OLD.TXT")), 0u);
    dos::write_file(created.ax, 6, data("ABCDEF"));
    dos::close_file(created.ax);

    pc::DosReturn opened = dos::open_file("C:\\OLD.TXT", 0x92);
    uint8_t buffer[4];
    dos::read_file(opened.ax, 4, buffer);
    pc::DosReturn cut = dos::write_file(opened.ax, 0, buffer);
    EXPECT_FALSE(cut.carry);
    EXPECT_EQ(cut.ax, 0);
    dos::close_file(opened.ax);
    EXPECT_EQ(read_bytes(c("OLD.TXT")), "ABCD");
}

TEST_F(DosFiles, FailuresAreDosErrorCodes) {
    fs::create_directory(c("SUB"));
    const struct {
        const char* what;
        pc::DosReturn result;
        uint16_t code;
    } cases[] = {
        {"open a missing file", dos::open_file("C:\\NONE.TXT", 0x90), 0x02},
        {"open in a missing directory", dos::open_file("C:\\NODIR\\X.TXT", 0x90), 0x03},
        {"open above the root", dos::open_file("C:\\..\\X.TXT", 0x90), 0x03},
        {"open on a drive DOS does not have", dos::open_file("Q:\\X.TXT", 0x90), 0x03},
        {"open an empty path", dos::open_file("", 0x90), 0x03},
        {"open the root", dos::open_file("C:\\", 0x90), 0x03},
        {"open a wildcard", dos::open_file("C:\\*.TXT", 0x90), 0x03},
        {"open a directory", dos::open_file("C:\\SUB", 0x90), 0x05},
        {"create over a directory", dos::create_file("C:\\SUB", 0), 0x05},
        {"create in a missing directory", dos::create_file("C:\\NODIR\\X.TXT", 0), 0x03},
        {"create a volume label here", dos::create_file("C:\\LABEL", 0x08), 0x05},
        {"create a directory", dos::create_file("C:\\NEWDIR", 0x10), 0x05},
        {"close a handle not open", dos::close_file(5), 0x06},
        {"close past the table", dos::close_file(99), 0x06},
        {"read a handle not open", dos::read_file(19, 1, nullptr), 0x06},
        {"write a handle not open", dos::write_file(20, 1, data("x")), 0x06},
        {"read standard input", dos::read_file(0, 1, nullptr), 0x05},
        {"write to PRN", dos::write_file(4, 1, data("x")), 0x05},
    };
    for (const auto& k : cases) {
        EXPECT_TRUE(k.result.carry) << k.what;
        EXPECT_EQ(k.result.ax, k.code) << k.what;
    }
    EXPECT_FALSE(fs::exists(c("LABEL")));
    EXPECT_FALSE(fs::exists(c("NEWDIR")));
}

TEST_F(DosFiles, ReadOnlyHostFileRefusesWriteAccessEvenToRoot) {
    write_bytes(c("LOCKED.INI"), "keep");
    fs::permissions(c("LOCKED.INI"), fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    pc::DosReturn r = dos::open_file("C:\\LOCKED.INI", 0x90);
    EXPECT_FALSE(r.carry);
    dos::close_file(r.ax);
    for (pc::DosReturn refused : {dos::open_file("C:\\LOCKED.INI", 0x91), dos::open_file("C:\\LOCKED.INI", 0x92),
                                  dos::create_file("C:\\LOCKED.INI", 0)}) {
        EXPECT_TRUE(refused.carry);
        EXPECT_EQ(refused.ax, 0x05);
    }
    EXPECT_EQ(read_bytes(c("LOCKED.INI")), "keep") << "the refused create did not empty it";
}

TEST_F(DosFiles, CreateWithReadOnlyAttributeKeepsItsHandleWritable) {
    pc::DosReturn created = dos::create_file("C:\\RO.TXT", 0x01);
    ASSERT_FALSE(created.carry);
    EXPECT_EQ(dos::write_file(created.ax, 2, data("ok")).ax, 2);
    dos::close_file(created.ax);
    EXPECT_EQ(read_bytes(c("RO.TXT")), "ok");
    EXPECT_EQ(dos::open_file("C:\\RO.TXT", 0x91).ax, 0x05);
}

TEST_F(DosFiles, SymbolicLinksAreNeitherFollowedNorReplaced) {
    TempDir outside;
    write_bytes(outside / "SECRET.TXT", "outside");
    fs::create_symlink(outside / "SECRET.TXT", c("LINK.TXT"));
    fs::create_directory_symlink(outside.path(), c("LDIR"));

    EXPECT_EQ(dos::open_file("C:\\LINK.TXT", 0x90).ax, 0x02);
    EXPECT_EQ(dos::open_file("C:\\LINK.TXT", 0x91).ax, 0x02);
    pc::DosReturn create = dos::create_file("C:\\LINK.TXT", 0);
    EXPECT_TRUE(create.carry);
    EXPECT_EQ(create.ax, 0x05);
    EXPECT_EQ(dos::open_file("C:\\LDIR\\SECRET.TXT", 0x90).ax, 0x03);
    EXPECT_EQ(dos::create_file("C:\\LDIR\\NEW.TXT", 0).ax, 0x03);
    EXPECT_EQ(read_bytes(outside / "SECRET.TXT"), "outside");
    EXPECT_FALSE(fs::exists(outside / "NEW.TXT"));
    EXPECT_TRUE(fs::is_symlink(c("LINK.TXT")));
}

TEST_F(DosFiles, FifoIsNoFileAndOpeningItDoesNotWait) {
    ASSERT_EQ(::mkfifo(c("PIPE.DAT").c_str(), 0666), 0);
    for (uint8_t mode : std::initializer_list<uint8_t>{0x90, 0x91, 0x92}) {
        pc::DosReturn r = dos::open_file("C:\\PIPE.DAT", mode);
        EXPECT_TRUE(r.carry);
        EXPECT_EQ(r.ax, 0x05);
    }
    EXPECT_EQ(dos::create_file("C:\\PIPE.DAT", 0).ax, 0x05);
}

TEST_F(DosFiles, PathsResolveAsDosDoes) {
    fs::create_directory(c("SUB"));
    write_bytes(c("SUB") / "lower.txt", "sub");
    write_bytes(c("LONGFILE.TXT"), "long");
    ASSERT_FALSE(dos::set_current_directory("C:\\SUB").carry);
    const char* names[] = {"LOWER.TXT", "c:lower.txt", "C:\\SUB\\.\\LOWER.TXT", "\\SUB\\LOWER.TXT"};
    for (const char* name : names) {
        pc::DosReturn r = dos::open_file(name, 0x90);
        EXPECT_FALSE(r.carry) << name;
        dos::close_file(r.ax);
    }
    pc::DosReturn r = dos::open_file("C:\\LONGFILENAME.TXTX", 0x90);
    EXPECT_FALSE(r.carry) << "DOS cuts the name to 8.3";
    uint8_t buffer[8];
    EXPECT_EQ(dos::read_file(r.ax, 8, buffer).ax, 4);
    dos::close_file(r.ax);
    // A new file takes its DOS name on the host.
    pc::DosReturn created = dos::create_file("new.ini", 0);
    dos::close_file(created.ax);
    EXPECT_TRUE(fs::exists(c("SUB") / "NEW.INI"));
}

TEST_F(DosFiles, StandardOutputAndErrorWriteToTheConsole) {
    pc::DosReturn r = dos::write_file(1, 2, data("AB"));
    EXPECT_FALSE(r.carry);
    EXPECT_EQ(r.ax, 2);
    dos::write_file(2, 1, data("C"));
    EXPECT_EQ(t.machine().vga().text_character(0, 0), 'A');
    EXPECT_EQ(t.machine().vga().text_character(0, 2), 'C');
    EXPECT_FALSE(dos::close_file(1).carry);
    EXPECT_EQ(dos::write_file(1, 1, data("D")).ax, 1) << "closing a standard device leaves it in place";
}

TEST_F(DosFiles, ProgramEndClosesItsFiles) {
    write_bytes(c("A.TXT"), "a");
    ASSERT_EQ(dos::open_file("C:\\A.TXT", 0x90).ax, 5);
    EXPECT_THROW(dos::terminate(0), pc::ProgramExit);
    EXPECT_EQ(dos::close_file(5).ax, 0x06);
}

// A host file that may grow no further (RLIMIT_FSIZE stands for a full disk).
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        previous_signal_ = std::signal(SIGXFSZ, SIG_IGN);
        ::getrlimit(RLIMIT_FSIZE, &previous_);
        rlimit limit = previous_;
        limit.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &previous_);
        std::signal(SIGXFSZ, previous_signal_);
    }

private:
    rlimit previous_{};
    void (*previous_signal_)(int);
};

TEST_F(DosFiles, FullHostDiskGivesShortCountThenAnErrorNeverSuccess) {
    pc::DosReturn created = dos::create_file("C:\\BIG.DAT", 0);
    ASSERT_FALSE(created.carry);
    const std::string block(128, 'x');
    pc::DosReturn first, second;
    {
        FileSizeLimit limit(100);
        first = dos::write_file(created.ax, 128, data(block));
        second = dos::write_file(created.ax, 28, data(block));
    }
    dos::close_file(created.ax);
    EXPECT_FALSE(first.carry);
    EXPECT_EQ(first.ax, 100) << "DOS tells a full disk by the short count";
    EXPECT_TRUE(second.carry) << "nothing more fits: an error, not a count of 0";
    EXPECT_EQ(second.ax, 0x27);
    EXPECT_EQ(fs::file_size(c("BIG.DAT")), 100u);
}

TEST(DosFileTrace, EachCallIsOneLineWithItsRegisters) {
    TempDir dir;
    pc::MachineConfig config = TestMachine::default_config();
    config.trace_file = (dir / "trace.txt").string();
    {
        TestMachine t("", config);
        pc::DosReturn h = dos::create_file("C:\\T.TXT", 0);
        dos::write_file(h.ax, 3, data("abc"));
        dos::close_file(h.ax);
        h = dos::open_file("C:\\T.TXT", 0x90);
        uint8_t buffer[128];
        dos::read_file(h.ax, 128, buffer);
        dos::close_file(h.ax);
        dos::open_file("C:\\NONE.TXT", 0x91);
    }
    EXPECT_EQ(read_bytes(dir / "trace.txt"),
              "21/3C CX=0000 DS:DX=\"C:\\T.TXT\" -> AX=0005 CF=0\n"
              "21/40 BX=0005 CX=0003 -> AX=0003 CF=0\n"
              "21/3E BX=0005 -> AX=0000 CF=0\n"
              "21/3D AL=90 DS:DX=\"C:\\T.TXT\" -> AX=0005 CF=0\n"
              "21/3F BX=0005 CX=0080 -> AX=0003 CF=0\n"
              "21/3E BX=0005 -> AX=0000 CF=0\n"
              "21/3D AL=91 DS:DX=\"C:\\NONE.TXT\" -> AX=0002 CF=1\n");
}

// DOS's own INT 13h calls show under the call that makes them, each with
// its count: a file write reads the FATs' first sectors to take clusters,
// writes its data one request a track (from volume sector 33, cylinder 0
// head 1 R 16, to the end of that track, then the next), then each FAT's
// sector and the entry.
TEST(DosFileTrace, DisketteWritesShowUnderTheirCallWithTheirCounts) {
    TempDir dir;
    ASSERT_EQ(testing_support::run_command("mkfs.fat -C " + (dir / "a.img").string() + " 1440").status, 0);
    pc::MachineConfig config = TestMachine::default_config();
    config.floppies[0].image = (dir / "a.img").string();
    config.trace_file = (dir / "trace.txt").string();
    config.trace_only = {0x13, 0x21};
    {
        TestMachine t("", config);
        const pc::DosReturn h = dos::create_file("A:\\T.BIN", 0);
        const std::string block(10240, 'x');
        EXPECT_EQ(dos::write_file(h.ax, 10240, data(block)).ax, 10240);
    }
    const std::vector<testing_support::TraceLine> trace = testing_support::read_trace(dir / "trace.txt");
    const auto call = std::find_if(trace.begin(), trace.end(), [](const auto& l) { return l.is(0x21, 0x40); });
    ASSERT_NE(call, trace.end());
    std::vector<std::string> under;
    for (auto l = call + 1; l != trace.end() && l->nested; ++l) under.push_back(l->text);
    EXPECT_EQ(under, (std::vector<std::string>{
                         "13/02 AL=01 CH=00 CL=02 DH=00 DL=00 -> AH=00 AL=01 CF=0",
                         "13/02 AL=01 CH=00 CL=0B DH=00 DL=00 -> AH=00 AL=01 CF=0",
                         "13/03 AL=03 CH=00 CL=10 DH=01 DL=00 -> AH=00 AL=03 CF=0",
                         "13/03 AL=11 CH=01 CL=01 DH=00 DL=00 -> AH=00 AL=11 CF=0",
                         "13/03 AL=01 CH=00 CL=02 DH=00 DL=00 -> AH=00 AL=01 CF=0",
                         "13/03 AL=01 CH=00 CL=0B DH=00 DL=00 -> AH=00 AL=01 CF=0",
                         "13/03 AL=01 CH=00 CL=02 DH=01 DL=00 -> AH=00 AL=01 CF=0",
                     }));
}

}  // namespace
