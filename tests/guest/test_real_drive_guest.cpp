// Real drives against the kernel's own floppy driver: the program runs in a
// QEMU guest that boots Debian's kernel with floppy.ko (tests/guest/guest.py),
// on /dev/fd0 over an image file of the host, which QEMU's diskette
// controller reads and writes. On the host afterwards the image is read by
// fsck.fat and mtools, and booted in QEMU.
#include "tests/guest/guest_test.hpp"

namespace {

using namespace guest_testing;
using RealDriveGuest = GuestTest;

// Selections 0, 2 and 4 of a 1.44 MB drive, one guest: QEMU changes the
// diskette between the runs, as a user would. The drive is given each way
// there is: with its kind, put in by the key script, and alone.
TEST_F(RealDriveGuest, A144DriveFormatsItsSelectionsWithSystemAndLabel) {
    const std::string s0 = used_diskette("s0.img", 1440), s2 = used_diskette("s2.img", 720),
                      s4 = used_diskette("s4.img", 720);
    const std::string run = "vellidor --drive-c dos ";
    const auto r = guest(run + "--drive-a 1.44m:/dev/fd0 --keys " + quoted(format_keys('0', "HIGH0")) +
                             "; echo \"selection 0: $?\"; host change floppy0 " + s2 + " raw; " + run +
                             "--drive-a 1.44m --keys " + quoted("{insert A /dev/fd0} " + format_keys('2', "DOUBLE2")) +
                             "; echo \"selection 2: $?\"; host change floppy0 " + s4 + " raw; " + run +
                             "--drive-a /dev/fd0 --keys " + quoted(format_keys('4', "DOUBLE4")) +
                             "; echo \"selection 4: $?\"",
                         {s0});
    EXPECT_NE(r.output.find("selection 0: 0"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("selection 2: 0"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("selection 4: 0"), std::string::npos) << r.output;
    // Said on standard error at start: what the kernel's standard
    // interface does not honour.
    EXPECT_NE(r.output.find("lays down its own sector IDs"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("fills every sector with F6h"), std::string::npos) << r.output;
    EXPECT_EQ(std::filesystem::file_size(s0), 1'474'560u);
    expect_bootable(s0, "HIGH0");
    expect_bootable(s2, "DOUBLE2");
    expect_bootable(s4, "DOUBLE4");
    EXPECT_NE(run_command("minfo -i " + s2 + " ::").output.find("sectors per track: 9"), std::string::npos);
}

// A 720 KB drive (the driver told so, as the CMOS would): auto: takes its
// kind from the driver, the panel shows it, and selections 2 and 4 format;
// so does vellidor format, on the selection of that kind.
TEST_F(RealDriveGuest, A720DriveTakesItsKindFromTheDriverAndFormatsItsSelections) {
    const std::string s2 = used_diskette("s2.img", 720), s4 = used_diskette("s4.img", 720),
                      f = used_diskette("f.img", 720);
    const std::string run = "vellidor --drive-a auto:/dev/fd0 --drive-c dos --keys ";
    const auto r = guest(run + quoted("{text panel.txt} " + format_keys('2', "DRIVE720")) + "; echo \"selection 2: $?\"; " +
                             "grep -o 'A:  3 1/2 - 720KB Drive' panel.txt; host change floppy0 " + s4 + " raw; " + run +
                             quoted(format_keys('4', "AGAIN720")) + "; echo \"selection 4: $?\"; " +
                             "host change floppy0 " + f + " raw; vellidor format --overwrite --label FORMAT720 " +
                             "--system dos /dev/fd0; echo \"format: $?\"",
                         {s2}, "floppy=0,3,cmos");
    EXPECT_NE(r.output.find("selection 2: 0"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("A:  3 1/2 - 720KB Drive"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("selection 4: 0"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("/dev/fd0: formatted, no errors; label FORMAT720"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("format: 0"), std::string::npos) << r.output;
    expect_bootable(s2, "DRIVE720");
    expect_bootable(s4, "AGAIN720");
    expect_bootable(f, "FORMAT720");
}

// A write-protected diskette in drive B: the format waits with its notice
// until the tab is moved (QEMU makes the diskette writable), then goes on.
// Meanwhile the drive is the program's alone: a second one is refused.
TEST_F(RealDriveGuest, WriteProtectedDisketteWaitsForTheTabAndTheDriveIsNotShared) {
    const std::string image = used_diskette("p.img", 1440);
    const auto r = guest("vellidor --drive-a none --drive-b 1.44m:/dev/fd0 --drive-c dos --keys "
                         "'0 Enter y {text /tmp/wait.txt} n Enter Esc Esc' > /tmp/first 2>&1 & first=$!; "
                         "n=0; until [ -s /tmp/wait.txt ] || [ $n -ge 900 ]; do sleep 0.1; n=$((n + 1)); done; "
                         "echo \"notice: $(sed -n 27p /tmp/wait.txt)\"; "
                         "vellidor --drive-a 1.44m:/dev/fd0 --keys Esc; echo \"second: $?\"; "
                         "host change floppy0 " + image + " raw read-write; "
                         "wait $first; echo \"first: $?\"; cat /tmp/first",
                         {image + ",ro"});
    EXPECT_NE(r.output.find("Diskette In Drive B: Is Write Protected"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("/dev/fd0: the drive is in use"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("second: 2"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("first: 0"), std::string::npos) << r.output;
    EXPECT_EQ(fsck_complaints(image), std::vector<std::string>{});
    EXPECT_NE(run_command("mdir -a -i " + image + " ::").output.find("No files"), std::string::npos);
    EXPECT_NE(boot(image).find("Non-System disk or disk error"), std::string::npos);
}

// An empty drive: the mount prompt stays (INT 13h 18h answers 80h). Then a
// diskette taken out halfway through the format: the notice, the wait, and
// the rest of the format on the diskette put in instead. Last, the guest
// switched off at a result message: the format is all on the diskette.
TEST_F(RealDriveGuest, EmptyDriveAChangeDuringTheFormatAndPowerOffAtTheResult) {
    const std::string first = used_diskette("first.img", 1440), second = used_diskette("second.img", 1440),
                      off = used_diskette("off.img", 1440);
    const auto r = guest(
        "vellidor --drive-a 1.44m:/dev/fd0 --trace /tmp/t1 --keys '0 Enter {text /tmp/empty.txt} Esc Esc'; "
        "echo \"empty: $?\"; echo \"prompt: $(sed -n 27p /tmp/empty.txt)\"; grep -m1 '^13/18' /tmp/t1; "
        "host change floppy0 " + first + " raw; "
        "vellidor --drive-a 1.44m:/dev/fd0 --drive-c dos --trace /tmp/t2 --keys "
        "'0 Enter y {text /tmp/wait.txt} y \"CHANGED\" Enter Esc Esc' > /tmp/out 2>&1 & run=$!; "
        "n=0; until grep -q '^13/05 AL=12 CH=0A' /tmp/t2 || [ $n -ge 900 ]; do sleep 0.1; n=$((n + 1)); done; "
        "host eject -f floppy0; "
        "n=0; until [ -s /tmp/wait.txt ] || [ $n -ge 900 ]; do sleep 0.1; n=$((n + 1)); done; "
        "echo \"notice: $(sed -n 27p /tmp/wait.txt)\"; "
        "host change floppy0 " + second + " raw; wait $run; echo \"changed: $?\"; cat /tmp/out; "
        "host change floppy0 " + off + " raw; " + power_off_at_the_result("1.44m:/dev/fd0"),
        {"empty"});
    EXPECT_NE(r.output.find("empty: 0"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("Mount 3 1/2 HD Diskette In Drive A: - ESC To Reselect"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("13/18 CH=4F CL=12 DL=00 -> AH=80"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("Drive A: Not Ready - Insert The Diskette"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("changed: 0"), std::string::npos) << r.output;
    expect_bootable(second, "CHANGED");
    expect_powered_off_at_the_result(r.output);
    EXPECT_EQ(fsck_complaints(off), std::vector<std::string>{});
    const std::string listing = run_command("mdir -a -i " + off + " ::").output;
    EXPECT_NE(listing.find("No files"), std::string::npos) << listing << r.output;
}

}  // namespace
