#!/usr/bin/env bash
# Makes a driven tour again: plays tests/tours/NAME.drive with tools/autodrive
# (which drives the karts its "# drive:" lines name) on the optimised program
# and writes the tour with the pads' moves to build/release/tours/NAME.tour.
# Look at it (and run it), then copy it over tests/tours/NAME.tour.
#
#   tools/autodrive.sh NAME...
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
[ $# -gt 0 ] || { echo "usage: tools/autodrive.sh NAME..." >&2; exit 2; }
"$root/tools/setup.sh"
build="$root/build/release"
[ -f "$build/CMakeCache.txt" ] || cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVOST_TESTS=OFF
sets=$(ninja -C "$build" -t targets all | grep -o '^data_[a-z0-9_]*' | sort -u)
# shellcheck disable=SC2086
cmake --build "$build" --target autodrive vost $sets
mkdir -p "$build/tours"
for name in "$@"; do
  source="$root/tests/tours/$name.drive"
  set=$(sed -n 's/^# set: *//p' "$source" | head -n 1)
  read -r -a args <<<"$(sed -n 's/^# args: *//p' "$source" | head -n 1)"
  work=$(mktemp -d)
  cp -r "$build/data/$set/." "$work/"
  # A run folder of its own: several tours can be driven side by side.
  (cd "$work" && VOST_RUN_DIR="$work" "$build/tools/autodrive/autodrive" "$source" "$build/tours/$name.tour" "${args[@]}" 2>&1 | grep '^autodrive:')
  rm -rf "$work"
  echo "written: $build/tours/$name.tour (copy it over tests/tours/$name.tour)"
done
