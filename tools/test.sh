#!/usr/bin/env bash
# Installs what is needed, builds everything (tests and benchmarks included)
# with AddressSanitizer and UndefinedBehaviorSanitizer, warnings as errors,
# and runs the whole test suite.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/tools/setup.sh"
# The tours (tests/tours) play whole races, too slow under the sanitizers:
# they run an optimised program of their own (one tour at least runs the
# sanitizer build's).
# (At -O2 instead of Release's -O3 it compiles faster, a tenth to a third
# a file, but the tours take a third more processor time: the cup tour 110
# processor-seconds instead of 83.)
tour="$root/build/tour"
cmake -S "$root" -B "$tour" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVOST_TESTS=OFF -DVOST_WERROR=ON
cmake --build "$tour" --target vost
build="$root/build/test"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DVOST_SANITIZE=ON -DVOST_WERROR=ON -DVOST_VALIDATE=ON -DVOST_BENCH=ON \
  -DVOST_TOUR_PROGRAM="$tour/app/vost"
cmake --build "$build"
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}"
# Leaks inside system libraries the program does not own are suppressed by
# name (tests/support/lsan.supp); the program's own leaks still fail.
export LSAN_OPTIONS="suppressions=$root/tests/support/lsan.supp:print_suppressions=0${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
export SDL_VIDEODRIVER="${SDL_VIDEODRIVER:-dummy}" SDL_AUDIODRIVER="${SDL_AUDIODRIVER:-dummy}"
# The tests run side by side, one per core: each draws on one thread (the
# software device's row workers wait spinning between draws, which would
# take the other tests' cores; the threaded drawing's own tests set their
# counts themselves).
export VOST_RASTER_THREADS="${VOST_RASTER_THREADS:-1}"
ctest --test-dir "$build" --output-on-failure -j "$(nproc)"

# Run as root (as CI does), the tests that start SDL's video, input and pads
# run once more as an ordinary user (nobody) in the environment of a
# desktop shell (DISPLAY set, no session bus), with a folder of their own
# to write in: what only such a user meets (a leak in a system library, a
# permission) fails here instead of on a user's machine.  Where nobody
# cannot reach the build tree it may read (never write) everything.  The
# build lists those executables with their suites (VOST_USER_SUITES in
# cmake/Vost.cmake) in tests/user_tests.txt.  Each starts with every signal
# at its default, as under CTest: a command started in the background keeps
# SIGINT ignored, and the SDL tests that raise it would then wait for ever.
if [ "$(id -u)" -eq 0 ] && command -v setpriv >/dev/null 2>&1 && id nobody >/dev/null 2>&1; then
  home="$(mktemp -d)"
  trap 'rm -rf "$home"' EXIT
  chown nobody "$home"
  user=(setpriv --reuid="$(id -u nobody)" --regid="$(id -g nobody)" --clear-groups)
  if ! "${user[@]}" test -r "$build/CMakeCache.txt"; then
    user+=(--inh-caps=+dac_read_search --ambient-caps=+dac_read_search)
  fi
  list="$build/tests/user_tests.txt"
  grep -q . "$list" || { echo "No tests to run as nobody in $list" >&2; exit 1; }
  failed=0
  while read -r program suites; do
    [ -n "$program" ] || continue
    echo "As nobody: $program --gtest_filter=$suites"
    (cd "$(dirname "$program")" && "${user[@]}" env -i --default-signal PATH="$PATH" HOME="$home" TMPDIR="$home" \
      VOST_TEST_TMP="$home" DISPLAY=:99 SDL_VIDEODRIVER="$SDL_VIDEODRIVER" SDL_AUDIODRIVER="$SDL_AUDIODRIVER" \
      VOST_RASTER_THREADS="$VOST_RASTER_THREADS" ASAN_OPTIONS="$ASAN_OPTIONS" UBSAN_OPTIONS="$UBSAN_OPTIONS" \
      LSAN_OPTIONS="$LSAN_OPTIONS" "$program" --gtest_filter="$suites" --gtest_brief=1 </dev/null) || failed=1
  done <"$list"
  [ $failed -eq 0 ] || { echo "Tests failed as nobody (see above)" >&2; exit 1; }
fi
