// The launcher's diskette options and key-script directives, through the
// real binary: clear errors before the run, nothing written where it should
// not be.
#include <gtest/gtest.h>

#include "tests/support/test_machine.hpp"

using testing_support::Bytes;
using testing_support::read_bytes;
using testing_support::run_vellidor;
using testing_support::TempDir;
using testing_support::write_bytes;

namespace {

struct BadOption {
    const char* name;
    std::vector<std::string> arguments;
    const char* message;
};

class DisketteOptions : public ::testing::TestWithParam<BadOption> {};

TEST_P(DisketteOptions, AreRefusedWithAMessageBeforeTheRun) {
    TempDir dir;
    write_bytes(dir / "short.img", std::vector<uint8_t>(1'474'559, 0));
    std::filesystem::create_directory(dir / "folder.img");
    std::filesystem::create_symlink(dir / "nowhere.img", dir / "dangling.img");
    std::vector<std::string> arguments = GetParam().arguments;
    arguments.push_back("--screenshot");
    arguments.push_back("shot.png");
    std::string error;
    EXPECT_EQ(run_vellidor(arguments, dir.path(), &error), 2);
    EXPECT_NE(error.find(GetParam().message), std::string::npos) << error;
    EXPECT_FALSE(std::filesystem::exists(dir / "shot.png"));  // nothing ran
    EXPECT_EQ(std::filesystem::file_size(dir / "short.img"), 1'474'559u);
    EXPECT_FALSE(std::filesystem::exists(dir / "new.img"));
    EXPECT_FALSE(std::filesystem::exists(dir / "nowhere.img"));
}

INSTANTIATE_TEST_SUITE_P(
    Table, DisketteOptions,
    ::testing::Values(
        BadOption{"ImageOfUnknownSize", {"--drive-a", "1.44m:short.img"}, "1474559 bytes is not the size of a diskette image"},
        BadOption{"DirectoryAsImage", {"--drive-b", "720k:folder.img"}, "folder.img: is a directory"},
        BadOption{"DeviceAsImage", {"--drive-a", "1.44m:/dev/zero"}, "/dev/zero: a character device, not a diskette drive"},
        BadOption{"CharacterDeviceInserted", {"--keys", "{insert A /dev/null} Esc"}, "/dev/null: a character device"},
        BadOption{"MissingDevice", {"--drive-a", "1.44m:/dev/fd7", "--keys", "0 Enter y n Enter Esc Esc"},
                  "/dev/fd7: no such device"},
        BadOption{"WriteProtectOfARealDrive", {"--drive-a", "1.44m:/dev/fd7", "--write-protect", "A"},
                  "is a real drive: the diskette's own tab protects it"},
        BadOption{"AutoKindOfAnImage", {"--drive-a", "auto:new.img"}, "comes from a real drive, not an image"},
        BadOption{"AutoKindWithoutADrive", {"--drive-b", "auto"}, "comes from a real drive, such as auto:/dev/fd0"},
        BadOption{"ImageInAMissingDirectory", {"--drive-a", "1.44m:gone/d.img"}, "no directory gone"},
        BadOption{"FileOfTheKernelAsImage", {"--drive-a", "1.44m:/proc/sys/kernel/hostname"},
                  "is a file of the kernel's proc file system, not a diskette image"},
        BadOption{"NewImageAmongTheKernelsFiles", {"--drive-b", "720k:/proc/sys/d.img"}, "proc file system"},
        BadOption{"LinkToNothingAsImage", {"--drive-a", "1.44m:dangling.img"}, "dangling.img: a symbolic link to"},
        BadOption{"WriteProtectWithoutADiskette", {"--drive-a", "1.44m", "--write-protect", "A"}, "holds no diskette image"},
        BadOption{"WriteProtectOfAHostDrive", {"--write-protect", "C"}, "not a diskette drive"},
        BadOption{"BadTrackBeyondAnyDrive", {"--bad-track", "A:84:0"}, "cylinder 0-83"},
        BadOption{"BadTrackOnHeadTwo", {"--bad-track", "A:5:2"}, "DRIVE:CYL:HEAD[:TIMES]"},
        BadOption{"BadTrackZeroTimes", {"--bad-track", "B:5:0:0"}, "times 1 or more"},
        BadOption{"BadTrackMissingHead", {"--bad-track", "A:5"}, "DRIVE:CYL:HEAD[:TIMES]"},
        BadOption{"InsertOfAnImageOfUnknownSize", {"--keys", "{insert A short.img} Esc"}, "short.img: 1474559 bytes"},
        BadOption{"InsertWithoutAFile", {"--keys", "{insert A} Esc"}, "wrong arguments"},
        BadOption{"ProtectNeitherOnNorOff", {"--keys", "{protect A maybe} Esc"}, "on or off"},
        BadOption{"EjectOfNoDisketteDrive", {"--keys", "{eject C} Esc"}, "not a diskette drive"},
        BadOption{"SeriesPatternWithAString", {"--drive-a", "1.44m:disk%s.img"}, "--drive-a: bad series pattern"},
        BadOption{"SeriesPatternWithTwoNumbers", {"--drive-b", "720k:d%d-%02d.img"}, "--drive-b: bad series pattern"},
        BadOption{"SeriesPatternWithSpacePadding", {"--drive-a", "1.44m:d%3d.img"}, "one %d or %0Nd"},
        BadOption{"SeriesStartWithoutASeries", {"--series-start", "A:3"}, "has no series of images"},
        BadOption{"SeriesStartNotANumber", {"--drive-a", "1.44m:d%d.img", "--series-start", "A:x"}, "DRIVE:NUMBER"},
        BadOption{"SeriesStartOfAHostDrive", {"--series-start", "C:1"}, "not a diskette drive"},
        BadOption{"UnknownDriveSpeed", {"--drive-speed", "slow"}, "--drive-speed: unknown speed 'slow'"},
        BadOption{"NextOfNoDisketteDrive", {"--keys", "{next C} Esc"}, "not a diskette drive"},
        BadOption{"WaitForNoNumber", {"--keys", "0 {wait soon} Esc"}, "{wait soon}: seconds"},
        BadOption{"WaitBeyondADay", {"--keys", "0 {wait 86401} Esc"}, "up to 86400"}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(DisketteRun, FormatsAnImageFromTheCommandLine) {
    TempDir dir;
    EXPECT_EQ(run_vellidor({"--drive-a", "1.44m:disk.img", "--keys", "0 Enter n Enter Esc Esc"}, dir.path()), 0);
    EXPECT_EQ(std::filesystem::file_size(dir / "disk.img"), 1'474'560u);
}

TEST(DisketteRun, ProtectedImageIsLeftAsItWasWhenTheScriptEndsInTheWait) {
    TempDir dir;
    write_bytes(dir / "disk.img", std::vector<uint8_t>(737'280, 0x5A));
    EXPECT_EQ(run_vellidor({"--drive-a", "720k:disk.img", "--write-protect", "A", "--keys", "4 Enter"}, dir.path()), 3);
    EXPECT_EQ(read_bytes<Bytes>(dir / "disk.img"), std::vector<uint8_t>(737'280, 0x5A));
}

// The default image a.img, planted as a link to a file of the kernel in
// the working directory: refused, as root too, with nothing written.
TEST(DisketteRun, PlantedLinkToTheKernelsFilesIsRefused) {
    TempDir dir;
    std::filesystem::create_symlink("/proc/sys/vm/drop_caches", dir / "a.img");
    std::string error;
    EXPECT_EQ(run_vellidor({"--keys", "0 Enter n Enter Esc Esc"}, dir.path(), &error), 2);
    EXPECT_NE(error.find("a.img: is a file of the kernel's proc file system"), std::string::npos) << error;
}

// Without its owner's write permission an image is write-protected for
// root too: the format waits on the protected diskette, and the file is as
// it was.
TEST(DisketteRun, ImageItsOwnerMayNotWriteIsProtectedForRootToo) {
    TempDir dir;
    write_bytes(dir / "disk.img", std::vector<uint8_t>(1'474'560, 0x5A));
    std::filesystem::permissions(dir / "disk.img", std::filesystem::perms::owner_read |
                                                       std::filesystem::perms::group_read |
                                                       std::filesystem::perms::others_read);
    EXPECT_EQ(run_vellidor({"--drive-a", "1.44m:disk.img", "--keys", "0 Enter"}, dir.path()), 3);
    EXPECT_EQ(read_bytes<Bytes>(dir / "disk.img"), std::vector<uint8_t>(1'474'560, 0x5A));
}

// A host disk too full for the new layout: the image stays as it was, the
// run says why and ends with status 1, as for an output file it could not
// write.
TEST(DisketteRun, FullDiskLeavesTheImageAndEndsWithItsNoteAndStatus1) {
    TempDir dir;
    testing_support::SmallTmpfs disk(dir / "small");
    if (!disk.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here (needs root and the right to mount)";
    const auto image = dir / "small" / "disk.img";
    write_bytes(image, std::vector<uint8_t>(737'280, 0x5A));
    disk.fill();
    std::string error;
    // The image holds no FAT at its density: DOS's prompt at the data check, answered F.
    EXPECT_EQ(run_vellidor({"--drive-a", "1.44m:" + image.string(), "--keys", "0 Enter f Enter n Enter Esc Esc"},
                           dir.path(), &error),
              1);
    EXPECT_EQ(read_bytes<Bytes>(image), std::vector<uint8_t>(737'280, 0x5A));
    EXPECT_NE(error.find(image.string() + ": the host refused a write to the image (No space left on device)"),
              std::string::npos)
        << error;
}

TEST(DisketteRun, DirectiveForADriveThatIsNotFittedEndsTheRunWithAMessage) {
    TempDir dir;
    std::string error;
    EXPECT_EQ(run_vellidor({"--keys", "{insert B b.img} Esc"}, dir.path(), &error), 1);
    EXPECT_NE(error.find("no drive B: is fitted"), std::string::npos) << error;
}

}  // namespace
