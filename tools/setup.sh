#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need.
set -euo pipefail
cd "$(dirname "$0")/.."
mapfile -t packages < tools/packages.txt
missing=()
for p in "${packages[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
$sudo apt-get update
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y --no-install-recommends "${missing[@]}"
