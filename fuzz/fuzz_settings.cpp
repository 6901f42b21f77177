// libFuzzer target for the settings file: the input is VELLIDOR.INI in the
// start directory (C:\, a host directory). The program's loader reads it
// through DOS, the scheme is changed as the colour editor changes it, and
// the save writes it back; nothing is drawn. The scheme bytes are the
// input's where it has them and the defaults past its end; the record's
// reserved bytes 21-127 are the input's (zeros past its end); and the file
// afterwards is the input with its first 128 bytes replaced by the record.
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "main/program.hpp"
#include "platform/base/machine_stop.hpp"
#include "platform/machine.hpp"
#include "tests/support/colour_scheme.hpp"

namespace {

namespace fs = std::filesystem;
using testing_support::SCHEME_DEFAULTS;
using testing_support::SCHEME_FILE_ORDER;
using testing_support::scheme_in_memory;
using vellidor::S;

class NoKeys : public pc::Host {
public:
    pc::KeyStroke next_key(pc::HostPort&) override { throw pc::InputEnded{}; }
};

// Drive C: in a directory of this process's own, removed when it ends (the
// removal is registered once the name is made, so that it runs while the
// name is still there).
const fs::path& drive_c() {
    static const fs::path dir = [] {
        std::string name = std::string(fs::is_directory("/dev/shm") ? "/dev/shm" : "/tmp") + "/vellidor-fuzz-settings-XXXXXX";
        if (!::mkdtemp(name.data())) std::abort();
        return fs::path(name);
    }();
    static const bool removed_at_exit = std::atexit([] { fs::remove_all(drive_c()); }) == 0;
    (void)removed_at_exit;
    return dir;
}

pc::Machine& machine() {
    static NoKeys host;
    static const std::unique_ptr<pc::Machine> pc = [] {
        pc::MachineConfig config;
        config.floppies[0] = pc::FloppyConfig{};  // no diskette drive: nothing but C:
        config.host_directories[2] = drive_c().string();
        return std::make_unique<pc::Machine>(config, host);
    }();
    return *pc;
}

std::string read_all(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void check(bool holds) {
    if (!holds) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 1024) return 0;
    const fs::path ini = drive_c() / "VELLIDOR.INI";
    const std::string input(reinterpret_cast<const char*>(data), size);
    std::ofstream(ini, std::ios::binary | std::ios::trunc) << input;

    pc::Machine::Binding bound(machine());
    vellidor::reset_state();
    std::snprintf(S.INI_FILE, sizeof S.INI_FILE, "C:\\VELLIDOR.INI");
    vellidor::GET_CUSTOM_COLORS();
    const size_t held = std::min<size_t>(size, 21);
    check(scheme_in_memory() == input.substr(0, held) + SCHEME_DEFAULTS.substr(held));
    const std::string record = input.substr(0, 128) + std::string(128 - std::min<size_t>(size, 128), '\0');
    check(std::string(reinterpret_cast<const char*>(S.COLOR_REC), sizeof S.COLOR_REC) == record);
    check(read_all(ini) == input);  // loading changes nothing

    // A scheme as the editor leaves it: each byte changed, then saved.
    for (uint8_t* b : SCHEME_FILE_ORDER) *b = uint8_t(*b ^ 0x5A);
    const std::string saved = scheme_in_memory();
    vellidor::SAVE_CUSTOM_COLORS();
    const std::string after = read_all(ini);
    check(after.size() == std::max<size_t>(size, 128) && after.compare(0, 21, saved) == 0 &&
          after.compare(21, 107, record, 21, 107) == 0 &&
          (size <= 128 || after.compare(128, std::string::npos, input, 128) == 0));
    return 0;
}
