// DOS file names and paths: how DOS forms an 8.3 name from what a program
// gives it, and how it resolves a path against a drive's current directory.
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dos/dos_error.hpp"

namespace pc {

// True for a byte that DOS accepts in a file name (code page 437, upper-cased).
bool dos_name_character(unsigned char c);

// The 8.3 name ("NAME.EXT", upper case) that DOS makes of one path component
// given by a program: letters are upper-cased, the name is cut to 8 and the
// extension to 3 characters as DOS does. A space inside a name is kept, as
// DOS's handle calls keep it ("MY DISK"); spaces at the end of the name or
// the extension are the padding of the directory entry and go. Empty for a
// component DOS refuses (a character of dos_name_character's list, a leading
// space, two dots).
std::string dos_component(std::string_view component);

// The DOS name under which a host directory entry is shown: only host names
// that already are valid 8.3 names (in any case), and that DOS gives back as
// they are, are shown, upper-cased.
std::optional<std::string> dos_name_of_host(std::string_view host_name);

// The 11 bytes of a directory entry's name field (name padded to 8 with
// spaces, then the extension padded to 3, no dot) for an 8.3 name, "." or "..".
std::string fcb_name(std::string_view dos_name);
// The 8.3 name of a directory entry's 11-byte name field, as find-first
// shows it: "NAME.EXT", "NAME" without an extension, "." and "..".
std::string dos_name_of_fcb(std::string_view fcb);
// A find-first pattern in the 11-byte form, with "?" for each character it
// leaves open ("*" opens the rest of its part): "*.*" is eleven "?", "IO.SYS"
// is "IO      SYS". Empty for a pattern DOS refuses.
std::string fcb_pattern(std::string_view pattern);
// True when an 11-byte name fits an 11-byte pattern ("?" fits any byte).
bool fcb_matches(std::string_view pattern, std::string_view fcb);

struct DosPath {
    int drive = 0;                        // 0 = A:
    std::vector<std::string> components;  // from the root, 8.3 names
    std::string text() const;             // "SUB\FILE.TXT" (no drive, no leading "\")
};

// Resolves `path` (with or without a drive, absolute or relative, "." and
// "..") against the current drive and that drive's current directory.
// `current_directory(drive)` gives a drive's current directory as DOS keeps it.
template <class CurrentDirectory>
Result<DosPath> resolve_dos_path(std::string_view path, int current_drive,
                                 CurrentDirectory current_directory);

// Splits a current-directory text ("A\B") into its components.
std::vector<std::string> split_dos_directory(std::string_view text);

Result<DosPath> resolve_dos_path_from(std::string_view path, int current_drive,
                                      const std::string& directory_of_drive_in_path,
                                      int drive_in_path);

template <class CurrentDirectory>
Result<DosPath> resolve_dos_path(std::string_view path, int current_drive,
                                 CurrentDirectory current_directory) {
    int drive = current_drive;
    if (path.size() >= 2 && path[1] == ':') {
        unsigned char letter = static_cast<unsigned char>(path[0]);
        if (letter >= 'a' && letter <= 'z') letter = static_cast<unsigned char>(letter - 32);
        if (letter < 'A' || letter > 'Z') return DosError::path_not_found;
        drive = letter - 'A';
    }
    return resolve_dos_path_from(path, current_drive, current_directory(drive), drive);
}

}  // namespace pc
