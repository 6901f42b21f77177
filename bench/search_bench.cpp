// The system transfer's search on a big host directory: the root of C:
// holds N files and no COMMAND.COM, so each of the three searches (the
// current drive, C:, the drive of COMSPEC, all C: here) lists the whole root
// for COMMAND.COM and again for its directories. Prints the time of the
// whole step (key Y to its end) for 10, 1000 and 10,000 files, and the
// longest time in it during which a front end could not follow the display
// or read keys (longest_gap_ms).
//
// Usage: build/bench_search  (a build without sanitizers)
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <unistd.h>

#include "main/program.hpp"
#include "platform/machine.hpp"

namespace fs = std::filesystem;

namespace {

// Y at the transfer question; nothing else is asked. Keeps the longest
// time between two of the moments when a front end could follow the display
// and read keys (Host::poll, or a key read).
class YesHost : public pc::Host {
public:
    using Clock = std::chrono::steady_clock;
    pc::KeyStroke next_key(pc::HostPort&) override {
        mark();
        return {0x15, 'y'};
    }
    void poll(pc::HostPort&) override { mark(); }
    void mark() {
        const Clock::time_point now = Clock::now();
        if (last_ != Clock::time_point{}) longest_ = std::max(longest_, now - last_);
        last_ = now;
    }
    double longest_ms() const { return std::chrono::duration<double, std::milli>(longest_).count(); }

private:
    Clock::time_point last_{};
    Clock::duration longest_{};
};

// A directory of `files` small files, made once per size and removed at exit.
const fs::path& directory_of(int files) {
    static std::map<int, fs::path> made;
    static struct Cleanup {
        ~Cleanup() {
            for (const auto& [n, dir] : made) fs::remove_all(dir);
        }
    } cleanup;
    auto it = made.find(files);
    if (it != made.end()) return it->second;
    const fs::path dir = fs::temp_directory_path() / ("vellidor-search-" + std::to_string(::getpid()) + "-" +
                                                      std::to_string(files));
    fs::create_directories(dir);
    for (int i = 0; i < files; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "F%07d.TXT", i);
        std::ofstream(dir / name) << i;
    }
    return made[files] = dir;
}

void TransferSearch(benchmark::State& state) {
    const int files = int(state.range(0));
    pc::MachineConfig config;
    config.host_directories[2] = directory_of(files).string();
    config.floppies[0].image = "";  // an empty drive: the search alone
    YesHost host;
    pc::Machine machine(config, host);
    pc::Machine::Binding binding(machine);
    vellidor::reset_state();
    vellidor::S.OLD_DRIVE_NUM = 2;  // started on C:, where each step ends
    for (auto _ : state) {
        vellidor::SYSTEM_DISK();
        benchmark::DoNotOptimize(vellidor::S.FOUND_FLAG);
    }
    state.counters["files"] = files;
    state.counters["longest_gap_ms"] = host.longest_ms();
}
BENCHMARK(TransferSearch)->Arg(10)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->MinTime(0.5);

}  // namespace

BENCHMARK_MAIN();
