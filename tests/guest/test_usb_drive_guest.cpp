// USB diskette drives through the kernel's own usb-storage, sd and sg: the
// program runs in a QEMU guest (tests/guest/guest.py) against the model UFI
// drive (tests/guest/ufi_drive.c, held against ufiformat in
// test_ufi_drive_guest), whose diskettes are virtio disks over image files
// of the host. On the host afterwards each image is read by fsck.fat and
// mtools and booted in QEMU; the model's log says what the drive was sent.
#include "tests/guest/guest_test.hpp"

namespace {

using namespace guest_testing;

class UsbDriveGuest : public GuestTest {
protected:
    // Runs `command` with the model drive started over the first of
    // `disks` (then /dev/vdb, /dev/vdc ... for `ufi insert`).
    CommandRun usb_guest(const std::string& command, const std::vector<std::string>& disks,
                         const std::string& options = "") {
        std::string line = " --program " + std::string(VELLIDOR_UFI_DRIVE) + options;
        for (const std::string& d : disks) line += " --disk " + d;
        return guest("ufi_drive_start /dev/vda || exit 1; " + command, {}, "", line);
    }

    void expect(const CommandRun& r, const std::string& text) {
        EXPECT_NE(r.output.find(text), std::string::npos) << "missing: " << text << "\n" << r.output;
    }
};

// The selections of a 1.44 MB USB drive, on the diskettes they need, with
// the system and a label; the drive given each way there is (/dev/sdX with
// and without a kind, put in by the key script, /dev/sgN with auto:). Then
// vellidor format skips a diskette that holds data and formats it with
// --overwrite; the guest is switched off right after it ends.
TEST_F(UsbDriveGuest, FormatsItsSelectionsWithSystemAndLabel) {
    const std::string s0 = used_diskette("s0.img", 1440), s2 = used_diskette("s2.img", 720),
                      s4 = used_diskette("s4.img", 720), f = used_diskette("f.img", 1440);
    const std::string run = "vellidor --drive-c dos ";
    const auto r = usb_guest(
        run + "--drive-a $UFI_SD --keys " + quoted(format_keys('0', "HIGH0")) + "; echo \"selection 0: $?\"; " +
            "ufi insert /dev/vdb; " + run + "--drive-a 1.44m --keys " + quoted(std::string("{insert A ")) + "$UFI_SD" +
            quoted("} " + format_keys('2', "DOUBLE2")) + "; echo \"selection 2: $?\"; " +
            "ufi insert /dev/vdc; " + run + "--drive-a auto:$UFI_SG --keys " + quoted(format_keys('4', "DOUBLE4")) +
            "; echo \"selection 4: $?\"; " +
            "ufi insert /dev/vdd; vellidor format --label USBFORMAT --system dos $UFI_SD; echo \"skipped: $?\"; "
            "echo \"formats: $(grep -c '^04 .*-> 0/00/00' /tmp/ufi.log)\"; "
            "vellidor format --overwrite --label USBFORMAT --system dos $UFI_SD; echo \"format: $?\"",
        {s0, s2, s4, f});
    expect(r, "selection 0: 0");
    expect(r, "selection 2: 0");
    expect(r, "selection 4: 0");
    expect(r, "skipped: it holds data");
    expect(r, "skipped: 1");
    expect(r, "formats: 480");  // 80 cylinders, 2 heads, for each of three diskettes; none for the skipped
    expect(r, "formatted, no errors; label USBFORMAT");
    expect(r, "format: 0");
    expect_bootable(s0, "HIGH0");
    expect_bootable(s2, "DOUBLE2");
    expect_bootable(s4, "DOUBLE4");
    expect_bootable(f, "USBFORMAT");
    EXPECT_EQ(std::filesystem::file_size(s0), 1'474'560u);
    EXPECT_NE(run_command("minfo -i " + s2 + " ::").output.find("sectors per track: 9"), std::string::npos);
}

// What the drive says gets its own answer, with nothing changed that should
// not be: a write-protected diskette (vellidor format stops; the program
// waits until the tab is moved), an empty drive (the mount prompt stays),
// a diskette taken out during the format (the notice, the wait, the rest on
// the one put in), a format the drive does not list (nothing sent), a track
// whose format fails.
TEST_F(UsbDriveGuest, EachFaultGetsItsOwnAnswer) {
    const std::string p = used_diskette("p.img", 1440), first = used_diskette("first.img", 1440),
                      second = used_diskette("second.img", 1440), dd = used_diskette("dd.img", 720),
                      failing = used_diskette("failing.img", 1440), dd2 = used_diskette("dd2.img", 720);
    const std::string dd_before = read_bytes(dd), dd2_before = read_bytes(dd2);
    const auto r = usb_guest(
        "ufi protect; vellidor format --overwrite $UFI_SD; echo \"protected format: $?\"; "
        "vellidor --drive-a $UFI_SD --drive-c dos --keys '0 Enter y {text /tmp/wait.txt} n Enter Esc Esc' "
        "> /tmp/first 2>&1 & first=$!; " + until("[ -s /tmp/wait.txt ]") +
            "echo \"notice: $(sed -n 27p /tmp/wait.txt)\"; ufi unprotect; wait $first; echo \"after the tab: $?\"; "
            "cat /tmp/first; "
            "ufi eject; vellidor --drive-a $UFI_SD --trace /tmp/t1 --keys '0 Enter {text /tmp/empty.txt} Esc Esc'; "
            "echo \"empty: $?\"; echo \"prompt: $(sed -n 27p /tmp/empty.txt)\"; grep -m1 '^13/18' /tmp/t1; "
            "ufi insert /dev/vdb; ufi eject-at-track 10; "
            "vellidor --drive-a $UFI_SD --drive-c dos --keys '0 Enter y {text /tmp/gone.txt} y \"CHANGED\" Enter Esc "
            "Esc' > /tmp/out 2>&1 & run=$!; " + until("[ -s /tmp/gone.txt ]") +
            "echo \"gone: $(sed -n 27p /tmp/gone.txt)\"; ufi eject-at-track none; ufi insert /dev/vdc; wait $run; "
            "echo \"changed: $?\"; cat /tmp/out; "
            "ufi no-720; ufi insert /dev/vdd; sent=$(wc -l < /tmp/ufi.log); "
            "vellidor format --selection 2 --overwrite $UFI_SD; echo \"refused 720: $?\"; "
            "vellidor format --selection 1 --overwrite $UFI_SD; echo \"refused 1.2: $?\"; "
            "echo \"sent: $(tail -n +$((sent + 1)) /tmp/ufi.log | grep -c '^04 \\|^2A ')\"; "
            "ufi insert /dev/vdf; sent=$(wc -l < /tmp/ufi.log); "
            "vellidor --drive-a $UFI_SD --trace /tmp/t2 --keys '2 Enter y {text /tmp/refused.txt} Esc Esc Esc Esc'; "
            "grep -m1 '^13/1[78]' /tmp/t2; "
            "echo \"formats sent: $(tail -n +$((sent + 1)) /tmp/ufi.log | grep -c '^04 \\|^2A ')\"; "
            "ufi 720; ufi insert /dev/vde; ufi fail-format 5; "
            "vellidor format --overwrite --label BADTRACK $UFI_SD; echo \"failing: $?\"; "
            "echo \"track 5: $(grep -c '^04 1705.*-> 3/31/01' /tmp/ufi.log)\"",
        {p, first, second, dd, failing, dd2});
    // Write-protected: stopped, then the wait for the tab.
    expect(r, "write-protected");
    expect(r, "protected format: 1");
    expect(r, "notice: ");
    expect(r, "Diskette In Drive A: Is Write Protected");
    expect(r, "after the tab: 0");
    EXPECT_EQ(fsck_complaints(p), std::vector<std::string>{});
    EXPECT_NE(run_command("mdir -a -i " + p + " ::").output.find("No files"), std::string::npos);
    // Empty: INT 13h 18h answers 80h and the mount prompt stays.
    expect(r, "empty: 0");
    expect(r, "Mount 3 1/2 HD Diskette In Drive A: - ESC To Reselect");
    expect(r, "13/18 CH=4F CL=12 DL=00 -> AH=80");
    // Taken out at cylinder 10, then another diskette: the rest goes on it.
    expect(r, "gone: ");
    expect(r, "Drive A: Not Ready - Insert The Diskette");
    expect(r, "changed: 0");
    expect_bootable(second, "CHANGED");
    // Not listed: refused with the formats the drive lists; nothing sent
    // (no FORMAT UNIT, no WRITE), nothing changed; INT 13h answers 0Ch.
    expect(r, "refused 720: 1");
    expect(r, "refused 1.2: 1");
    expect(r, "1.44 MB");
    expect(r, "sent: 0");
    expect(r, "-> AH=0C");
    expect(r, "formats sent: 0");
    EXPECT_TRUE(read_bytes(dd) == dd_before) << "a refused format changed the diskette";
    EXPECT_TRUE(read_bytes(dd2) == dd2_before) << "the boot sector and FATs of a refused format were written";
    // A track whose format fails: three tries, then the cylinder's sectors
    // are bad ones of the diskette.
    expect(r, "Bad Sectors On Diskette - Format Again\", 36 bad sectors");
    expect(r, "failing: 1");
    expect(r, "track 5: 3");
}

// A USB stick (QEMU's usb-storage, interface subclass 06) is refused before
// it is opened for writing; the format works for a user of group disk, and
// one outside it is told what is missing; and a guest switched off right
// after a result message, with no sync, has the whole format on the diskette.
TEST_F(UsbDriveGuest, StickRefusedRightsAndPowerOffAtTheResult) {
    const std::string user = used_diskette("user.img", 1440), other = used_diskette("other.img", 1440),
                      off = used_diskette("off.img", 1440), stick = (dir / "stick.img").string();
    ASSERT_EQ(run_command("mkfs.fat -C -n STICK " + stick + " 8192").status, 0);
    const std::string stick_before = read_bytes(stick), other_before = read_bytes(other);
    const auto r = usb_guest(
        until("stick=$(usb_sd 06)") + "echo \"stick: $stick\"; "
        "vellidor format --overwrite $stick; echo \"stick format: $?\"; "
        "vellidor --drive-a $stick --keys Esc; echo \"stick drive: $?\"; "
        "su fmt -c \"vellidor format --overwrite --label INDISK $UFI_SD\"; echo \"in group disk: $?\"; "
        "ufi insert /dev/vdb; su nobody -c \"vellidor format --overwrite $UFI_SD\"; echo \"not in group: $?\"; "
        "ufi insert /dev/vdc; " + power_off_at_the_result("$UFI_SD"),
        {user, other, off}, " --usb-stick " + stick);
    expect(r, "stick: /dev/sd");
    expect(r, "stick format: 2");
    expect(r, "stick drive: 2");
    EXPECT_TRUE(read_bytes(stick) == stick_before) << "the stick was written";
    expect(r, "in group disk: 0");
    EXPECT_EQ(fsck_complaints(user), std::vector<std::string>{});
    EXPECT_NE(run_command("mlabel -s -i " + user + " ::").output.find("INDISK"), std::string::npos);
    expect(r, "not in group: 2");
    expect(r, "group disk");
    EXPECT_TRUE(read_bytes(other) == other_before) << "a user without the rights changed the diskette";
    expect_powered_off_at_the_result(r.output);
    EXPECT_EQ(fsck_complaints(off), std::vector<std::string>{});
    const std::string listing = run_command("mdir -a -i " + off + " ::").output;
    EXPECT_NE(listing.find("No files"), std::string::npos) << listing;
    EXPECT_NE(boot(off).find("Non-System disk or disk error"), std::string::npos);
}

}  // namespace
