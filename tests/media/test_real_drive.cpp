// Real drives on the host: every path that is not the floppy driver's own
// block device is refused before the run, with a message and status 2, and
// nothing behind it is written (the plain cases are in the table of
// launcher/test_diskette_options.cpp); calls in the drive keep the front end live.
// The drive itself is tested against the kernel's driver in a QEMU guest:
// guest/test_real_drive_guest.cpp.
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>

#include "platform/media/drives/linux_floppy.hpp"
#include "tests/support/test_machine.hpp"

using testing_support::Bytes;
using testing_support::read_bytes;
using testing_support::run_command;
using testing_support::run_vellidor;
using testing_support::TempDir;
using testing_support::write_bytes;

namespace {

std::vector<uint8_t> pattern(size_t size) {
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i) bytes[i] = uint8_t(i * 7 + i / 512);
    return bytes;
}

const char format_keys[] = "0 Enter y n Enter Esc Esc";

// A loop device over an image (set up where the test may, else one that
// exists unattached): a block device of another driver.
TEST(RealDrive, LoopDeviceIsRefusedAndItsImageKeptAsItWas) {
    TempDir dir;
    write_bytes(dir / "disk.img", pattern(1'474'560));
    std::string loop;
    const auto attached = run_command("losetup -f --show " + (dir / "disk.img").string());
    if (attached.status == 0) {
        loop = attached.output.substr(0, attached.output.find('\n'));
    } else if (std::filesystem::exists("/dev/loop0")) {
        loop = "/dev/loop0";
    } else {
        GTEST_SKIP() << "no loop device here";
    }
    std::string error;
    const int status = run_vellidor({"--drive-a", "1.44m:" + loop, "--keys", format_keys}, dir.path(), &error);
    if (attached.status == 0) run_command("losetup -d " + loop);
    EXPECT_EQ(status, 2);
    EXPECT_NE(error.find("a block device of another driver (loop, 7:"), std::string::npos) << error;
    EXPECT_NE(error.find("never formats a disk"), std::string::npos) << error;
    EXPECT_EQ(read_bytes<Bytes>(dir / "disk.img"), pattern(1'474'560));
}

// /dev/stdin leads to whatever the shell gave: here a regular file, which
// a path in /dev claims not to be.
TEST(RealDrive, RegularFileBehindADevicePathIsRefusedAndKept) {
    TempDir dir;
    write_bytes(dir / "disk.img", pattern(1'474'560));
    const auto [status, out] = run_command("cd " + dir.path().string() + " && " + VELLIDOR_BINARY +
                                       " --drive-a 1.44m:/dev/stdin --keys '" + format_keys + "' < disk.img");
    EXPECT_EQ(status, 2) << out;
    EXPECT_NE(out.find("/dev/stdin: not a device, so not a diskette drive"), std::string::npos) << out;
    EXPECT_EQ(read_bytes<Bytes>(dir / "disk.img"), pattern(1'474'560));
}

// Device nodes of the floppy driver made where the test may (as root): a
// node of one fixed format is refused by its number; the drive's own node
// is opened, and says why it cannot be: no drive on this machine, or, for
// a user outside the node's group, the permission and what to do about it.
TEST(RealDrive, FloppyNodesSayWhyTheyCannotBeUsed) {
    TempDir dir;
    const std::string typed = (dir / "fd0u1440").string(), generic = (dir / "fd0").string();
    if (::mknod(typed.c_str(), S_IFBLK | 0660, makedev(2, 28)) != 0 ||
        ::mknod(generic.c_str(), S_IFBLK | 0660, makedev(2, 0)) != 0)
        GTEST_SKIP() << "device nodes cannot be made here (not root)";
    const group* disk = ::getgrnam("disk");
    ASSERT_NE(disk, nullptr);
    ASSERT_EQ(::chown(generic.c_str(), 0, disk->gr_gid), 0);
    ::chmod(dir.path().c_str(), 0755);
    std::string error;
    EXPECT_EQ(run_vellidor({"--drive-a", "1.44m:" + typed}, dir.path(), &error), 2);
    EXPECT_NE(error.find("for one fixed format; give the drive's own node (/dev/fd0)"), std::string::npos) << error;

    const bool driver_loaded = std::filesystem::exists("/sys/module/floppy");
    if (!driver_loaded) {
        EXPECT_EQ(run_vellidor({"--drive-a", "1.44m:" + generic, "--keys", format_keys}, dir.path(), &error), 2);
        EXPECT_NE(error.find("no drive is connected there"), std::string::npos) << error;
    }
    const auto [status, out] = run_command("cd " + dir.path().string() + " && setpriv --reuid=65534 --regid=65534 " +
                                       "--clear-groups " + VELLIDOR_BINARY + " --drive-a 1.44m:" + generic +
                                       " --keys '" + format_keys + "' </dev/null");
    EXPECT_EQ(status, 2) << out;
    EXPECT_NE(out.find("permission denied"), std::string::npos) << out;
    EXPECT_NE(out.find("sudo adduser $USER disk"), std::string::npos) << out;
    EXPECT_NE(out.find("as root can"), std::string::npos) << out;
}

// Nodes of the sd driver and of SCSI generic devices are asked of sysfs:
// anything but a USB diskette drive (a disk, a stick, a number the kernel
// has no device for, a partition) is refused with status 2 before the run,
// by the program and by vellidor format.
TEST(RealDrive, ScsiNodesOtherThanAUsbDisketteDriveAreRefused) {
    TempDir dir;
    const std::string disk = (dir / "sdq").string(), partition = (dir / "sdq1").string(),
                      generic = (dir / "sg9").string();
    if (::mknod(disk.c_str(), S_IFBLK | 0660, makedev(8, 240)) != 0 ||
        ::mknod(partition.c_str(), S_IFBLK | 0660, makedev(8, 241)) != 0 ||
        ::mknod(generic.c_str(), S_IFCHR | 0660, makedev(21, 250)) != 0)
        GTEST_SKIP() << "device nodes cannot be made here (not root)";
    std::vector<std::string> nodes{disk, partition, generic};
    for (const auto& entry : std::filesystem::directory_iterator("/dev"))
        if (entry.path().filename().string().rfind("sd", 0) == 0) nodes.push_back(entry.path().string());
    for (const std::string& node : nodes) {
        std::string error;
        EXPECT_EQ(run_vellidor({"--drive-a", node, "--keys", format_keys}, dir.path(), &error), 2) << node;
        EXPECT_NE(error.find("not a diskette drive"), std::string::npos) << error;
        EXPECT_EQ(run_vellidor({"format", node}, dir.path(), &error), 2) << node;
        EXPECT_NE(error.find(node + ": "), std::string::npos) << error;
    }
}

// While a call is in the drive the front end stays live: the wait hook runs
// on this thread meanwhile; a hook that switches the PC off (a closed
// window, Ctrl+C) is answered once the call has completed in the kernel.
// Signals go to this thread, not to the helper. Outside a BIOS call (no
// WaitScope) calls simply block.
TEST(RealDrive, CallsInTheDriveKeepTheFrontEndLive) {
    using pc::LinuxFloppy;
    std::atomic<int> polls = 0;
    LinuxFloppy::set_wait_hook([&] { ++polls; });
    {
        const LinuxFloppy::WaitScope scope;
        const auto r = LinuxFloppy::call_in_drive([&] {
            while (polls < 3) ::usleep(1000);  // the drive works until the front end has run three times
            sigset_t mask;
            pthread_sigmask(SIG_BLOCK, nullptr, &mask);
            return long(sigismember(&mask, SIGINT));
        });
        EXPECT_EQ(r.result, 1);
        const auto failed = LinuxFloppy::call_in_drive([] { return long(::open("/nonexistent/fd0", O_RDONLY)); });
        EXPECT_EQ(failed.result, -1);
        EXPECT_EQ(failed.error, ENOENT);
    }
    polls = 0;
    EXPECT_EQ(LinuxFloppy::call_in_drive([&] { return long(polls.load()); }).result, 0);

    std::atomic<bool> finished = false;
    LinuxFloppy::set_wait_hook([] { throw pc::PowerOff(SIGINT); });
    {
        const LinuxFloppy::WaitScope scope;
        EXPECT_THROW(LinuxFloppy::call_in_drive([&] {
                         ::usleep(20000);
                         finished = true;
                         return 0L;
                     }),
                     pc::PowerOff);
        EXPECT_TRUE(finished);
    }
    LinuxFloppy::set_wait_hook(nullptr);
}

}  // namespace
