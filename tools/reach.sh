#!/usr/bin/env bash
# What the program reaches: builds it with gcc's coverage counters in its own
# folder (build/reach), plays every tour of tests/tours on it, and prints per
# source folder and per file the share of the libraries' functions the
# program ran, then the public functions (declared in their module's header)
# that no tour reached.  A tool for developers, not a test: it takes as long
# as all the tours together on a slower program.
#
#   tools/reach.sh [TOUR...]     only these tours (names without .tour)
#
# VOST_REACH_JOBS sets how many tours run side by side and how many
# compilers the build runs (default: one a core).  VOST_REACH_KEEP=1 keeps
# the counters of the runs before (the program and its libraries unchanged
# since) and adds these tours to them, so that a long list can be played a
# few tours at a time, or a tour added to a finished run.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/tools/setup.sh"
build="$root/build/reach"
jobs="${VOST_REACH_JOBS:-$(nproc)}"
# -O1 without inlining keeps each function's own counters.
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_CXX_FLAGS_RELEASE="-O1 -fno-inline -DNDEBUG" -DCMAKE_C_FLAGS_RELEASE="-O1 -fno-inline -DNDEBUG" \
  -DCMAKE_CXX_FLAGS="--coverage" -DCMAKE_C_FLAGS="--coverage" -DCMAKE_EXE_LINKER_FLAGS="--coverage" >/dev/null
sets=$(ninja -C "$build" -t targets all | grep -o '^data_[a-z0-9_]*' | sort -u)
# shellcheck disable=SC2086
cmake --build "$build" -j "$jobs" --target vost tour_run $sets
[ "${VOST_REACH_KEEP:-0}" = 1 ] || find "$build" -name '*.gcda' -delete
tours=()
if [ $# -gt 0 ]; then
  for t in "$@"; do tours+=("$root/tests/tours/$t.tour"); done
else
  tours=("$root"/tests/tours/*.tour)
fi
# Tours side by side, one a core; the counters add up across runs.  The
# coverage build is slower than the optimised one, so each tour gets three
# times its own time limit.
printf '%s\n' "${tours[@]}" | xargs -P "$jobs" -I{} sh -c \
  'name=$(basename "{}" .tour); "$1/tests/tours/tour_run" --time-scale 3 --program "$1/app/vost" --data "$1/data" --out "$1/tours/$name" "{}" >"$1/tours-$name.log" 2>&1 && echo "tour $name: passed" || echo "tour $name: FAILED (see $1/tours-$name.log)"' \
  _ "$build"
python3 "$root/tools/reach/report.py" "$build" "$root"
