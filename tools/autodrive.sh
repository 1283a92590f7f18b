#!/usr/bin/env bash
# Makes a driven tour again: plays tests/tours/NAME.drive with tools/autodrive
# (which drives the karts its "# drive:" lines name) on the optimised program
# and writes the tour with the pads' moves to build/release/tours/NAME.tour.
# Look at it (and run it), then copy it over tests/tours/NAME.tour.
#
#   tools/autodrive.sh NAME...
#   tools/autodrive.sh --all      every tests/tours/*.drive
#
# A drive that does not reach its goal (the race's finish, its laps) fails:
# its tour is not written, the others go on, and the script ends with 1
# naming the ones that failed.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
[ $# -gt 0 ] || { echo "usage: tools/autodrive.sh NAME... | --all" >&2; exit 2; }
if [ "$1" = "--all" ]; then
  [ $# -eq 1 ] || { echo "tools/autodrive.sh: --all takes no names" >&2; exit 2; }
  set --
  for source in "$root"/tests/tours/*.drive; do set -- "$@" "$(basename "$source" .drive)"; done
fi
for name in "$@"; do
  [ -f "$root/tests/tours/$name.drive" ] || { echo "tools/autodrive.sh: no tests/tours/$name.drive" >&2; exit 2; }
done
"$root/tools/setup.sh"
build="$root/build/release"
[ -f "$build/CMakeCache.txt" ] || cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVOST_TESTS=OFF
sets=$(ninja -C "$build" -t targets all | grep -o '^data_[a-z0-9_]*' | sort -u)
# shellcheck disable=SC2086
cmake --build "$build" --target autodrive vost $sets
mkdir -p "$build/tours"
failed=()
for name in "$@"; do
  source="$root/tests/tours/$name.drive"
  set=$(sed -n 's/^# set: *//p' "$source" | head -n 1)
  read -r -a args <<<"$(sed -n 's/^# args: *//p' "$source" | head -n 1)"
  work=$(mktemp -d)
  cp -r "$build/data/$set/." "$work/"
  # A run folder of its own: several tours can be driven side by side.
  log="$work.log"
  rm -f "$build/tours/$name.tour.new"
  status=0
  (cd "$work" && VOST_RUN_DIR="$work" "$build/tools/autodrive/autodrive" "$source" "$build/tours/$name.tour.new" \
     "${args[@]}") >"$log" 2>&1 || status=$?
  grep '^autodrive:' "$log" || true
  [ -f "$build/tours/$name.tour.new" ] || status=1
  rm -rf "$work" "$log"
  if [ "$status" -eq 0 ]; then
    mv "$build/tours/$name.tour.new" "$build/tours/$name.tour"
    echo "written: $build/tours/$name.tour (copy it over tests/tours/$name.tour)"
  else
    failed+=("$name")
    echo "FAILED: $name (its drive did not reach its goal; nothing written)" >&2
  fi
done
if [ ${#failed[@]} -gt 0 ]; then
  echo "tools/autodrive.sh: ${#failed[@]} drive(s) failed: ${failed[*]}" >&2
  exit 1
fi
