#!/usr/bin/env bash
# A long race for the developer (too long for the test command): a single
# race of sixteen karts on the whole game's first track, reached through the
# front end with a pad as tests/tours/single_race.drive reaches it, then left
# to run for MINUTES of game time (default 20) while the fifteen computer
# karts race and the first person's kart waits on the grid (a single race is
# over only when the person finishes, so it runs as long as asked), then the
# window is closed.
#
# It plays the race twice, headless, at the lowest priority:
#   - the sanitizer program (AddressSanitizer, LeakSanitizer and
#     UndefinedBehaviorSanitizer), and says whether any report came;
#   - the optimised program, sampling its resident memory (VmRSS) every few
#     seconds, and prints the samples' figures: what it holds after the
#     first minute of the run and at the end, and the trend after that.
#
#   tools/longplay.sh [--minutes N] [--sanitize-program PATH] [--program PATH]
#                     [--data DIR] [--only sanitize|release] [--keep]
#
# Defaults: the trees tools/test.sh builds, build/test/app/vost (the
# sanitizer build) and build/tour/app/vost (the optimised one the tours
# run), with the whole game's set build/tour/data/game; the script builds
# those three targets first (nothing is built when paths are given).
# Everything it writes goes into a temporary folder, removed at the end
# unless --keep is given.  A 20-minute run (75000 frames) takes about 5
# processor-minutes on the optimised program and about 35 on the sanitizer
# one (some 28 ms a frame); at the lowest priority on a busy machine the
# wall time is many times that.  The exit status is 0 only when both runs
# end well, no sanitizer report came and the resident memory stays flat.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
minutes=20
sanitized="$root/build/test/app/vost"
program="$root/build/tour/app/vost"
data="$root/build/tour/data/game"
given=0
only=""
keep=0
while [ $# -gt 0 ]; do
  case "$1" in
    --minutes) minutes="$2"; shift 2 ;;
    --sanitize-program) sanitized="$2"; given=1; shift 2 ;;
    --program) program="$2"; given=1; shift 2 ;;
    --data) data="$2"; given=1; shift 2 ;;
    --only) only="$2"; shift 2 ;;
    --keep) keep=1; shift ;;
    *) sed -n '2,/^set -euo/{/^#/s/^# \{0,1\}//p}' "$0" >&2; exit 2 ;;
  esac
done
if [ "$given" = 0 ]; then
  "$root/tools/setup.sh"
  tour="$root/build/tour" build="$root/build/test"
  [ -f "$tour/CMakeCache.txt" ] ||
    cmake -S "$root" -B "$tour" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVOST_TESTS=OFF -DVOST_WERROR=ON
  cmake --build "$tour" --target vost data_game
  if [ "$only" != release ]; then
    [ -f "$build/CMakeCache.txt" ] ||
      cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DVOST_SANITIZE=ON -DVOST_WERROR=ON -DVOST_VALIDATE=ON -DVOST_BENCH=ON -DVOST_TOUR_PROGRAM="$tour/app/vost"
    cmake --build "$build" --target vost
  fi
fi
[ -d "$data" ] || { echo "longplay: no data set at $data" >&2; exit 2; }
sanitized=$(realpath -m "$sanitized"); program=$(realpath -m "$program"); data=$(realpath "$data")

work=$(mktemp -d)
[ "$keep" = 1 ] || trap 'rm -rf "$work"' EXIT
echo "longplay: working in $work"

# The script: the front end's way into the race, from the driven tour's
# lines before its drive, then the race left to run (a frame captured every
# five minutes), then the window closed.  16 ms a frame on the virtual clock.
frames=$((minutes * 60 * 1000 / 16))
{
  sed -n '/^# drive:/q; /^[@+]/p' "$root/tests/tours/single_race.drive"
  for ((m = 5; m < minutes; m += 5)); do echo "@$((m * 60 * 1000 / 16)) capture frame minute$m"; done
  echo "@$frames capture frame end"
  echo "+2 quit"
} >"$work/script.txt"

# One run in a fresh copy of the set, in the background; its id in $pid.
start_run() { # name program
  local dir="$work/$1"
  mkdir -p "$dir/data" "$dir/home" "$dir/frames"
  cp -r "$data/." "$dir/data/"
  (cd "$dir/data" && VOST_BACKEND=headless VOST_SCRIPT="$work/script.txt" VOST_CAPTURE_DIR="$dir/frames" \
    VOST_RUN_DIR="$dir" XDG_DATA_HOME="$dir/home" SDL_AUDIODRIVER=dummy VOST_RASTER_THREADS=2 \
    exec nice -n 19 "$2" -quiet -Width 160 -Height 120 >"$dir/log.txt" 2>&1) &
  pid=$!
}

status=0
seconds() { date +%s; }

if [ "$only" != release ]; then
  [ -x "$sanitized" ] || { echo "longplay: no sanitizer program at $sanitized" >&2; exit 2; }
  echo "longplay: $minutes minutes of race ($frames frames) on the sanitizer program..."
  begin=$(seconds)
  export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:log_path="$work/sanitize/asan"
  export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=0:log_path="$work/sanitize/ubsan"
  start_run sanitize "$sanitized"
  unset ASAN_OPTIONS UBSAN_OPTIONS
  rc=0
  wait "$pid" || rc=$?
  reports=$(cat "$work"/sanitize/asan.* "$work"/sanitize/ubsan.* 2>/dev/null || true)
  reports+=$(grep -E 'ERROR: (Address|Leak)Sanitizer|runtime error:' "$work/sanitize/log.txt" || true)
  echo "longplay: sanitizer run: exit $rc after $(($(seconds) - begin)) s; $(grep -c '^\[capture\]' "$work/sanitize/log.txt") frames captured"
  if [ -n "$reports" ]; then
    echo "longplay: SANITIZER REPORTS:"
    echo "$reports" | head -n 60
    status=1
  else
    echo "longplay: no sanitizer report"
  fi
  [ "$rc" = 0 ] || status=1
fi

if [ "$only" != sanitize ]; then
  [ -x "$program" ] || { echo "longplay: no optimised program at $program" >&2; exit 2; }
  echo "longplay: $minutes minutes of race on the optimised program, resident memory sampled..."
  begin=$(seconds)
  start_run release "$program"
  : >"$work/rss.txt"
  while kill -0 "$pid" 2>/dev/null; do
    kib=$(sed -n 's/^VmRSS:[^0-9]*\([0-9]*\).*/\1/p' "/proc/$pid/status" 2>/dev/null || true)
    [ -n "$kib" ] && echo "$(($(seconds) - begin)) $kib" >>"$work/rss.txt"
    sleep 3
  done
  rc=0
  wait "$pid" || rc=$?
  echo "longplay: optimised run: exit $rc after $(($(seconds) - begin)) s"
  [ "$rc" = 0 ] || status=1
  # The first minute of game time (a twentieth of a 20-minute run, the
  # loading of the race in it) is left out of the trend; the rest is fitted
  # with a line.
  awk -v minutes="$minutes" '
    { t[n] = $1; r[n] = $2; n++ }
    END {
      if (n < 8) { print "longplay: too few samples (" n + 0 ")"; exit 1 }
      from = int(n / minutes); if (from < 1) from = 1
      lo = hi = r[from]; sx = sy = sxx = sxy = 0; m = n - from
      for (i = from; i < n; i++) {
        if (r[i] < lo) lo = r[i]; if (r[i] > hi) hi = r[i]
        sx += t[i]; sy += r[i]; sxx += t[i] * t[i]; sxy += t[i] * r[i]
      }
      slope = (m * sxy - sx * sy) / (m * sxx - sx * sx)   # KiB a second of run
      span = t[n - 1] - t[from]
      printf "longplay: VmRSS samples: %d over %d s; at the start %d KiB, after the first minute %d KiB, at the end %d KiB\n", n, t[n - 1], r[0], r[from], r[n - 1]
      printf "longplay: after the first minute: lowest %d KiB, highest %d KiB, trend %+.1f KiB over the rest of the run (%+.3f%%)\n", lo, hi, slope * span, 100 * slope * span / r[from]
      if (slope * span > 0.02 * r[from] && slope * span > 4096) { print "longplay: RESIDENT MEMORY GROWS"; exit 1 }
      print "longplay: resident memory flat"
    }' "$work/rss.txt" || status=1
fi
exit "$status"
