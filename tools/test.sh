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
tour="$root/build/tour"
cmake -S "$root" -B "$tour" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVOST_TESTS=OFF -DVOST_WERROR=ON
cmake --build "$tour" --target vost
build="$root/build/test"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DVOST_SANITIZE=ON -DVOST_WERROR=ON -DVOST_VALIDATE=ON -DVOST_BENCH=ON \
  -DVOST_TOUR_PROGRAM="$tour/app/vost"
cmake --build "$build"
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
export SDL_VIDEODRIVER="${SDL_VIDEODRIVER:-dummy}" SDL_AUDIODRIVER="${SDL_AUDIODRIVER:-dummy}"
# The tests run side by side, one per core: each draws on one thread (the
# software device's row workers wait spinning between draws, which would
# take the other tests' cores; the threaded drawing's own tests set their
# counts themselves).
export VOST_RASTER_THREADS="${VOST_RASTER_THREADS:-1}"
ctest --test-dir "$build" --output-on-failure -j "$(nproc)"
