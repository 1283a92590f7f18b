#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need (tools/packages.txt).
# With everything installed it does nothing and needs neither root nor sudo.
# Missing packages are installed as root, or through sudo when it is there;
# otherwise it names them and the command that installs them, and stops.
set -euo pipefail
cd "$(dirname "$0")/.."
mapfile -t packages < <(grep -v '^[[:space:]]*\(#\|$\)' tools/packages.txt)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

install=(apt-get install -y --no-install-recommends "${missing[@]}")
if [ "$(id -u)" -eq 0 ]; then
  apt-get update
  DEBIAN_FRONTEND=noninteractive "${install[@]}"
elif command -v sudo >/dev/null 2>&1; then
  sudo apt-get update
  sudo DEBIAN_FRONTEND=noninteractive "${install[@]}"
else
  {
    echo "These Debian packages are missing: ${missing[*]}"
    echo "Install them as root, then run this again:"
    echo "  apt-get install ${missing[*]}"
  } >&2
  exit 1
fi
