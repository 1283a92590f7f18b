#!/usr/bin/env bash
# Installs what is needed, builds the program with its tools and sample data
# sets, and runs it:
#
#   tools/run.sh [program options]             the whole game: the front end
#                                              and races on the generated tracks
#   tools/run.sh --demo [program options]      the demo set: straight into a
#                                              race on the generated track
#   tools/run.sh --frontend [program options]  the front-end set alone
#   tools/run.sh FOLDER [program options]      any data folder
#
# The demo set (build/release/data/demo_wad) is the packed one the build
# makes with the cache builder; it runs with -quiet, as the demo build does.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/tools/setup.sh"
build="$root/build/release"
# Configure once; later builds re-run CMake by themselves when a list changes.
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVOST_TESTS=OFF
fi
cmake --build "$build"
data="$build/data/game"
options=()
if [ $# -gt 0 ]; then
  case "$1" in
    --demo) data="$build/data/demo_wad"; options=(-quiet); shift ;;
    --frontend) data="$build/data/frontend"; shift ;;
    -*) ;; # program options for the whole game
    *) data="$1"; options=(); shift ;;
  esac
fi
cd "$data"
exec "$build/app/vost" "${options[@]}" "$@"
