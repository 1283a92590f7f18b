#!/usr/bin/env bash
# The rasteriser's threaded tests under ThreadSanitizer, for the test suite:
# builds tests/tsan (the platform families under the software device and
# the threaded drawing tests, nothing else) in a folder of the build tree
# and runs it; a data race fails it.  The time each step took is printed.
#   run.sh <source folder> <build folder>
set -euo pipefail
source="$1" build="$2"
started=$SECONDS
launcher=()
command -v ccache >/dev/null 2>&1 && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
cmake -S "$source/tests/tsan" -B "$build" -G Ninja "${launcher[@]}" >"$build.log" 2>&1 || { cat "$build.log"; exit 1; }
cmake --build "$build" -j "${VOST_TSAN_JOBS:-$(nproc)}" >>"$build.log" 2>&1 || { tail -50 "$build.log"; exit 1; }
built=$SECONDS
# Reports end the run (exit code 66), each naming both threads' lines.
TSAN_OPTIONS="halt_on_error=1${TSAN_OPTIONS:+:$TSAN_OPTIONS}" "$build/raster_tsan_tests" --gtest_brief=1
echo "raster tsan: $((built - started)) s configuring and building, $((SECONDS - built)) s running"
