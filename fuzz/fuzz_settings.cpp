// libFuzzer target for the settings file: the input is VELLIDOR.INI in the
// start directory (C:\, a host directory). The whole program runs on it:
// it loads the scheme through DOS, draws the main screen and the colour
// editor in those colours, accepts the first two values as they stand,
// saves and ends. The run must end by itself or at the end of its keys,
// never crash; the record's reserved bytes 21-127 are the input's (zeros
// when it was shorter than a record); and the file afterwards is the input
// untouched, or the input with its first 128 bytes replaced by that record.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "frontend/keyscript.hpp"
#include "main/program.hpp"
#include "platform/machine.hpp"
#include "platform/base/machine_stop.hpp"

namespace {

namespace fs = std::filesystem;

class Keys : public pc::Host {
public:
    explicit Keys(const frontend::KeyScript& script) : script_(script) {}
    pc::KeyStroke next_key(pc::HostPort&) override {
        if (next_ >= script_.size()) throw pc::InputEnded{};
        return script_.key(next_++);
    }

private:
    const frontend::KeyScript& script_;
    size_t next_ = 0;
};

const fs::path& drive_c() {
    static const fs::path dir = [] {
        char name[] = "/tmp/vellidor-fuzz-settings-XXXXXX";
        if (!::mkdtemp(name)) std::abort();
        return fs::path(name);
    }();
    return dir;
}

std::string read_all(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 1024) return 0;
    static const frontend::KeyScript keys = frontend::parse_key_script("Alt+C Enter Enter Esc Esc");
    const fs::path ini = drive_c() / "VELLIDOR.INI";
    const std::string input(reinterpret_cast<const char*>(data), size);
    std::ofstream(ini, std::ios::binary | std::ios::trunc) << input;

    pc::MachineConfig config;
    config.floppies[0] = pc::FloppyConfig{};  // no diskette drive: nothing but C:
    config.host_directories[2] = drive_c().string();
    Keys host(keys);
    {
        pc::Machine machine(config, host);
        vellidor::reset_state();
        try {
            machine.run(vellidor::VELLIDOR);
        } catch (const pc::InputEnded&) {
        }
    }

    // The record holds what a whole file gave it, zeros otherwise.
    const std::string reserved = size >= 128 ? input.substr(21, 107) : std::string(107, '\0');
    if (reserved.compare(0, 107, reinterpret_cast<const char*>(vellidor::S.COLOR_REC) + 21, 107) != 0)
        __builtin_trap();
    const std::string after = read_all(ini);
    if (after == input) return 0;  // nothing saved
    if (after.size() != std::max<size_t>(size, 128) || after.compare(21, 107, reserved) != 0 ||
        (size > 128 && after.compare(128, std::string::npos, input, 128) != 0))
        __builtin_trap();
    return 0;
}
