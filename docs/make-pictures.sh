#!/bin/sh
# Remakes the pictures of the README from the program itself, headless:
# the main screen, a 1.44 MB format half done, and the colour editor.
#
# Usage: docs/make-pictures.sh [VELLIDOR] [DIR]
#   (default build/vellidor, and the pictures go beside this script)
set -eu
docs=$(cd "${2:-$(dirname "$0")}" && pwd)
vellidor=$(cd "$(dirname "${1:-build/vellidor}")" && pwd)/$(basename "${1:-build/vellidor}")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Each run in an empty directory as C: and with a blank image, so that no
# settings file or diskette of the caller's changes the picture.
shot() {
    name=$1
    shift
    status=0
    (cd "$work" && rm -f a.img VELLIDOR.INI && "$vellidor" --drive-c . --drive-a 1.44m:a.img "$@") || status=$?
    # 3: the script ended at a key read, as these end on purpose.
    if [ "$status" -ne 0 ] && [ "$status" -ne 3 ]; then
        echo "make-pictures: $name: vellidor ended with status $status" >&2
        exit 1
    fi
    mv "$work/$name" "$docs/$name"
    echo "$docs/$name"
}

shot main-screen.png --keys '{shot main-screen.png} Esc'
# The drive takes a real drive's time, which headless runs count without
# waiting: 30 seconds after Enter the format is nearly half done.
shot formatting.png --drive-speed real --keys '0 Enter {wait 30} {shot formatting.png}'
shot colour-editor.png --keys 'Alt+C {shot colour-editor.png} Esc Esc'
