// libFuzzer target for the key-script parser: the input is a script as
// --keys or --keys-file gives it. It must parse or be refused with a
// ScriptError, never crash; a parsed script holds no more steps than the
// input has characters, each directive's text is a braced piece of the
// input, and the headless front end checks its directives (arguments, drive
// letters, {wait} times, {insert} images) or refuses them with a message.
// No directive is carried out: {shot} and {text} would write files.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "frontend/headless.hpp"
#include "frontend/keyscript.hpp"
#include "platform/base/errors.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // {insert} images are looked for in an empty directory of its own.
    static const bool moved = [] {
        char name[] = "/tmp/vellidor-fuzz-keyscript-XXXXXX";
        return ::mkdtemp(name) && ::chdir(name) == 0;
    }();
    if (!moved) std::abort();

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
