// The model USB diskette drive (tests/guest/ufi_drive.c) held against an
// independent client before the program is: Debian's ufiformat, in a QEMU
// guest where the kernel's own usb-storage, sd and sg drivers carry its
// commands (tests/guest/guest.py). The diskettes are virtio disks of the
// guest, read back on the host afterwards.
#include <gtest/gtest.h>

#include "tests/support/test_machine.hpp"

using testing_support::quoted;
using testing_support::read_bytes;
using testing_support::run_command;
using testing_support::TempDir;

namespace {

const std::string guest_py = std::string(VELLIDOR_SOURCE_DIR) + "/tests/guest/guest.py";

bool filled_with(const std::string& bytes, char fill) {
    return !bytes.empty() && bytes.find_first_not_of(fill) == std::string::npos;
}

// One guest: a used high-density diskette that ufiformat must leave alone
// (write-protected, then asked for 720 KB), a high-density and a
// double-density one that it formats and verifies, then a block that does
// not read, a drive without the 720 KB format and an empty drive.
TEST(UfiDriveGuest, UfiformatListsFormatsAndVerifiesAndRefusesWhatItMust) {
    TempDir dir;
    const std::string used = (dir / "used.img").string(), hd = (dir / "hd.img").string(),
                      dd = (dir / "dd.img").string();
    ASSERT_EQ(run_command("mkfs.fat -C -n OLDDISK " + used + " 1440 && mkfs.fat -C " + hd + " 1440 && mkfs.fat -C " +
                          dd + " 720 && echo old > " + (dir / "OLD.TXT").string() + " && mcopy -i " + used + " " +
                          (dir / "OLD.TXT").string() + " ::")
                  .status,
              0);
    const std::string before = read_bytes(used);
    const std::string command =
        "ufi_drive_start /dev/vda || exit 1; "
        "ufiformat -i $UFI_SD; "
        "ufi protect; ufiformat -f 1440 $UFI_SD; echo \"protected: $?\"; ufi unprotect; "
        "ufiformat -f 720 $UFI_SD; echo \"720 on high density: $?\"; "
        "ufi insert /dev/vdb; ufiformat -f 1440 -V $UFI_SD > /tmp/hd 2>&1; echo \"format 1440: $?\"; "
        "ufi insert /dev/vdc; ufiformat -i $UFI_SD; ufiformat -f 720 -V $UFI_SD > /tmp/dd 2>&1; "
        "echo \"format 720: $?\"; "
        "ufi bad 1000; ufiformat -f 720 -V $UFI_SD > /tmp/bad 2>&1; echo \"unreadable: $?\"; tail -c 60 /tmp/bad; "
        "ufi bad none; ufi no-720; ufi insert /dev/vda; ufiformat -i $UFI_SD; "
        "ufi eject; ufiformat -i $UFI_SD; "
        "echo \"commands: $(grep -c '^04 ' /tmp/ufi.log) formats\"; grep '^  format track 79 side 1' /tmp/ufi.log; "
        "dmesg | grep -o 'Attached SCSI removable disk\\|Unrecovered read error' | sort -u";
    const auto r = run_command("python3 " + guest_py + " --timeout 150 --program " + VELLIDOR_UFI_DRIVE +
                               " --program /usr/bin/ufiformat --disk " + used + " --disk " + hd + " --disk " + dd +
                               " " + quoted(command));
    const auto has = [&](const std::string& text) {
        EXPECT_NE(r.output.find(text), std::string::npos) << "missing: " << text << "\n" << r.output;
    };
    // Found by its interface's subclass: a removable SCSI disk to the kernel.
    has("Attached SCSI removable disk");
    // What it lists: the diskette's format, then the drive's.
    has("vendor:  VELLIDOR\nproduct: UFI MODEL DRIVE\nwrite protect: off\nmedia type: 2HD\n");
    has("formatted    2880  512 1440\nformattable  2880  512 1440\nformattable  1232 1024 1232\n"
        "formattable  1440  512  720\n");
    has("media type: 2DD\nstatus      block size   kb\nformatted    1440  512  720\n");
    // What it refuses, with the diskette unchanged.
    has("write protected\nprotected: 1");
    has("media type mismatch\n720 on high density: 1");
    EXPECT_TRUE(read_bytes(used) == before) << "the refused formats changed the diskette";
    // What it formats and verifies: every sector of the diskette filled.
    has("format 1440: 0");
    has("format 720: 0");
    EXPECT_TRUE(filled_with(read_bytes(hd), '\xF6'));
    EXPECT_EQ(read_bytes(hd).size(), 1'474'560u);
    EXPECT_TRUE(filled_with(read_bytes(dd), '\xF6'));
    // Block 1000 of a 720 KB diskette is track 55, head 1.
    has("unreadable: 1");
    has("short read from floppy disk on verification");
    has("Unrecovered read error");  // the sense the kernel got for it: 3/11/00
    has("  format track 79 side 1 blocks 1440 of 512");
    // 160 tracks each for the two formats and the verified one after the
    // unreadable block, and none for the refused ones.
    has("commands: 480 formats");
    // A drive without the 720 KB format, then one without a diskette.
    has("formatted    2880  512 1440\nformattable  2880  512 1440\nformattable  1232 1024 1232\nvendor");
    has("no           2880  512 1440\n");
}

}  // namespace
