// Test support: child processes, started with arguments and environment of
// the test's choosing, and waits with a time-out.
#pragma once
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace testing_support {

// True if `name` is an executable on PATH.
bool have_program(const std::string& name);

// A process started with these arguments, with `environment` (NAME=VALUE)
// added to ours and standard input from /dev/null; killed when dropped.
class Child {
public:
    Child(const std::vector<std::string>& arguments, const std::vector<std::string>& environment = {},
          const std::filesystem::path& directory = {});
    ~Child();
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    pid_t pid() const { return pid_; }
    // The exit status (128 + signal when killed), or nothing on time-out.
    std::optional<int> wait(std::chrono::milliseconds timeout);

private:
    pid_t pid_ = -1;
    std::optional<int> status_;
};

// Runs a program to its end; returns its standard output (status if asked).
std::string output_of(const std::vector<std::string>& arguments, int* status = nullptr,
                      const std::vector<std::string>& environment = {});

// Polls `done` every 50 ms until it is true or `timeout` passes.
bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds timeout);

}  // namespace testing_support
