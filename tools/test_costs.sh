#!/usr/bin/env bash
# Prints the processor seconds (user + system) each test executable of a
# sanitizer build takes to run all of its tests, one line each in the form
# of tests/support/test_costs.txt, the longest first:
#   tools/test_costs.sh [build folder, default build/test] > costs.txt
# The executables run one after another in the environment of the test
# command; a failing executable is named on stderr (its figure still counts).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build/test}"
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}"
export LSAN_OPTIONS="suppressions=$root/tests/support/lsan.supp:print_suppressions=0${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
export SDL_VIDEODRIVER="${SDL_VIDEODRIVER:-dummy}" SDL_AUDIODRIVER="${SDL_AUDIODRIVER:-dummy}"
export VOST_RASTER_THREADS="${VOST_RASTER_THREADS:-1}" VOST_TEST_TMP="$build/test-tmp"
mkdir -p "$VOST_TEST_TMP"
times="$(mktemp)"
trap 'rm -f "$times" "$times.one"' EXIT
# Every executable labelled gtest, once (its shards share one program).
mapfile -t programs < <(ctest --test-dir "$build" -N -V -L gtest |
  sed -n 's/^[0-9]*: Test command: \([^ ]*\).*/\1/p' | sort -u)
[ ${#programs[@]} -gt 0 ] || { echo "No gtest executables under $build" >&2; exit 1; }
for program in "${programs[@]}"; do
  (cd "$(dirname "$program")" &&
    /usr/bin/time -f '%U %S' -o "$times.one" "$program" --gtest_brief=1 >/dev/null 2>&1) ||
    echo "test_costs: $program failed" >&2
  # (time puts a line about a failed command's status first)
  read -r user system < <(tail -n 1 "$times.one") || { user=0 system=0; }
  awk -v n="$(basename "$program")" -v u="$user" -v s="$system" \
    'BEGIN { c = u + s; printf "%s %d\n", n, (c == int(c) ? c : int(c) + 1) }' >>"$times"
done
sort -k2,2nr -k1,1 "$times"
