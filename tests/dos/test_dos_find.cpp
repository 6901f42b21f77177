// The DOS file services over a host directory and a FAT diskette alike:
// find-first and find-next with their attribute rules and the DTA, get and
// set attributes, delete, free space, open access modes, file times; and how
// a host directory keeps DOS attributes across runs.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>

#include <algorithm>
#include <filesystem>
#include <set>

#include "platform/dos/fat_volume.hpp"
#include "platform/dos/host_volume.hpp"
#include "platform/services.hpp"
#include "tests/support/test_machine.hpp"

using namespace pc;
using testing_support::quoted;
using testing_support::Bytes;
using testing_support::run_command;
using testing_support::TempDir;
using testing_support::TestMachine;
namespace fs = std::filesystem;
namespace attr = pc::file_attribute;

namespace {

const uint8_t* data(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

// 2024-05-17 12:34:56 local time.
std::time_t fixed_time() {
    std::tm t{};
    t.tm_year = 2024 - 1900, t.tm_mon = 4, t.tm_mday = 17, t.tm_hour = 12, t.tm_min = 34, t.tm_sec = 56;
    t.tm_isdst = -1;
    return std::mktime(&t);
}
constexpr DosTimestamp FIXED{(12 << 11) | (34 << 5) | 28, ((2024 - 1980) << 9) | (5 << 5) | 17};

uint8_t dta8(uint16_t offset) {
    const FarPtr d = dos::get_disk_transfer_address();
    return mem::read8({d.segment, uint16_t(d.offset + offset)});
}
uint16_t dta16(uint16_t offset) { return uint16_t(dta8(offset) | (dta8(uint16_t(offset + 1)) << 8)); }
std::string dta_name() {
    std::string name;
    for (uint16_t i = 0x1E; dta8(i) != 0 && i < 0x1E + 13; ++i) name += char(dta8(i));
    return name;
}

// Every name find-first and find-next give for this pattern and attributes.
std::vector<std::string> found(const std::string& pattern, uint16_t attributes) {
    std::vector<std::string> names;
    for (DosReturn r = dos::find_first(pattern.c_str(), attributes); !r.carry; r = dos::find_next()) {
        EXPECT_EQ(r.ax, 0) << "AX = 0 with every entry found";
        names.push_back(dta_name());
    }
    return names;
}
std::set<std::string> found_set(const std::string& pattern, uint16_t attributes) {
    auto names = found(pattern, attributes);
    return {names.begin(), names.end()};
}

// A drive with the same entries, made through DOS, on either kind of volume:
// NORMAL.TXT, RO.TXT, HID.TXT, SYS.TXT, HS.TXT, the directories DIR and HDIR
// (hidden), and on a FAT diskette the label DISKLABEL.
enum class Kind { host, diskette };
void PrintTo(Kind k, std::ostream* out) { *out << (k == Kind::host ? "HostDirectory" : "FatDiskette"); }

class Drives : public ::testing::TestWithParam<Kind> {
protected:
    Drives() {
        pc::MachineConfig config = TestMachine::default_config();
        if (GetParam() == Kind::diskette) {
            const fs::path image = images / "a.img";
            EXPECT_EQ(run_command("mkfs.fat -C -F 12 " + quoted(image) + " 1440").status, 0);
            EXPECT_EQ(run_command("mmd -i " + quoted(image) + " ::/DIR ::/HDIR").status, 0);
            config.floppies[0].image = image.string();
        }
        t = std::make_unique<TestMachine>("", config);
        t->machine().dos().set_clock(fixed_time);
        if (GetParam() == Kind::host) {
            fs::create_directory(t->drive_c() / "DIR");
            fs::create_directory(t->drive_c() / "HDIR");
        }
        root = GetParam() == Kind::host ? "C:\\" : "A:\\";
        const std::pair<const char*, uint16_t> files[] = {
            {"NORMAL.TXT", 0}, {"RO.TXT", attr::read_only}, {"HID.TXT", attr::hidden},
            {"SYS.TXT", attr::system}, {"HS.TXT", attr::hidden | attr::system}};
        for (auto [name, attributes] : files) {
            DosReturn created = dos::create_file(path(name).c_str(), 0);
            EXPECT_FALSE(created.carry) << name;
            dos::write_file(created.ax, 5, data("12345"));
            dos::close_file(created.ax);
            EXPECT_FALSE(dos::set_file_attributes(path(name).c_str(), uint16_t(attributes | attr::archive)).carry);
        }
        EXPECT_FALSE(dos::set_file_attributes(path("HDIR").c_str(), attr::hidden).carry);
        if (GetParam() == Kind::diskette) {
            DosReturn label = dos::create_file(path("DISKLABE.L").c_str(), attr::volume_label);
            EXPECT_FALSE(label.carry);
            dos::close_file(label.ax);
        }
    }
    std::string path(const std::string& name) const { return root + name; }

    TempDir images;
    std::unique_ptr<TestMachine> t;
    std::string root;
};

struct MaskCase {
    uint16_t attributes;
    std::set<std::string> names;  // the label is added on the diskette for 08h
};

TEST_P(Drives, FindTakesNormalFilesAlwaysTheRestOnlyWhenAsked) {
    const std::set<std::string> plain = {"NORMAL.TXT", "RO.TXT"};
    auto with = [&](std::set<std::string> more) {
        more.insert(plain.begin(), plain.end());
        return more;
    };
    const MaskCase cases[] = {
        {0x00, plain},
        {attr::read_only, plain},
        {attr::archive, plain},
        {attr::hidden, with({"HID.TXT"})},
        {attr::system, with({"SYS.TXT"})},
        {attr::hidden | attr::system, with({"HID.TXT", "SYS.TXT", "HS.TXT"})},
        {attr::directory, with({"DIR"})},
        {attr::directory | attr::hidden, with({"HID.TXT", "DIR", "HDIR"})},
        {0x27, with({"HID.TXT", "SYS.TXT", "HS.TXT"})},
        // A label only for 08h alone, and then nothing else.
        {attr::volume_label, {}},
        {0x3F, with({"HID.TXT", "SYS.TXT", "HS.TXT", "DIR", "HDIR"})},
    };
    for (const MaskCase& c : cases) {
        std::set<std::string> expected = c.names;
        if (c.attributes == attr::volume_label && GetParam() == Kind::diskette) expected = {"DISKLABE.L"};
        EXPECT_EQ(found_set(path("*.*"), c.attributes), expected) << "attributes " << c.attributes;
    }
}

TEST_P(Drives, TheDtaHoldsTheEntryFoundWhereDosPutsIt) {
    ASSERT_FALSE(dos::find_first(path("HS.TXT").c_str(), 0x27).carry);
    EXPECT_EQ(dta8(0x15), attr::hidden | attr::system | attr::archive);
    EXPECT_EQ(dta_name(), "HS.TXT");
    EXPECT_EQ(dta16(0x1A), 5) << "the size, low word";
    EXPECT_EQ(dta16(0x1C), 0);
    if (GetParam() == Kind::diskette) {
        EXPECT_EQ(dta16(0x16), FIXED.time) << "the host clock's time at the write";
        EXPECT_EQ(dta16(0x18), FIXED.date);
    }
    ASSERT_FALSE(dos::find_first(path("DIR").c_str(), attr::directory).carry);
    EXPECT_EQ(dta8(0x15), attr::directory);
    EXPECT_EQ(dta_name(), "DIR") << "no dot without an extension";
    EXPECT_EQ(dta8(0x1E + 3), 0);
}

TEST_P(Drives, PatternsAndTheirErrors) {
    ASSERT_FALSE(dos::set_current_directory(root.c_str()).carry);
    dos::select_disk(uint8_t(root[0] - 'A'));
    EXPECT_EQ(found_set("*.TXT", 0), (std::set<std::string>{"NORMAL.TXT", "RO.TXT"}));
    EXPECT_EQ(found_set("?O.TXT", 0), (std::set<std::string>{"RO.TXT"}));
    EXPECT_EQ(found_set("n*", 0), std::set<std::string>{}) << "a star fills its part only: no extension";
    EXPECT_EQ(found_set("n*.*", 0), (std::set<std::string>{"NORMAL.TXT"}));
    EXPECT_EQ(found_set("normal.txt", 0), (std::set<std::string>{"NORMAL.TXT"}));
    EXPECT_EQ(found_set(root.substr(0, 2) + "RO.TXT", 0), (std::set<std::string>{"RO.TXT"})) << "drive, no backslash";
    EXPECT_EQ(found_set("*", attr::directory), (std::set<std::string>{"DIR"}));

    DosReturn r = dos::find_first("*.XYZ", 0);
    EXPECT_TRUE(r.carry);
    EXPECT_EQ(r.ax, 0x12) << "no more files";
    r = dos::find_first("NONE\\*.*", 0);
    EXPECT_TRUE(r.carry);
    EXPECT_EQ(r.ax, 0x03) << "path not found";
    ASSERT_FALSE(dos::find_first("RO.TXT", 0).carry);
    r = dos::find_next();
    EXPECT_TRUE(r.carry);
    EXPECT_EQ(r.ax, 0x12);
    EXPECT_EQ(dos::find_next().ax, 0x12) << "and again";
}

TEST_P(Drives, FindNextTrustsOnlyADtaThatFindFirstFilled) {
    ASSERT_FALSE(dos::find_first(path("*.*").c_str(), 0).carry);
    const FarPtr d = dos::get_disk_transfer_address();
    for (uint16_t i = 0; i < 0x15; ++i) mem::write8({d.segment, uint16_t(d.offset + i)}, 0xFF);
    DosReturn r = dos::find_next();
    EXPECT_TRUE(r.carry);
    EXPECT_EQ(r.ax, 0x12);
}

TEST_P(Drives, AttributesDeleteAndTheirRefusals) {
    const dos::Attributes ro = dos::get_file_attributes(path("RO.TXT").c_str());
    EXPECT_FALSE(ro.status.carry);
    EXPECT_EQ(ro.cx, attr::read_only | attr::archive);
    EXPECT_EQ(dos::get_file_attributes(path("DIR").c_str()).cx, attr::directory);
    EXPECT_EQ(dos::get_file_attributes(path("NONE.TXT").c_str()).status.ax, 0x02);
    EXPECT_EQ(dos::set_file_attributes(path("RO.TXT").c_str(), attr::directory).ax, 0x05);
    EXPECT_EQ(dos::set_file_attributes(path("RO.TXT").c_str(), attr::volume_label).ax, 0x05);

    EXPECT_EQ(dos::open_file(path("RO.TXT").c_str(), 0x91).ax, 0x05) << "read-only: no write access";
    EXPECT_EQ(dos::delete_file(path("RO.TXT").c_str()).ax, 0x05);
    EXPECT_EQ(dos::delete_file(path("DIR").c_str()).ax, 0x05);
    EXPECT_EQ(dos::delete_file(path("NONE.TXT").c_str()).ax, 0x02);
    EXPECT_FALSE(dos::set_file_attributes(path("RO.TXT").c_str(), 0).carry);
    EXPECT_FALSE(dos::delete_file(path("RO.TXT").c_str()).carry);
    EXPECT_FALSE(dos::delete_file(path("HS.TXT").c_str()).carry) << "hidden and system files go too";
    EXPECT_EQ(found_set(path("*.*"), 0x27), (std::set<std::string>{"NORMAL.TXT", "HID.TXT", "SYS.TXT"}));
}

TEST_P(Drives, OpenAccessModesOnEveryVolume) {
    struct Mode {
        uint8_t al;
        bool reads, writes;
    };
    for (Mode m : {Mode{0x90, true, false}, Mode{0x91, false, true}, Mode{0x92, true, true}, Mode{0x40, true, false}}) {
        DosReturn h = dos::open_file(path("NORMAL.TXT").c_str(), m.al);
        ASSERT_FALSE(h.carry) << int(m.al);
        uint8_t byte;
        EXPECT_EQ(dos::read_file(h.ax, 1, &byte).carry, !m.reads) << int(m.al);
        EXPECT_EQ(dos::write_file(h.ax, 1, data("Z")).carry, !m.writes) << int(m.al);
        dos::close_file(h.ax);
    }
    EXPECT_EQ(dos::open_file(path("NORMAL.TXT").c_str(), 0x03).ax, 0x0C) << "no such access code";
}

TEST_P(Drives, FreeSpaceOfTheDrive) {
    const dos::FreeSpace space = dos::get_free_space(uint8_t(root[0] - 'A' + 1));
    ASSERT_NE(space.ax, 0xFFFF);
    EXPECT_EQ(space.cx, 512);
    EXPECT_LE(space.bx, space.dx);
    if (GetParam() == Kind::diskette) {
        EXPECT_EQ(space.ax, 1);
        EXPECT_EQ(space.dx, 2847);
        EXPECT_EQ(space.bx, 2847 - 7) << "five files and two directories of one cluster each";
    } else {
        EXPECT_EQ(space.ax, 64) << "32 KB clusters";
        EXPECT_GT(space.dx, 0);
    }
    EXPECT_EQ(dos::get_free_space(17).ax, 0xFFFF) << "Q: is no drive";
}

INSTANTIATE_TEST_SUITE_P(Kinds, Drives, ::testing::Values(Kind::host, Kind::diskette),
                         [](const auto& p) { return p.param == Kind::host ? "HostDirectory" : "FatDiskette"; });

// --- host directories ---

std::string stored(const fs::path& file) {
    char text[16] = {};
    const ssize_t n = ::getxattr(file.c_str(), "user.dos.attrib", text, sizeof text - 1);
    return n > 0 ? std::string(text, size_t(n)) : "";
}

TEST(HostAttributes, AreKeptAcrossRunsReadOnlyAsThePermission) {
    TempDir c;
    testing_support::write_bytes(c / "IO.SYS", "io");
    fs::create_directory(c / "DOS");
    pc::MachineConfig config = TestMachine::default_config();
    config.host_directories[2] = c.path().string();
    {
        TestMachine t("", config);
        EXPECT_EQ(dos::get_file_attributes("C:\\IO.SYS").cx, attr::archive) << "a host file without the attribute";
        EXPECT_EQ(dos::get_file_attributes("C:\\DOS").cx, attr::directory);
        EXPECT_FALSE(dos::set_file_attributes("C:\\IO.SYS", 0x27).carry);
        EXPECT_FALSE(dos::set_file_attributes("C:\\DOS", attr::hidden | attr::archive).carry);
    }
    EXPECT_EQ(stored(c / "IO.SYS"), "0x27");
    EXPECT_EQ(fs::status(c / "IO.SYS").permissions() & fs::perms::owner_write, fs::perms::none);
    EXPECT_EQ(stored(c / "DOS"), "0x22");
    {
        TestMachine t("", config);
        EXPECT_EQ(dos::get_file_attributes("C:\\IO.SYS").cx, 0x27);
        EXPECT_EQ(dos::get_file_attributes("C:\\DOS").cx, attr::directory | attr::hidden | attr::archive);
        EXPECT_FALSE(dos::set_file_attributes("C:\\IO.SYS", 0).carry);
    }
    EXPECT_EQ(stored(c / "IO.SYS"), "0x00");
    EXPECT_NE(fs::status(c / "IO.SYS").permissions() & fs::perms::owner_write, fs::perms::none);
    // Read-only is the permission, whatever the attribute says.
    fs::permissions(c / "IO.SYS", fs::perms::owner_write, fs::perm_options::remove);
    TestMachine t("", config);
    EXPECT_EQ(dos::get_file_attributes("C:\\IO.SYS").cx, attr::read_only);
}

TEST(HostAttributes, CreateKeepsHiddenSystemAndFlagsTheArchive) {
    TestMachine t;
    DosReturn h = dos::create_file("C:\\NEW.SYS", attr::hidden | attr::system | attr::read_only);
    ASSERT_FALSE(h.carry);
    EXPECT_EQ(dos::write_file(h.ax, 2, data("ok")).ax, 2) << "the handle stays writable";
    dos::close_file(h.ax);
    EXPECT_EQ(stored(t.drive_c() / "NEW.SYS"), "0x27");
    EXPECT_EQ(dos::get_file_attributes("C:\\NEW.SYS").cx, 0x27);
    EXPECT_TRUE(dos::create_file("C:\\LABEL", attr::volume_label).carry) << "a host directory has no label";
}

// The attribute byte set on the host as a user sets it with setfattr: as
// text or as one binary byte in user.dos.attrib, or in Samba's
// user.DOSATTRIB where that holds its text form (older Samba; its NDR blob
// is not read). Files of mode 0644, so read-only stays clear.
struct HostFormCase {
    const char* name;
    const char* setfattr;  // the options of each setfattr call, ";" between calls
    uint8_t attributes;    // as DOS shows them
};
void PrintTo(const HostFormCase& c, std::ostream* out) { *out << c.name; }
class HostForms : public ::testing::TestWithParam<HostFormCase> {};

TEST_P(HostForms, GiveTheAttributesToDos) {
    const HostFormCase& c = GetParam();
    TestMachine t;
    const fs::path file = t.drive_c() / "IO.SYS";
    testing_support::write_bytes(file, "io");
    std::string calls = c.setfattr;
    for (size_t at = 0; !calls.empty() && at != std::string::npos;) {
        const size_t end = calls.find(';', at);
        const std::string options = calls.substr(at, end == std::string::npos ? std::string::npos : end - at);
        ASSERT_EQ(run_command("setfattr " + options + " " + quoted(file)).status, 0) << options;
        at = end == std::string::npos ? end : end + 1;
    }
    EXPECT_EQ(dos::get_file_attributes("C:\\IO.SYS").cx, c.attributes);
    ASSERT_FALSE(dos::find_first("C:\\IO.SYS", 0x06).carry);
    EXPECT_EQ(dta8(0x15), c.attributes);
}

INSTANTIATE_TEST_SUITE_P(
    Setfattr, HostForms,
    ::testing::Values(
        HostFormCase{"NoneIsArchive", "", attr::archive},
        HostFormCase{"Text", "-n user.dos.attrib -v '\"0x06\"'", attr::hidden | attr::system},
        HostFormCase{"OneBinaryByte", "-n user.dos.attrib -v 0x06", attr::hidden | attr::system},
        HostFormCase{"OneBinaryByteWithArchive", "-n user.dos.attrib -v 0x27", attr::hidden | attr::system | attr::archive},
        HostFormCase{"SambaText", "-n user.DOSATTRIB -v '\"0x6\"'", attr::hidden | attr::system},
        HostFormCase{"SambaTextWithItsZero", "-n user.DOSATTRIB -v 0x30783600", attr::hidden | attr::system},
        HostFormCase{"SambaTextWithWindowsBits", "-n user.DOSATTRIB -v '\"0x2022\"'", attr::hidden | attr::archive},
        HostFormCase{"SambaBlobIsNotRead", "-n user.DOSATTRIB -v 0x307836000000030003000000110000000600000000000000",
                     attr::archive},
        HostFormCase{"OursBeforeSamba", "-n user.dos.attrib -v '\"0x02\"';-n user.DOSATTRIB -v '\"0x4\"'", attr::hidden},
        HostFormCase{"OursUnreadableThenSamba", "-n user.dos.attrib -v '\"zz\"';-n user.DOSATTRIB -v '\"0x4\"'",
                     attr::system}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(HostAttributes, WithoutExtendedAttributesTheyLastTheRun) {
    TempDir c;
    testing_support::write_bytes(c / "IO.SYS", "io");
    {
        HostVolume v(c.path().string(), false);
        EXPECT_EQ(v.set_attributes({"IO.SYS"}, attr::hidden | attr::system), DosError::none);
        EXPECT_EQ(*v.get_attributes({"IO.SYS"}), attr::hidden | attr::system);
        EXPECT_EQ(v.list_directory({})->at(0).attributes, attr::hidden | attr::system);
    }
    EXPECT_EQ(stored(c / "IO.SYS"), "");
    HostVolume next(c.path().string(), false);
    EXPECT_EQ(*next.get_attributes({"IO.SYS"}), attr::archive) << "gone with the run";
}

// --- a search lists its directory once ---

// A volume that counts how often DOS lists a directory, and what it is given.
class CountingVolume : public Volume {
public:
    explicit CountingVolume(std::unique_ptr<Volume> volume) : v_(std::move(volume)) {}
    Result<std::vector<DirectoryEntry>> list_directory(const DosComponents& d, const std::string& pattern) override {
        ++listings;
        auto listed = v_->list_directory(d, pattern);
        if (listed) entries_given += listed->size();
        return listed;
    }
    DosError find_directory(const DosComponents& c) override { return v_->find_directory(c); }
    Result<std::unique_ptr<OpenFile>> open_file(const DosComponents& p, FileAccess a) override { return v_->open_file(p, a); }
    Result<std::unique_ptr<OpenFile>> create_file(const DosComponents& p, uint8_t a) override {
        return v_->create_file(p, a);
    }
    DosError delete_file(const DosComponents& p) override { return v_->delete_file(p); }
    Result<uint8_t> get_attributes(const DosComponents& p) override { return v_->get_attributes(p); }
    DosError set_attributes(const DosComponents& p, uint8_t a) override { return v_->set_attributes(p, a); }
    Result<VolumeSpace> free_space() override { return v_->free_space(); }
    uint64_t generation() const override { return v_->generation(); }
    int listings = 0;
    size_t entries_given = 0;

private:
    std::unique_ptr<Volume> v_;
};

class Search : public ::testing::TestWithParam<Kind> {};

TEST_P(Search, ListsItsDirectoryOnceAndSeesWhatDosChangesMeanwhile) {
    TempDir dir, images;
    TestMachine t;
    std::unique_ptr<Volume> inner;
    if (GetParam() == Kind::host) {
        inner = std::make_unique<HostVolume>(dir.path().string());
    } else {
        const fs::path image = images / "d.img";
        ASSERT_EQ(run_command("mkfs.fat -C " + quoted(image) + " 4096").status, 0);
        inner = std::make_unique<FatVolume>(std::make_unique<MemoryDevice>(testing_support::read_bytes<Bytes>(image)),
                                            nullptr, nullptr);
    }
    auto counting = std::make_unique<CountingVolume>(std::move(inner));
    CountingVolume& v = *counting;
    t.machine().dos().mount(3, std::move(counting));
    std::vector<std::string> names;
    for (int i = 0; i < 300; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "F%03d.TXT", i);
        names.push_back(name);
        const DosReturn created = dos::create_file((std::string("D:\\") + name).c_str(), 0);
        ASSERT_FALSE(created.carry) << name;
        dos::close_file(created.ax);
    }

    EXPECT_EQ(found("D:\\*.*", 0), names);
    EXPECT_EQ(v.listings, 1) << "one pass for 300 entries";
    // A search for one name is given that name alone.
    v.entries_given = 0;
    EXPECT_EQ(found("D:\\F150.TXT", 0), std::vector<std::string>{"F150.TXT"});
    EXPECT_EQ(v.listings, 2);
    EXPECT_EQ(v.entries_given, 1u);
    // A change DOS makes between find-first and find-next is seen, from the
    // position in the DTA on: the next entry after F000 is F002 now.
    ASSERT_FALSE(dos::find_first("D:\\*.*", 0).carry);
    EXPECT_EQ(dta_name(), "F000.TXT");
    ASSERT_FALSE(dos::delete_file("D:\\F001.TXT").carry);
    ASSERT_FALSE(dos::find_next().carry);
    EXPECT_EQ(dta_name(), "F002.TXT");
    ASSERT_FALSE(dos::find_next().carry);
    EXPECT_EQ(dta_name(), "F003.TXT");
    EXPECT_EQ(v.listings, 4) << "listed again once after the change";
}

INSTANTIATE_TEST_SUITE_P(Kinds, Search, ::testing::Values(Kind::host, Kind::diskette),
                         [](const auto& p) { return std::string(p.param == Kind::host ? "HostDirectory" : "FatImage"); });

TEST(HostNames, ASpaceInsideANameIsKeptOneAtItsEndIsNoDosName) {
    TestMachine t;
    testing_support::write_bytes(t.drive_c() / "my file.txt", "a");
    testing_support::write_bytes(t.drive_c() / "ab .txt", "b");
    testing_support::write_bytes(t.drive_c() / "toolongname.txt", "c");
    fs::create_directory(t.drive_c() / "SUB");
    EXPECT_EQ(found("C:\\*.*", attr::directory), (std::vector<std::string>{"MY FILE.TXT", "SUB"}))
        << "in DOS name order; names DOS cannot give back are not shown";
    EXPECT_FALSE(dos::open_file("C:\\MY FILE.TXT", 0x90).carry);
    EXPECT_EQ(found("C:\\SUB\\*.*", attr::directory), (std::vector<std::string>{".", ".."}));
}

// Of host names that differ only in case, DOS takes the first in byte order:
// the one in capitals when there is one.
TEST(HostNames, OfNamesDifferingInCaseTheFirstInByteOrderIsTaken) {
    TestMachine t;
    auto read_back = [] {
        const pc::DosReturn open = dos::open_file("C:\\IO.SYS", 0x90);
        if (open.carry) return std::string("not found");
        uint8_t bytes[16] = {};
        const pc::DosReturn got = dos::read_file(open.ax, sizeof bytes, bytes);
        dos::close_file(open.ax);
        return std::string(reinterpret_cast<const char*>(bytes), got.carry ? 0 : got.ax);
    };
    testing_support::write_bytes(t.drive_c() / "io.sys", "lower");
    testing_support::write_bytes(t.drive_c() / "Io.Sys", "mixed");
    EXPECT_EQ(read_back(), "mixed");
    testing_support::write_bytes(t.drive_c() / "IO.SYS", "capitals");
    EXPECT_EQ(read_back(), "capitals");
    EXPECT_EQ(found("C:\\*.*", 0), (std::vector<std::string>{"IO.SYS"}));
}

TEST(HostTimes, AFileShowsItsModificationTime) {
    TestMachine t;
    testing_support::write_bytes(t.drive_c() / "OLD.TXT", "x");
    const auto when = fs::file_time_type::clock::now() -
                      std::chrono::duration_cast<fs::file_time_type::duration>(
                          std::chrono::system_clock::now() - std::chrono::system_clock::from_time_t(fixed_time()));
    fs::last_write_time(t.drive_c() / "OLD.TXT", when);
    ASSERT_FALSE(dos::find_first("C:\\OLD.TXT", 0).carry);
    EXPECT_EQ(dta16(0x16), FIXED.time);
    EXPECT_EQ(dta16(0x18), FIXED.date);
}

}  // namespace
