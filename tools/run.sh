#!/usr/bin/env bash
# Installs what is needed, builds the program (with the sample data sets) and
# runs it from the data folder given as the first argument (default: the
# generated front-end data set). Further arguments go to the program.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/tools/setup.sh"
build="$root/build/release"
# Configure once; later builds re-run CMake by themselves when a list changes.
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVOST_TESTS=OFF
fi
cmake --build "$build"
data="${1:-$build/data/frontend}"
[ $# -gt 0 ] && shift
cd "$data"
exec "$build/app/vost" "$@"
