// What the guest tests share (tests/guest/guest.py boots Debian's kernel in
// QEMU and runs a shell command in it): the system files on the guest's C:,
// diskettes used before, the guest run itself, and the checks on the host
// afterwards (fsck.fat, mtools, a boot in QEMU).
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/test_machine.hpp"

namespace guest_testing {

using testing_support::CommandRun;
using testing_support::fsck_complaints;
using testing_support::quoted;
using testing_support::read_bytes;
using testing_support::run_command;
using testing_support::TempDir;
using testing_support::write_bytes;

inline const std::string guest_py = std::string(VELLIDOR_SOURCE_DIR) + "/tests/guest/guest.py";
inline const char* const system_files[] = {"IO.SYS", "MSDOS.SYS", "COMMAND.COM"};
inline const char boot_marker[] = "VELLIDOR-IO.SYS-LOADED";  // what tests/guest/iosys.asm says

class GuestTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The system files on C: (/run-here/dos in the guest): IO.SYS says
        // when it is booted, the others are just bytes.
        std::filesystem::create_directory(dir / "dos");
        std::filesystem::copy_file(VELLIDOR_GUEST_IOSYS, dir / "dos/IO.SYS");
        std::string msdos, command;
        for (int i = 0; i < 3000; ++i) msdos += char(i * 13);
        for (int i = 0; i < 5000; ++i) command += char(i * 7 + 1);
        write_bytes(dir / "dos/MSDOS.SYS", msdos);
        write_bytes(dir / "dos/COMMAND.COM", command);
        write_bytes(dir / "OLD.TXT", "a file of the diskette's last use\r\n");
    }

    // A diskette used before: FAT-formatted elsewhere, holding one file, so
    // that the program asks whether to format over its data.
    std::string used_diskette(const std::string& name, unsigned kilobytes) {
        const std::string image = (dir / name).string();
        EXPECT_EQ(run_command("mkfs.fat -C -n OLDDISK " + image + " " + std::to_string(kilobytes)).status, 0);
        EXPECT_EQ(run_command("mcopy -i " + image + " " + (dir / "OLD.TXT").string() + " ::").status, 0);
        return image;
    }

    // Runs `command` in /run-here of the guest, with the program, the system
    // files in /run-here/dos, these floppies (IMAGE[,ro] or empty) in
    // drives A: and B:, and guest.py's `options`. Its exit status, and what
    // it and the guest wrote.
    CommandRun guest(const std::string& command, const std::vector<std::string>& floppies,
                     const std::string& floppy_args = "", const std::string& options = "") {
        std::string line = "python3 " + guest_py + " --timeout 150 --program " + VELLIDOR_BINARY + options;
        for (const char* name : system_files) line += " --file " + (dir / "dos" / name).string() + "=dos/" + name;
        for (const std::string& f : floppies) line += " --floppy " + f;
        if (!floppy_args.empty()) line += " --floppy-args " + quoted(floppy_args);
        return run_command(line + " " + quoted(command));
    }

    // Boots QEMU from the image; what the screen and the serial port show.
    std::string boot(const std::string& image) {
        return run_command("python3 " + guest_py + " --timeout 60 --until " + boot_marker +
                           " --until 'Non-System disk' --boot " + image)
            .output;
    }

    // The image holds a volume that fsck.fat and mtools accept, labelled
    // `label`, with the system files as they were copied and nothing of
    // its old contents; it boots and loads the first system file.
    void expect_bootable(const std::string& image, const std::string& label) {
        SCOPED_TRACE(image);
        EXPECT_EQ(fsck_complaints(image), std::vector<std::string>{});
        const std::string listing = run_command("mdir -a -i " + image + " ::").output;
        EXPECT_EQ(listing.find("OLD"), std::string::npos) << listing;
        for (const char* name : system_files) {
            const std::filesystem::path back = dir / (std::string("back.") + name);
            std::filesystem::remove(back);
            EXPECT_EQ(run_command("mcopy -i " + image + " ::" + name + " " + back.string()).status, 0) << name;
            EXPECT_TRUE(read_bytes(back) == read_bytes(dir / "dos" / name)) << name << " differs";
        }
        EXPECT_NE(run_command("mlabel -s -i " + image + " ::").output.find(label), std::string::npos);
        EXPECT_NE(boot(image).find(boot_marker), std::string::npos);
    }

    TempDir dir;
};

// A shell step that waits (up to 90 s) until `condition`, a shell test, holds.
inline std::string until(const std::string& condition) {
    return "n=0; until " + condition + " || [ $n -ge 900 ]; do sleep 0.1; n=$((n + 1)); done; ";
}

// The guest's last step: the program formats selection 0 over a diskette
// that holds data, and the guest is switched off (no sync) right after the
// result message, at the key read that follows it: the screen text there
// goes through a pipe to /tmp/result.txt, then the program stops opening a
// pipe that no one reads. The screen is shown, the last line "at the result".
inline std::string power_off_at_the_result(const std::string& drive) {
    return "mkfifo /tmp/result /tmp/hold; cat /tmp/result > /tmp/result.txt & screen=$!; vellidor --drive-a " +
           drive + " --keys '0 Enter y {text /tmp/result} {text /tmp/hold} n Enter Esc Esc' & " +
           until("! kill -0 $screen 2>/dev/null") + "sed -n 27p /tmp/result.txt; echo \"at the result\"; poweroff -f";
}

// The guest of power_off_at_the_result() was switched off at the question
// after the result message.
inline void expect_powered_off_at_the_result(const std::string& output) {
    const size_t question = output.rfind("Do You Want To Transfer System Files  ( Y or N )");
    EXPECT_NE(question, std::string::npos) << output;
    EXPECT_NE(output.find("at the result", question), std::string::npos) << output;
}

// The keys that format a diskette that holds data with the selection, copy
// the system and give the label.
inline std::string format_keys(char selection, const std::string& label) {
    return std::string(1, selection) + " Enter y y \"" + label + "\" Enter Esc Esc";
}

}  // namespace guest_testing
