// The command line of the front ends: which one a run gets and when it is
// refused, --help with every default, the man page, and the installation.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "tests/support/processes.hpp"
#include "tests/support/golden.hpp"
#include "tests/support/test_machine.hpp"

using namespace testing_support;

TEST(LauncherFrontends, ChoiceOfFrontEndAndItsRefusals) {
    struct Case {
        std::vector<std::string> arguments;
        int status;
        std::string message;
    };
    // run_vellidor runs with no terminal and no display.
    const Case cases[] = {
        {{}, 3, ""},  // auto finds neither: headless, with no keys
        {{"--keys", "Esc"}, 0, ""},
        {{"--frontend", "auto", "--keys", "Esc"}, 0, ""},
        {{"--frontend", "headless", "--keys", "Esc"}, 0, ""},
        {{"--frontend", "bogus"}, 2, "unknown front end 'bogus'"},
        {{"--frontend", "terminal"}, 2, "--frontend terminal: standard input and output are not a terminal"},
        {{"--frontend", "sdl"}, 2, "--frontend sdl: no display"},
        {{"--frontend", "terminal", "--keys", "Esc"}, 2, "go with --frontend headless"},
        {{"--frontend", "sdl", "--screenshot", "x.png"}, 2, "go with --frontend headless"},
        {{"--frame-log", "no/such/dir/log"}, 2, "--frame-log: cannot write no/such/dir/log"},
    };
    for (const Case& c : cases) {
        TempDir dir;
        std::string error;
        std::string shown;
        for (const auto& a : c.arguments) shown += a + " ";
        EXPECT_EQ(run_vellidor(c.arguments, dir.path(), &error), c.status) << shown << error;
        EXPECT_NE(error.find(c.message), std::string::npos) << shown << error;
    }
}

// A display that cannot be reached: the display libraries' complaints do
// not reach the user; one line says which front end runs instead, and why.
TEST(LauncherFrontends, UnreachableDisplayGivesOneLineAndNoLibraryNoise) {
    TempDir dir;
    int status = -1;
    // The display libraries keep a little memory to the end: not ours.
    const std::string error = output_of(
        {"sh", "-c", "cd '" + dir.path().string() + "' && '" + VELLIDOR_BINARY + "' 2>&1 >/dev/null"}, &status,
        {"DISPLAY=:77", "WAYLAND_DISPLAY", "XDG_RUNTIME_DIR", "ASAN_OPTIONS=detect_leaks=0"});
    EXPECT_EQ(status, 3);
    EXPECT_EQ(error,
              "vellidor: no window (DISPLAY=:77 reaches no display): running headless instead, as standard input "
              "and output are not a terminal\n"
              "vellidor: the program waits for a key at \"Enter Diskette Type  ( 0-5 ) - ESC or ENTER To End\", and "
              "there is no terminal or display to read keys from: give them with --keys or --keys-file, or format "
              "images with vellidor format (see vellidor format --help)\n");
    const std::string wayland = output_of(
        {"sh", "-c", "cd '" + dir.path().string() + "' && '" + VELLIDOR_BINARY + "' --frontend sdl 2>&1"}, &status,
        {"DISPLAY", "WAYLAND_DISPLAY=wayland-77", "XDG_RUNTIME_DIR", "ASAN_OPTIONS=detect_leaks=0"});
    EXPECT_EQ(status, 2);
    EXPECT_EQ(wayland.find("XDG_RUNTIME_DIR"), std::string::npos) << wayland;
    EXPECT_EQ(std::count(wayland.begin(), wayland.end(), '\n'), 1) << wayland;
}

// Each option's entry in --help: its line and the description lines below.
std::vector<std::string> help_entries(const std::string& help) {
    std::vector<std::string> entries;
    std::istringstream lines(help);
    for (std::string line; std::getline(lines, line);) {
        EXPECT_LE(line.size(), 80u) << "wider than a terminal: " << line;
        if (line.rfind("  -", 0) == 0 || line.rfind("  IMAGE", 0) == 0) entries.push_back(line);
        else if (!entries.empty() && line.rfind("        ", 0) == 0) entries.back() += " " + line;
    }
    return entries;
}

TEST(LauncherFrontends, HelpFitsEightyColumnsWithEveryDefaultAndTheManPageEveryOption) {
    int status = -1;
    const std::string help = output_of({VELLIDOR_BINARY, "--help"}, &status);
    ASSERT_EQ(status, 0);
    std::ifstream in(std::string(VELLIDOR_SOURCE_DIR) + "/docs/vellidor.1");
    std::string man((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    for (size_t at; (at = man.find("\\-")) != std::string::npos;) man.erase(at, 1);  // roff's \- is -
    // An option is in the man page when its name stands there whole.
    auto in_man = [&](const std::string& name) {
        for (size_t at = man.find(name); at != std::string::npos; at = man.find(name, at + 1)) {
            const char next = at + name.size() < man.size() ? man[at + name.size()] : ' ';
            if (!std::isalnum(static_cast<unsigned char>(next)) && next != '-') return true;
        }
        return false;
    };

    const std::vector<std::string> entries = help_entries(help);
    for (const std::string& entry : entries) {
        const size_t dashes = entry.find("--");
        const std::string name = entry.substr(dashes, entry.find_first_of(" =", dashes) - dashes);
        if (name != "--help" && name != "--version") {
            EXPECT_NE(entry.find("default"), std::string::npos) << entry;
        }
        EXPECT_TRUE(in_man(name)) << name;
    }
    EXPECT_GE(entries.size(), 20u);
    // Drives D: to Z: are told of with C:.
    EXPECT_NE(help.find("--drive-d DIR to"), std::string::npos) << help;
    EXPECT_NE(help.find("--drive-z DIR likewise for D: to Z:"), std::string::npos) << help;
    EXPECT_TRUE(in_man("--drive-z"));

    const std::string format_help = output_of({VELLIDOR_BINARY, "format", "--help"}, &status);
    ASSERT_EQ(status, 0);
    const std::vector<std::string> format_entries = help_entries(format_help);
    EXPECT_EQ(format_entries.size(), 8u) << format_help;
    for (const char* option : {"--selection", "--count", "--label", "--system", "--overwrite"})
        EXPECT_TRUE(in_man(option)) << option;
}

// The names bash completes after these words ("--" for every option).
// `words` as bash splits them (at a colon too, which COMP_WORDBREAKS holds),
// in `directory` (the current one if empty).
std::vector<std::string> completions(const std::filesystem::path& script, const std::string& words,
                                     const std::filesystem::path& directory = {}) {
    int status = -1;
    const std::string cd = directory.empty() ? "" : "cd '" + directory.string() + "' && ";
    const std::string out = output_of(
        {"bash", "-c", cd + "source '" + script.string() + "'; COMP_WORDS=(" + words + "); COMP_CWORD=$((${#COMP_WORDS[@]}-1)); "
                       "_vellidor; printf '%s\\n' \"${COMPREPLY[@]}\""},
        &status);
    EXPECT_EQ(status, 0);
    std::vector<std::string> names;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) names.push_back(line);
    std::sort(names.begin(), names.end());
    return names;
}

// The long option names --help lists, D: to Z: among them.
std::vector<std::string> help_options(const std::vector<std::string>& arguments) {
    std::vector<std::string> names;
    for (const std::string& entry : help_entries(output_of(arguments))) {
        const size_t dashes = entry.find("--");
        if (dashes != std::string::npos) names.push_back(entry.substr(dashes, entry.find_first_of(" =", dashes) - dashes));
        if (names.back() == "--drive-c")
            for (char letter = 'd'; letter <= 'z'; ++letter) names.push_back(std::string("--drive-") + letter);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// The image of KIND:IMAGE is completed on its own (bash splits the word at
// the colon), or with the kind in front where the colon does not split it;
// the kinds include auto; a first word is the subcommand or an image.
TEST(LauncherFrontends, BashCompletesTheImageAfterTheDriveKind) {
    TempDir dir;
    for (const char* name : {"disk.img", "disk2.img", "other.img"}) write_bytes(dir / name, "");
    const std::filesystem::path script = std::filesystem::path(VELLIDOR_SOURCE_DIR) / "data/vellidor.bash";
    const std::vector<std::string> disks{"disk.img", "disk2.img"};
    EXPECT_EQ(completions(script, "vellidor --drive-a 1.44m : di", dir.path()), disks);
    EXPECT_EQ(completions(script, "vellidor --drive-b 720k :", dir.path()),
              (std::vector<std::string>{"disk.img", "disk2.img", "other.img"}));
    EXPECT_EQ(completions(script, "vellidor --drive-a 1.44m:di", dir.path()),
              (std::vector<std::string>{"1.44m:disk.img", "1.44m:disk2.img"}));
    EXPECT_EQ(completions(script, "vellidor --drive-a au", dir.path()), std::vector<std::string>{"auto"});
    EXPECT_EQ(completions(script, "vellidor --drive-a ''", dir.path()).size(), 10u) << "seven kinds, three files";
    EXPECT_EQ(completions(script, "vellidor di", dir.path()), disks);
}

// An install into a staging directory (DESTDIR), as a package build makes
// it: the stripped program and its window's module, the man page naming the
// places they went, the desktop entry and its icon, bash completion, and the
// README with the pictures it links.
TEST(LauncherFrontends, InstallIntoADestdirPutsEverythingWhereItsDocsSay) {
    TempDir destdir;
    int status = -1;
    output_of({CMAKE_COMMAND, "--install", VELLIDOR_BUILD_DIR}, &status, {"DESTDIR=" + destdir.path().string()});
    ASSERT_EQ(status, 0);
    const std::filesystem::path root = destdir.path().string() + VELLIDOR_INSTALL_PREFIX;
    const std::filesystem::path program = root / "bin/vellidor";
    ASSERT_TRUE(std::filesystem::exists(program));
    EXPECT_TRUE(std::filesystem::exists(root / "bin" / VELLIDOR_MODULE_DIR / "vellidor-sdl.so"));
    const std::string sections = output_of({"readelf", "--section-headers", program.string()});
    EXPECT_EQ(sections.find(".symtab"), std::string::npos) << "stripped";
    EXPECT_NE(sections.find(".dynsym"), std::string::npos) << "the exports the window's module uses stay";

    // Every file the man page names is there; no placeholder is left.
    std::ifstream man_file(root / "share/man/man1/vellidor.1");
    const std::string man((std::istreambuf_iterator<char>(man_file)), std::istreambuf_iterator<char>());
    EXPECT_EQ(man.find('@'), std::string::npos);
    EXPECT_EQ(man.find("prefix"), std::string::npos);
    int named = 0;
    std::istringstream man_lines(man);
    for (std::string line; std::getline(man_lines, line);) {
        if (line.rfind(".B /", 0) != 0) continue;
        std::string path = line.substr(3);
        for (size_t at; (at = path.find("\\-")) != std::string::npos;) path.erase(at, 1);
        EXPECT_TRUE(std::filesystem::exists(destdir.path().string() + path)) << path;
        ++named;
    }
    EXPECT_EQ(named, 6);

    // The desktop entry starts the installed program, with the icon installed.
    std::ifstream desktop(root / "share/applications/vellidor.desktop");
    const std::string entry((std::istreambuf_iterator<char>(desktop)), std::istreambuf_iterator<char>());
    EXPECT_NE(entry.find("\nExec=vellidor "), std::string::npos) << entry;
    EXPECT_NE(entry.find("\nIcon=vellidor\n"), std::string::npos) << entry;
    EXPECT_TRUE(std::filesystem::exists(root / "share/icons/hicolor/scalable/apps/vellidor.svg"));

    // Bash completes every option --help lists, and the format command's.
    const std::filesystem::path completion = root / "share/bash-completion/completions/vellidor";
    EXPECT_EQ(completions(completion, "vellidor --"), help_options({VELLIDOR_BINARY, "--help"}));
    EXPECT_EQ(completions(completion, "vellidor format --"), help_options({VELLIDOR_BINARY, "format", "--help"}));
    const TempDir empty;  // a first word may be an image as well: none here
    EXPECT_EQ(completions(completion, "vellidor fo", empty.path()), std::vector<std::string>{"format"});
    EXPECT_EQ(completions(completion, "vellidor --frontend ''"),
              (std::vector<std::string>{"auto", "headless", "sdl", "terminal"}));

    // The pictures and links of the README and the documents it links
    // reach files installed beside them.
    const std::filesystem::path docs = root / "share/doc/vellidor";
    std::vector<std::filesystem::path> documents{docs / "README.md"};
    for (const auto& file : std::filesystem::directory_iterator(docs / "docs"))
        if (file.path().extension() == ".md") documents.push_back(file.path());
    EXPECT_GE(documents.size(), 4u) << "the reference, the emulated PC and development are installed";
    int links = 0;
    for (const auto& document : documents) {
        std::ifstream file(document);
        const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        for (size_t at = text.find("]("); at != std::string::npos; at = text.find("](", at + 2)) {
            const std::string target = text.substr(at + 2, text.find(')', at) - at - 2);
            if (target.rfind("http", 0) == 0 || target.rfind("#", 0) == 0) continue;
            EXPECT_TRUE(std::filesystem::exists(document.parent_path() / target.substr(0, target.find('#'))))
                << document.filename() << ": " << target;
            ++links;
        }
    }
    EXPECT_GE(links, 10);

    // cmake --install --prefix P: the man page names P; read with man, it
    // shows no placeholder, as docs/vellidor.1 itself does not.
    TempDir prefix;
    output_of({CMAKE_COMMAND, "--install", VELLIDOR_BUILD_DIR, "--prefix", prefix.path().string()}, &status);
    ASSERT_EQ(status, 0);
    std::ifstream prefixed_file(prefix / "share/man/man1/vellidor.1");
    const std::string prefixed((std::istreambuf_iterator<char>(prefixed_file)), std::istreambuf_iterator<char>());
    EXPECT_NE(prefixed.find(".B " + (prefix / "bin/vellidor").string() + "\n"), std::string::npos) << prefixed;
    EXPECT_EQ(prefixed.find("/usr/local"), std::string::npos);
    if (have_program("man")) {
        for (const std::string& page : {(prefix / "share/man/man1/vellidor.1").string(),
                                       std::string(VELLIDOR_SOURCE_DIR) + "/docs/vellidor.1"}) {
            const std::string shown = output_of({"man", "-l", page}, &status, {"MANWIDTH=80", "MANPAGER=cat"});
            EXPECT_EQ(status, 0) << page;
            EXPECT_EQ(shown.find('@'), std::string::npos) << page;
            const size_t c = shown.find("drive C:;");
            EXPECT_LT(shown.find("\"\"", c), shown.find("for none", c)) << "--drive-c \"\" for none:\n" << shown;
        }
    }

    // The installed program needs nothing else: the font is built in.
    TempDir run;
    const std::string text = (run / "screen.txt").string();
    output_of({program.string(), "--drive-c", run.path().string(), "--keys", "{text " + text + "} Esc"}, &status);
    EXPECT_EQ(status, 0);
    EXPECT_NE(read_screen_text(text).at(1).find("Format Diskettes"), std::string::npos);
    // It finds the window's module where it was installed: what it misses
    // is only the display.
    const std::string error =
        output_of({"sh", "-c", "'" + program.string() + "' --frontend sdl 2>&1"}, &status, {"DISPLAY", "WAYLAND_DISPLAY"});
    EXPECT_EQ(status, 2);
    EXPECT_NE(error.find("--frontend sdl: no display"), std::string::npos) << error;
}

TEST(LauncherFrontends, ReadmePicturesAreWhatTheProgramDrawsNow) {
    TempDir out;
    int status = -1;
    output_of({"sh", std::string(VELLIDOR_SOURCE_DIR) + "/docs/make-pictures.sh", VELLIDOR_BINARY, out.path().string()},
              &status);
    ASSERT_EQ(status, 0);
    for (const char* name : {"main-screen.png", "formatting.png", "colour-editor.png"}) {
        const auto made = read_png(out / name);
        const auto kept = read_png(std::filesystem::path(VELLIDOR_SOURCE_DIR) / "docs" / name);
        ASSERT_TRUE(made && kept) << name;
        EXPECT_EQ(made->width, 640) << name;
        EXPECT_TRUE(made->rgb == kept->rgb) << "docs/" << name << " is out of date: run docs/make-pictures.sh";
    }
}

// CI runs the README's test command, word for word; the first command
// builds without the tests' packages.
TEST(LauncherFrontends, CiRunsTheReadmesTestCommand) {
    std::ifstream readme_file(std::string(VELLIDOR_SOURCE_DIR) + "/README.md");
    std::vector<std::string> commands;
    bool in_block = false;
    for (std::string line; std::getline(readme_file, line) && commands.size() < 2;) {
        if (line.rfind("```", 0) == 0) in_block = !in_block;
        else if (in_block) commands.push_back(line);
    }
    ASSERT_EQ(commands.size(), 2u);
    EXPECT_EQ(commands[0].rfind("scripts/deps.sh && ", 0), 0u) << commands[0];
    EXPECT_NE(commands[0].find("-DVELLIDOR_TESTS=OFF"), std::string::npos) << commands[0];
    EXPECT_EQ(commands[1].rfind("scripts/deps.sh --test && ", 0), 0u) << commands[1];
    std::ifstream ci_file(std::string(VELLIDOR_SOURCE_DIR) + "/.ci/run");
    std::vector<std::string> ci;
    for (std::string line; std::getline(ci_file, line);) ci.push_back(line);
    EXPECT_NE(std::find(ci.begin(), ci.end(), commands[1]), ci.end()) << ".ci/run does not run: " << commands[1];
}
