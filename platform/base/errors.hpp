// The errors whose message is for the user. They sit at the bottom of the
// platform so that every layer above can throw them and the launcher report
// them (status 2 at start).
#pragma once
#include <stdexcept>
#include <string>

namespace pc {

// Something the user gave that cannot make a machine as given: an option, a
// directory, a file.
struct ConfigError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// A path that cannot be opened as a diskette or a disk: missing, of no known
// size or layout, a directory, unreadable.
struct MediaError : ConfigError {
    using ConfigError::ConfigError;
};

}  // namespace pc
