// libFuzzer target for the key-script parser: the input is a script as
// --keys or --keys-file gives it. It must parse or be refused with a
// ScriptError, never crash; a parsed script holds no more steps than the
// input has characters, each directive's text is a braced piece of the
// input, and the headless front end checks its directives (arguments, drive
// letters, {wait} times, {insert} images) or refuses them with a message.
// No directive is carried out: {shot} and {text} would write files.
// Corpus paths may be relative; the target leaves no directory behind.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "frontend/headless.hpp"
#include "frontend/keyscript.hpp"
#include "platform/base/errors.hpp"

// {insert} images are looked for in an empty directory: one made for this
// process and removed at once, its working directory from then on, where
// no file can be made. The paths libFuzzer is given (corpus directories,
// where crashes go) are made absolute first, so that any of them may be
// relative to the directory it was started in.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    static std::vector<std::string> absolute;
    static std::vector<char*> arguments;
    const char* with_paths[] = {"-artifact_prefix=", "-exact_artifact_path=", "-dict=", "-merge_control_file=",
                                "-features_dir=", "-data_flow_trace="};
    for (int i = 0; i < *argc; ++i) {
        std::string arg = (*argv)[i];
        if (i > 0 && !arg.empty() && arg[0] != '-') {
            arg = std::filesystem::absolute(arg).string();
        } else {
            for (const char* flag : with_paths) {
                const std::string name = flag;
                if (arg.rfind(name, 0) != 0 || arg.size() == name.size()) continue;
                arg = name + std::filesystem::absolute(arg.substr(name.size())).string();
            }
        }
        absolute.push_back(arg);
    }
    for (std::string& arg : absolute) arguments.push_back(arg.data());
    arguments.push_back(nullptr);
    *argv = arguments.data();
    char name[] = "/tmp/vellidor-fuzz-keyscript-XXXXXX";
    if (!::mkdtemp(name) || ::chdir(name) != 0 || ::rmdir(name) != 0) std::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    frontend::KeyScript script;
    try {
        script = frontend::parse_key_script(input);
    } catch (const frontend::ScriptError& e) {
        if (e.message.empty()) __builtin_trap();
        return 0;
    }
    if (script.size() > size) __builtin_trap();
    for (size_t i = 0; i < script.size(); ++i) {
        if (script.is_key(i)) continue;
        const frontend::KeyScript::Directive d = script.directive(i);
        if (d.source.size() < 3 || d.source.front() != '{' || d.source.back() != '}' || d.name.empty() ||
            input.find(d.source) == std::string::npos)
            __builtin_trap();
    }
    try {
        frontend::HeadlessFrontend host(std::move(script));
    } catch (const frontend::ScriptError& e) {
        if (e.message.empty()) __builtin_trap();
    } catch (const pc::ConfigError&) {
    }
    return 0;
}
