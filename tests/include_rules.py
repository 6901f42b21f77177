#!/usr/bin/env python3
"""Checks who may include what, from the #include lines of the sources.

- The program's modules (main/, format/, system/, screen/, colour/) include
  only main/program.hpp, platform/services.hpp and standard C++ headers.
- The platform is in layers, each including only itself and what is below
  it: platform/base (the errors and stops every layer may raise), then
  platform/media, then platform/bios, then platform/dos, then the machine
  (platform/*.hpp, *.cpp) on top.
- Nothing under platform/ includes the front ends, the launcher or the
  program.
- Only the SDL front end's own files (frontend/sdl*) include SDL headers, or
  the headers of that front end (its key table's test aside).
- The front ends reach the PC through the port each Host call hands them:
  they include neither the machine (platform/machine.hpp) nor the program's
  services (platform/services.hpp), nor anything of the media or DOS
  layers (platform/media/, platform/dos/): a diskette goes in by its path,
  through the port.

Usage: include_rules.py SOURCE_DIR. Prints each include that breaks a rule
and exits 1 if there is one.
"""
import os
import re
import sys

STANDARD = set("""
algorithm any array atomic barrier bit bitset cassert cctype cerrno cfenv cfloat charconv chrono cinttypes
climits clocale cmath codecvt compare complex concepts condition_variable coroutine csetjmp csignal cstdarg
cstddef cstdint cstdio cstdlib cstring ctime cuchar cwchar cwctype deque exception execution expected
filesystem format forward_list fstream functional future initializer_list iomanip ios iosfwd iostream istream
iterator latch limits list locale map memory memory_resource mutex new numbers numeric optional ostream queue
random ranges ratio regex scoped_allocator semaphore set shared_mutex source_location span sstream stack
stdexcept stop_token streambuf string string_view syncstream system_error thread tuple type_traits typeindex
typeinfo unordered_map unordered_set utility valarray variant vector version
""".split())

PROGRAM = ("main/", "format/", "system/", "screen/", "colour/")
PROGRAM_MAY = {"main/program.hpp", "platform/services.hpp"}
FOLDERS = PROGRAM + ("platform/", "frontend/", "launcher/", "tests/", "fuzz/", "tools/", "bench/")
SOURCE = (".cpp", ".hpp", ".h", ".cc")
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')

# The platform's layers, bottom first; the machine is everything directly in platform/.
LAYERS = ("platform/base/", "platform/media/", "platform/bios/", "platform/dos/")
# The test of the SDL front end's key table includes that table.
SDL_TESTS = {"tests/frontend/test_keys.cpp"}
# What the front ends may not include: the machine behind their port.
FRONTEND_MAY_NOT = {"platform/machine.hpp", "platform/services.hpp"}
FRONTEND_LAYERS_MAY_NOT = ("platform/media/", "platform/dos/")


def layer(path):
    """The rank of a platform file's layer (0 = base, 4 = the machine), or None."""
    for rank, folder in enumerate(LAYERS):
        if path.startswith(folder):
            return rank
    return len(LAYERS) if path.startswith("platform/") else None


def is_sdl(header):
    name = header.split("/")[-1]
    return header.startswith("SDL2/") or name.startswith("SDL")


def is_sdl_frontend(path):
    return path.startswith("frontend/sdl")


def resolve(root, path, header):
    """A quoted include as a path from the source root."""
    beside = os.path.normpath(os.path.join(os.path.dirname(path), header))
    if os.path.exists(os.path.join(root, beside)):
        return beside
    return os.path.normpath(header)


def problems(root, path, kind, header):
    """What is wrong with `path` including `header` (kind < or ")."""
    target = resolve(root, path, header) if kind == '"' else header
    if is_sdl(header) and not is_sdl_frontend(path):
        yield "SDL headers belong to the SDL front end (frontend/sdl*)"
    if kind == '"' and is_sdl_frontend(target) and not is_sdl_frontend(path) and path not in SDL_TESTS:
        yield "the SDL front end's headers are for its own files"
    if kind == '"' and path.startswith("frontend/") and target in FRONTEND_MAY_NOT:
        yield "a front end reaches the PC through its HostPort, not the machine or the services"
    if kind == '"' and path.startswith("frontend/") and target.startswith(FRONTEND_LAYERS_MAY_NOT):
        yield "a front end includes nothing of the media or DOS layers: it reaches them through its HostPort"
    if path.startswith(PROGRAM):
        if kind == "<" and header not in STANDARD:
            yield "the program includes only standard C++ headers besides its two"
        if kind == '"' and target not in PROGRAM_MAY:
            yield "the program includes only main/program.hpp and platform/services.hpp"
    if kind == '"' and path.startswith("platform/"):
        if not target.startswith("platform/"):
            yield "the platform includes nothing of the program, the front ends or the launcher"
        elif layer(target) > layer(path):
            yield "a platform layer includes nothing above it (base, media, bios, dos, the machine)"


def main():
    root = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else ".")
    found = {folder: 0 for folder in ("main/", "platform/base/", "platform/media/", "platform/bios/", "platform/dos/",
                                      "frontend/")}
    broken = 0
    for folder in FOLDERS:
        for directory, _, names in os.walk(os.path.join(root, folder)):
            for name in sorted(names):
                if not name.endswith(SOURCE):
                    continue
                full = os.path.join(directory, name)
                path = os.path.relpath(full, root).replace(os.sep, "/")
                for counted in found:
                    if path.startswith(counted):
                        found[counted] += 1
                with open(full, encoding="utf-8", errors="replace") as f:
                    for number, text in enumerate(f, 1):
                        m = INCLUDE.match(text)
                        if not m:
                            continue
                        for problem in problems(root, path, m.group(1), m.group(2)):
                            close = ">" if m.group(1) == "<" else '"'
                            print(f"{path}:{number}: #include {m.group(1)}{m.group(2)}{close}: {problem}")
                            broken += 1
    for folder, count in found.items():
        if count == 0:
            print(f"{folder}: no sources found there; the rules check nothing")
            broken += 1
    if broken:
        print(f"{broken} include(s) break the rules")
        return 1
    print("include rules hold")
    return 0


if __name__ == "__main__":
    sys.exit(main())
