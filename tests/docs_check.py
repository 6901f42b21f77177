#!/usr/bin/env python3
"""Holds the README and docs/*.md to what the program is.

- README.md is at most 400 lines.
- Every --option they name is one the program's help lists, or one of the
  other commands they name (our scripts' options must be in those scripts).
- A command line that runs vellidor uses only its options, and one that
  runs `vellidor format` only the format command's.
- Every link to a file reaches that file, and every #anchor a heading.
- Every path of the source tree they name is there.

Usage: docs_check.py SOURCE_DIR VELLIDOR
"""
import pathlib
import re
import shlex
import subprocess
import sys

MAX_README_LINES = 400

# Options of other commands the documents name: the file that must accept
# each (a script of ours), or None for a tool of the system.
OTHER_OPTIONS = {
    "--test": "scripts/deps.sh",
    "--dev": "scripts/deps.sh",
    "--vellidor": "tools/soak.py",
    "--runs": "tools/soak.py",
    "--seed": "tools/soak.py",
    "--jobs": "tools/soak.py",
    "--program": "tests/guest/guest.py",
    "--floppy": "tests/guest/guest.py",
    "--boot": "tests/guest/guest.py",
    "--disk": "tests/guest/guest.py",
    "--usb-stick": "tests/guest/guest.py",
    "--build": None,  # cmake
    "--install": None,  # cmake
    "--prefix": None,  # cmake --install
    "--test-dir": None,  # ctest
    "--output-on-failure": None,  # ctest
}
# Options named as what the program refuses.
REFUSED_EXAMPLES = {"--drive-aa"}

# A path of the source tree: one of its top folders, then the rest.
SOURCE_PATH = re.compile(
    r"(?<![\w./-])((?:main|format|system|screen|colour|platform|frontend|launcher|tests|bench|tools|fuzz|docs|data"
    r"|scripts|\.ci)/[\w./*-]*)")
OPTION = re.compile(r"(?<![\w-])--[a-zA-Z][\w-]*")
# vellidor as the command: at the start, after a shell's prompt or
# operator, or opening a quoted command line.
VELLIDOR_RUN = re.compile(r"(?:^|&&|;|\||\(|\$|\"|')\s*(?:[\w.-]*/)*vellidor[ \t]+(.*)")


def help_options(command):
    text = subprocess.run(command, capture_output=True, text=True, check=True).stdout
    names = set(OPTION.findall(text))
    if "--drive-d" in names and "--drive-z" in names:
        names |= {"--drive-" + chr(c) for c in range(ord("d"), ord("z") + 1)}
    return names


def code_pieces(text):
    """The code of a Markdown text: each line of a fenced block, and each
    inline code span (which may run over a line break)."""
    pieces, prose, fenced = [], [], False
    for line in text.split("\n"):
        if line.startswith("```"):
            fenced = not fenced
        elif fenced:
            pieces.append(line)
        else:
            prose.append(line)
    for paragraph in "\n".join(prose).split("\n\n"):
        pieces += re.findall(r"`([^`]+)`", paragraph.replace("\n", " "))
    return pieces


def run_words(rest):
    """The words of a command line after `vellidor`, up to the end of that
    command: quoted words (key scripts) are one word each."""
    rest = re.split(r"&&|\|\||[;|#)]", rest)[0]
    try:
        return shlex.split(rest)
    except ValueError:  # a quote that closes outside the span
        return re.sub(r"'[^']*'|\"[^\"]*\"", " ", rest).split()


def headings(text):
    slugs = set()
    fenced = False
    for line in text.split("\n"):
        if line.startswith("```"):
            fenced = not fenced
        elif not fenced and line.startswith("#"):
            title = line.lstrip("#").strip().lower()
            slugs.add(re.sub(r"[^\w\- ]", "", title).replace(" ", "-"))
    return slugs


def main():
    source, vellidor = pathlib.Path(sys.argv[1]), sys.argv[2]
    main_options = help_options([vellidor, "--help"]) | {"-h"}
    format_options = help_options([vellidor, "format", "--help"])
    documents = [source / "README.md"] + sorted((source / "docs").glob("*.md"))
    problems = []

    readme_lines = (source / "README.md").read_text().count("\n")
    if readme_lines > MAX_README_LINES:
        problems.append(f"README.md has {readme_lines} lines, more than {MAX_README_LINES}")

    for owner in {o for o in OTHER_OPTIONS.values() if o}:
        script = (source / owner).read_text()
        for option, of in OTHER_OPTIONS.items():
            if of == owner and option not in script:
                problems.append(f"{owner} has no option {option}")

    for doc in documents:
        name = doc.relative_to(source)
        text = doc.read_text()
        for option in sorted(set(OPTION.findall(text))):
            if option not in main_options | format_options | OTHER_OPTIONS.keys() | REFUSED_EXAMPLES:
                problems.append(f"{name}: {option} is no option of vellidor or of the commands named")
        for piece in code_pieces(text):
            for match in VELLIDOR_RUN.finditer(piece):
                words = [w.strip("[]") for w in run_words(match.group(1))]
                known, command = main_options, "vellidor"
                if words and words[0] == "format":
                    known, command = format_options, "vellidor format"
                for word in words:
                    option = word.split("=")[0]
                    if OPTION.fullmatch(option) and option not in known | REFUSED_EXAMPLES:
                        problems.append(f"{name}: `{piece.strip()}`: {command} has no option {option}")

        for piece in code_pieces(text):
            for path in SOURCE_PATH.findall(piece):
                path = path.rstrip(".")
                if not (list(source.glob(path)) if "*" in path else (source / path).exists()):
                    problems.append(f"{name}: `{piece.strip()}` names {path}, which is not in the source tree")

        for target in re.findall(r"\]\(([^)\s]+)\)", text):
            if re.match(r"[a-z]+:", target):
                continue
            path, _, anchor = target.partition("#")
            linked = (doc.parent / path).resolve() if path else doc
            if not linked.exists():
                problems.append(f"{name}: the link {target} reaches no file")
            elif anchor and linked.suffix == ".md" and anchor not in headings(linked.read_text()):
                problems.append(f"{name}: the link {target} reaches no heading")

    for problem in problems:
        print(problem)
    print(f"{len(documents)} documents checked, {len(problems)} problems")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
