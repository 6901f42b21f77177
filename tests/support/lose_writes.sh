#!/bin/sh
# A program that loses every write, to show that the soak fails it: runs
# the program named by $VELLIDOR_REAL with the arguments given, then puts
# every image file of the directory it ran in back as it was before the run
# (one it made is removed), as if no write had reached the files.
set -u
kept="$(mktemp -d)"
trap 'rm -rf "$kept"' EXIT
for image in *.img *.imd *.hfe; do
  [ -f "$image" ] && [ ! -L "$image" ] && cp -p "$image" "$kept/"
done
"$VELLIDOR_REAL" "$@"
status=$?
for image in *.img *.imd *.hfe; do
  [ -f "$image" ] && [ ! -L "$image" ] || continue
  if [ -f "$kept/$image" ]; then cp -p "$kept/$image" "$image"; else rm -f "$image"; fi
done
exit $status
