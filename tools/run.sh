#!/usr/bin/env bash
# Installs what is needed, builds the program and runs it from the data
# folder given as the first argument (default: the current folder).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/tools/setup.sh"
cmake -S "$root" -B "$root/build/release" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVOST_TESTS=OFF
cmake --build "$root/build/release"
data="${1:-.}"
[ $# -gt 0 ] && shift
cd "$data"
exec "$root/build/release/app/vost" "$@"
