// `vellidor format`, run as a user runs it (not as root): a series of
// bootable, labelled images checked with mtools and fsck.fat, diskettes that
// hold data skipped unless asked, the selection taken from the image, and
// the exit statuses.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/support/test_machine.hpp"

using namespace testing_support;
namespace fs = std::filesystem;

namespace {

struct Outcome {
    int status;
    std::string out, err;
};

// `vellidor ARGUMENTS` in `dir`, as user nobody when the test runs as root
// (who may write any file); standard output and error apart.
Outcome vellidor_as_user(const TempDir& dir, const std::string& arguments) {
    fs::permissions(dir.path(), fs::perms::all);
    const std::string user = ::geteuid() == 0 ? "setpriv --reuid=65534 --regid=65534 --clear-groups " : "";
    const CommandRun run = run_command("(cd '" + dir.path().string() + "' && " + user + "'" + VELLIDOR_BINARY + "' " +
                                       arguments + " 2>.err)");
    return {run.status, run.output, read_bytes(dir / ".err")};
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// A file the test made, given to the user the command runs as.
void give_to_user(const fs::path& file) {
    if (::geteuid() == 0 && ::chown(file.c_str(), 65534, 65534) != 0) ADD_FAILURE() << "chown " << file;
}

// Stand-ins for the DOS system files, of the sizes they have in DOS 6.22,
// the user's own.
void make_system(const fs::path& dir) {
    fs::create_directories(dir);
    const std::pair<const char*, size_t> files[] = {{"IO.SYS", 40774}, {"MSDOS.SYS", 38138}, {"COMMAND.COM", 54645}};
    for (const auto& [name, size] : files) {
        std::string bytes(size, '\0');
        for (size_t i = 0; i < size; ++i) bytes[i] = char(i * 7 + size);
        write_bytes(dir / name, bytes);
        give_to_user(dir / name);
    }
}

std::string image_name(int n) {
    char name[16];
    std::snprintf(name, sizeof name, "disk%02d.img", n);
    return name;
}

}  // namespace

TEST(FormatCommand, TenBootableLabelledImagesWithOneLineEach) {
    TempDir dir;
    make_system(dir / "dos");
    const Outcome run = vellidor_as_user(dir, "format --count 10 --label WORK --system dos --result-log log.json disk%02d.img");
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_EQ(run.err, "");
    const std::vector<std::string> lines = lines_of(run.out);
    ASSERT_EQ(lines.size(), 11u) << run.out;
    const std::vector<std::string> log = lines_of(read_bytes(dir / "log.json"));
    ASSERT_EQ(log.size(), 10u);
    for (int n = 1; n <= 10; ++n) {
        const fs::path image = dir / image_name(n);
        EXPECT_EQ(lines[size_t(n - 1)], image_name(n) + ": formatted, no errors; label WORK; serial 3952-0FD9; "
                                                        "system IO.SYS MSDOS.SYS COMMAND.COM");
        EXPECT_NE(log[size_t(n - 1)].find("\"image\":\"" + image_name(n) + "\""), std::string::npos);
        ASSERT_EQ(fs::file_size(image), 1'474'560u);
        // Bootable: the boot sector names the system files its program loads.
        EXPECT_EQ(read_bytes(image).substr(0x1E6, 22), "IO      SYSMSDOS   SYS");
        const CommandRun listing = run_command("mdir -a -i '" + image.string() + "' ::");
        EXPECT_EQ(listing.status, 0);
        for (const char* entry : {"IO       SYS     40774", "MSDOS    SYS     38138", "COMMAND  COM     54645"})
            EXPECT_NE(listing.output.find(entry), std::string::npos) << entry << "\n" << listing.output;
        const CommandRun label = run_command("mlabel -s -i '" + image.string() + "' ::");
        EXPECT_NE(label.output.find("Volume label is WORK"), std::string::npos) << label.output;
        EXPECT_TRUE(fsck_complaints(image).empty()) << image;
    }
    EXPECT_EQ(lines[10], "10 of 10 diskettes formatted as asked");
}

TEST(FormatCommand, DisketteThatHoldsDataIsSkippedUnlessOverwriteIsGiven) {
    TempDir dir;
    ASSERT_EQ(vellidor_as_user(dir, "format --count 3 d%d.img").status, 0);
    write_bytes(dir / "note.txt", "keep me\n");
    ASSERT_EQ(run_command("mcopy -i '" + (dir / "d2.img").string() + "' '" + (dir / "note.txt").string() + "' ::").status, 0);

    Outcome run = vellidor_as_user(dir, "format --count 3 --label NEW d%d.img");
    EXPECT_EQ(run.status, 1);
    std::vector<std::string> lines = lines_of(run.out);
    ASSERT_EQ(lines.size(), 4u) << run.out;
    EXPECT_EQ(lines[0], "d1.img: formatted, no errors; label NEW; serial 3952-0FD9");
    EXPECT_EQ(lines[1], "d2.img: skipped: it holds data (--overwrite formats it)");
    EXPECT_EQ(lines[2], "d3.img: formatted, no errors; label NEW; serial 3952-0FD9");
    EXPECT_EQ(lines[3], "2 of 3 diskettes formatted as asked");
    EXPECT_NE(run_command("mtype -i '" + (dir / "d2.img").string() + "' ::NOTE.TXT").output.find("keep me"),
              std::string::npos);

    run = vellidor_as_user(dir, "format --count 3 --label NEW --overwrite d%d.img");
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_EQ(lines_of(run.out).at(1), "d2.img: formatted, no errors; label NEW; serial 3952-0FD9");
    EXPECT_EQ(run_command("mdir -i '" + (dir / "d2.img").string() + "' ::NOTE.TXT").status, 1) << "gone";
}

// Without --selection, the selection for the drive the image needs; with
// it, the drive that selection is for.
TEST(FormatCommand, SelectionComesFromTheImageOrMakesTheImage) {
    struct Case {
        const char* made_by;  // mformat's size, or nothing for a new image
        const char* selection;
        uint64_t size;
        int selection_logged;
    };
    const Case cases[] = {
        {nullptr, "", 1'474'560, 0},     {"-f 720", "", 737'280, 4},   {"-f 360", "", 368'640, 5},
        {"-f 1200", "", 1'228'800, 1},   {nullptr, "--selection 2 ", 737'280, 2},
        {"-f 1440", "--selection 3 --overwrite ", 368'640, 3},
    };
    for (const Case& c : cases) {
        TempDir dir;
        if (c.made_by) {
            ASSERT_EQ(run_command("mformat -C " + std::string(c.made_by) + " -i '" + (dir / "x.img").string() + "' ::").status, 0);
            write_bytes(dir / "f.txt", "data");
            ASSERT_EQ(run_command("mcopy -i '" + (dir / "x.img").string() + "' '" + (dir / "f.txt").string() + "' ::").status, 0);
            give_to_user(dir / "x.img");
        }
        const Outcome run = vellidor_as_user(dir, std::string("format --overwrite ") + c.selection + "--result-log l.json x.img");
        EXPECT_EQ(run.status, 0) << c.selection << run.out << run.err;
        EXPECT_EQ(fs::file_size(dir / "x.img"), c.size) << c.selection;
        EXPECT_NE(read_bytes(dir / "l.json").find("\"selection\":" + std::to_string(c.selection_logged)), std::string::npos)
            << read_bytes(dir / "l.json");
        EXPECT_TRUE(fsck_complaints(dir / "x.img").empty());
    }
}

TEST(FormatCommand, WriteProtectedImageStopsTheRunWithStatus1) {
    TempDir dir;
    ASSERT_EQ(vellidor_as_user(dir, "format --count 2 d%d.img").status, 0);
    fs::permissions(dir / "d2.img", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    const std::string before = read_bytes(dir / "d2.img");
    const Outcome run = vellidor_as_user(dir, "format --count 3 d%d.img");
    EXPECT_EQ(run.status, 1);
    const std::vector<std::string> lines = lines_of(run.out);
    ASSERT_EQ(lines.size(), 3u) << run.out;
    EXPECT_EQ(lines[1], "d2.img: not formatted, stopped: drive A: holds a write-protected diskette (d2.img)");
    EXPECT_EQ(lines[2], "1 of 3 diskettes formatted as asked (the others were not reached)");
    EXPECT_EQ(read_bytes(dir / "d2.img"), before);
    EXPECT_FALSE(fs::exists(dir / "d3.img"));
}

// A host that does not take the image (a full disk): status 1, and the
// note of what the file holds on standard error.
TEST(FormatCommand, ImageTheHostDoesNotTakeIsStatus1WithItsNote) {
    TempDir dir;
    SmallTmpfs disk(dir / "small");
    if (!disk.mounted()) GTEST_SKIP() << "no tmpfs of our own here";
    fs::permissions(dir / "small", fs::perms::all);
    disk.fill(100'000);
    const Outcome run = vellidor_as_user(dir, "format small/x.img");
    EXPECT_EQ(run.status, 1) << run.out << run.err;
    EXPECT_NE(run.err.find("x.img: the host refused a write to the image (No space left on device)"), std::string::npos) << run.err;
}

TEST(FormatCommand, BadOptionsAreRefusedWithStatus2AndNothingWritten) {
    const std::pair<std::string, const char*> cases[] = {
        {"format --count 3 one.img", "IMAGE names one image"},
        {"format --count 0 d%d.img", "--count: at least 1"},
        {"format --count 10 " + std::string(250, 'n') + "%d.img", "the series cannot number that many"},
        {"format --label TWELVE_CHARS d%d.img", "--label: at most 11 characters"},
        {"format --system empty d%d.img", "--system empty: no IO.SYS and MSDOS.SYS"},
        {"format --system root d%d.img", "--system root: IO.SYS cannot be read by you"},
        {"format --selection 6 d%d.img", "--selection: 0 to 5"},
        {"format --labl X d%d.img", "unknown option --labl (did you mean --label?)"},
        {"format", "IMAGE is required"},
        {"format notes.txt", "is not the size of a diskette image"},
        {"format d%x.img", "bad series pattern"},
        {"format --system one.img one.img", "two drives must not write one file"},
    };
    for (const auto& [arguments, message] : cases) {
        TempDir dir;
        fs::create_directories(dir / "empty");
        make_system(dir / "root");
        fs::permissions(dir / "root" / "IO.SYS", fs::perms::none);
        write_bytes(dir / "notes.txt", "not a diskette");
        ASSERT_EQ(run_command("mformat -C -f 1440 -i '" + (dir / "one.img").string() + "' ::").status, 0);
        give_to_user(dir / "one.img");
        const Outcome run = vellidor_as_user(dir, arguments);
        EXPECT_EQ(run.status, 2) << arguments;
        EXPECT_NE(run.err.find(message), std::string::npos) << arguments << ": " << run.err;
        EXPECT_EQ(run.out, "") << arguments;
        EXPECT_FALSE(fs::exists(dir / "d1.img")) << arguments;
    }
}

// The data check as a user meets it: files at the other density are data;
// an image of one byte throughout holds nothing; other content without a
// FAT is data DOS cannot read (DOS's prompt answered F, never A); each kept
// unless --overwrite, and a series goes on after it.
TEST(FormatCommand, DataAtTheOtherDensityOrWithoutAFatIsKept) {
    struct Case {
        const char* name;
        const char* make;  // makes x.img in the test's directory
        const char* options;
        const char* line;  // after "x.img: "
    };
    const Case cases[] = {
        {"FilesAt720kUnderSelection0", "mformat -C -f 720 -i x.img :: && mcopy -i x.img f.txt ::", "--selection 0",
         "skipped: it holds data (--overwrite formats it)"},
        {"FilesAt144mUnderSelection2", "mformat -C -f 1440 -i x.img :: && mcopy -i x.img f.txt ::", "--selection 2",
         "skipped: it holds data (--overwrite formats it)"},
        {"Blank720kUnderSelection0", "mformat -C -f 720 -i x.img ::", "--selection 0",
         "formatted, no errors; label none; serial 3952-0FD9"},
        {"ZerosOfTruncate", "truncate -s 1440K x.img", "", "formatted, no errors; label none; serial 3952-0FD9"},
        {"F6hThroughout", "head -c 1474560 /dev/zero | tr '\\0' '\\366' > x.img", "",
         "formatted, no errors; label none; serial 3952-0FD9"},
        {"TextWithoutAFat", "yes 'my notes' | head -c 1474560 > x.img", "",
         "skipped: it holds data DOS cannot read (--overwrite formats it)"},
        {"TextWithoutAFatOverwritten", "yes 'my notes' | head -c 1474560 > x.img", "--overwrite",
         "formatted, no errors; label none; serial 3952-0FD9"},
    };
    for (const Case& c : cases) {
        TempDir dir;
        write_bytes(dir / "f.txt", "data");
        ASSERT_EQ(run_command("cd '" + dir.path().string() + "' && " + c.make).status, 0) << c.name;
        give_to_user(dir / "x.img");
        const std::string before = read_bytes(dir / "x.img");
        const Outcome run = vellidor_as_user(dir, std::string("format ") + c.options + " x.img");
        const std::vector<std::string> lines = lines_of(run.out);
        ASSERT_EQ(lines.size(), 2u) << c.name << "\n" << run.out << run.err;
        EXPECT_EQ(lines[0], std::string("x.img: ") + c.line) << c.name;
        EXPECT_EQ(run.err, "") << c.name;
        const bool kept = std::string(c.line).rfind("skipped", 0) == 0;
        EXPECT_EQ(run.status, kept ? 1 : 0) << c.name;
        if (kept) EXPECT_EQ(read_bytes(dir / "x.img"), before) << c.name;
        else EXPECT_TRUE(fsck_complaints(dir / "x.img").empty()) << c.name;
    }
    // In a series: the one kept, the next formatted.
    TempDir dir;
    ASSERT_EQ(run_command("cd '" + dir.path().string() + "' && yes notes | head -c 1474560 > d1.img").status, 0);
    give_to_user(dir / "d1.img");
    const Outcome run = vellidor_as_user(dir, "format --count 2 --result-log l.json d%d.img");
    EXPECT_EQ(run.status, 1);
    const std::vector<std::string> lines = lines_of(run.out);
    ASSERT_EQ(lines.size(), 3u) << run.out << run.err;
    EXPECT_EQ(lines[0], "d1.img: skipped: it holds data DOS cannot read (--overwrite formats it)");
    EXPECT_EQ(lines[1], "d2.img: formatted, no errors; label none; serial 3952-0FD9");
    EXPECT_EQ(lines[2], "1 of 2 diskettes formatted as asked");
    EXPECT_NE(read_bytes(dir / "l.json").find("\"formatted\":false,\"not_written\":null,\"result\":null,\"data_question\":false,"
                                              "\"data_answer\":null,\"unreadable_data\":true"),
              std::string::npos)
        << read_bytes(dir / "l.json");
}

// A file name that is not UTF-8 (Latin-1 "café", a cut UTF-8 sequence):
// every line of the result log parses as JSON, and the name comes back byte
// for byte.
TEST(FormatCommand, ResultLogIsJsonForANameThatIsNotUtf8) {
    TempDir dir;
    const std::string pattern = "caf\xE9-\xC3-\xE2\x82-\xED\xA0\x80-\xE2\x82\xAC-%d.img";
    const Outcome run = vellidor_as_user(dir, "format --count 2 --result-log l.json '" + pattern + "'");
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    write_bytes(dir / "check.py",
                "import json, os, sys\n"
                "names = [os.fsencode(json.loads(line)['image']) for line in open('l.json', 'rb')]\n"
                "sys.stdout.buffer.write(b'|'.join(names))\n");
    const CommandRun parsed = run_command("cd '" + dir.path().string() + "' && python3 check.py");
    EXPECT_EQ(parsed.status, 0) << parsed.output;
    const std::string first = "caf\xE9-\xC3-\xE2\x82-\xED\xA0\x80-\xE2\x82\xAC-1.img";
    const std::string second = "caf\xE9-\xC3-\xE2\x82-\xED\xA0\x80-\xE2\x82\xAC-2.img";
    EXPECT_EQ(parsed.output, first + "|" + second);
    EXPECT_TRUE(fs::exists(dir / first));
}

// A disk that fills during a series: the images made are reported as
// formatted, the first one the host refuses as not written (in the line and
// the log), and the series stops there, saying how many were made.
TEST(FormatCommand, SeriesStopsAtTheFirstImageTheHostRefuses) {
    TempDir dir;
    SmallTmpfs disk(dir / "small", 4);  // room for two 1.44 MB images
    if (!disk.mounted()) GTEST_SKIP() << "no tmpfs of our own here";
    fs::permissions(dir / "small", fs::perms::all);
    const Outcome run = vellidor_as_user(dir, "format --count 1000000 --result-log l.json small/d%d.img");
    EXPECT_EQ(run.status, 1);
    const std::vector<std::string> lines = lines_of(run.out);
    ASSERT_EQ(lines.size(), 4u) << run.out << run.err;
    EXPECT_EQ(lines[0], "small/d1.img: formatted, no errors; label none; serial 3952-0FD9");
    EXPECT_EQ(lines[1], "small/d2.img: formatted, no errors; label none; serial 3952-0FD9");
    EXPECT_EQ(lines[2], "small/d3.img: not written: No space left on device");
    EXPECT_EQ(lines[3], "2 of 1000000 diskettes formatted as asked (the others were not reached)");
    EXPECT_NE(run.err.find("vellidor format: the series stopped at small/d3.img: not written: No space left on "
                           "device; 2 of 3 diskettes made"),
              std::string::npos)
        << run.err;
    EXPECT_FALSE(fs::exists(dir / "small" / "d4.img"));
    const std::vector<std::string> log = lines_of(read_bytes(dir / "l.json"));
    ASSERT_EQ(log.size(), 3u);
    EXPECT_NE(log[2].find("\"formatted\":false,\"not_written\":\"No space left on device\""), std::string::npos)
        << log[2];
    EXPECT_NE(log[1].find("\"formatted\":true,\"not_written\":null"), std::string::npos) << log[1];
}

// What stops a run at a drive is said as it is: a folder the user may not
// write is not a write-protected diskette.
TEST(FormatCommand, FolderThatCannotBeWrittenIsSaidToBeOne) {
    TempDir dir;
    fs::create_directories(dir / "ro");
    fs::permissions(dir / "ro", fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                    fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
    const Outcome run = vellidor_as_user(dir, "format ro/x.img");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(lines_of(run.out).at(0),
              "ro/x.img: not formatted, stopped: the folder ro cannot be written, so ro/x.img cannot be made there");
}
