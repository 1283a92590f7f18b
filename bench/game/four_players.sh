#!/usr/bin/env bash
# Four people split-screen at 640x480 on one core: frames per processor
# second of the race itself.  The program plays bench/raster/frames/race4.script
# headless twice on the whole game's set, once as written and once held
# 2,050 frames longer in the race before it quits; the race's rate is those
# frames over the difference of the two runs' user times, so the start-up,
# the menus and the loading cancel out.  Each round runs the pair in turn on
# the given core; the rates and their median are printed.
#
#   bench/game/four_players.sh [--core N] [--rounds N] [--build DIR]
#
# DIR is an optimised build tree (default build/release) with the program
# and its data sets built.  Everything it writes goes into a temporary
# folder, removed at the end.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
core=2
rounds=5
build="$root/build/release"
while [ $# -gt 0 ]; do
  case "$1" in
    --core) core="$2"; shift 2 ;;
    --rounds) rounds="$2"; shift 2 ;;
    --build) build="$2"; shift 2 ;;
    *) echo "unknown argument: $1" >&2; exit 2 ;;
  esac
done
# Each run starts in a folder of its own, so the build tree is named whole.
build="$(cd "$build" 2>/dev/null && pwd)" || { echo "no build tree $build" >&2; exit 2; }
program="$build/app/vost"
data="$build/data/game"
[ -x "$program" ] && [ -d "$data" ] || { echo "no program or data set in $build" >&2; exit 2; }
extra=2050
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
script="$root/bench/raster/frames/race4.script"
grep -v '^+5 quit$' "$script" > "$work/short.script"
cp "$work/short.script" "$work/long.script"
echo "+5 quit" >> "$work/short.script"
echo "+$((extra + 5)) quit" >> "$work/long.script"

# User seconds of one headless run of the program on a script.
user_seconds() {
  local name="$1" run="$work/run-$1"
  rm -rf "$run" && mkdir -p "$run/lock" "$run/frames" && cp -r "$data" "$run/set"
  ( cd "$run/set" && VOST_BACKEND=headless VOST_SCRIPT="$work/$name.script" VOST_RUN_DIR="$run/lock" VOST_CAPTURE_DIR="$run/frames" \
      XDG_DATA_HOME="$run/home" XDG_CACHE_HOME="$run/cache" \
      /usr/bin/time -f %U -o "$run/time" taskset -c "$core" "$program" -quiet -Width 640 -Height 480 \
      >/dev/null 2>"$run/stderr" )
  grep -q 'state race' "$run/stderr" || { echo "the $name run never raced" >&2; exit 1; }
  cat "$run/time"
}

rates=()
for ((r = 1; r <= rounds; ++r)); do
  s=$(user_seconds short)
  l=$(user_seconds long)
  rate=$(awk -v f="$extra" -v s="$s" -v l="$l" 'BEGIN { printf "%.1f", f / (l - s) }')
  echo "round $r: short ${s}s, long ${l}s: $rate frames per processor second (load $(cut -d' ' -f1-3 /proc/loadavg))"
  rates+=("$rate")
done
printf '%s\n' "${rates[@]}" | sort -n | awk '{ v[NR] = $1 } END { m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2; printf "median %.1f frames per processor second over %d rounds\n", m, NR }'
