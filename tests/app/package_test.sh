#!/usr/bin/env bash
# The Debian package CPack makes of the built tree: it holds the program, the
# data, the desktop entry and the icon, and depends on the distribution's
# packages of the libraries the program links. Skipped (77) where cpack or
# dpkg-deb is missing.
#
#   package_test.sh BUILD-DIR OUT-DIR
set -euo pipefail
build="$1"
out="$2"
fail() {
  echo "package test: FAILED: $*"
  exit 1
}
command -v cpack >/dev/null && command -v dpkg-deb >/dev/null || {
  echo "package test: skipped (cpack or dpkg-deb not installed)"
  exit 77
}

rm -rf "$out"
mkdir -p "$out"
cpack -G DEB --config "$build/CPackConfig.cmake" -B "$out" >"$out/cpack.log" 2>&1 || fail "cpack (see $out/cpack.log)"
shopt -s nullglob
packages=("$out"/vost_*.deb)
[ "${#packages[@]}" -eq 1 ] || fail "cpack made ${#packages[@]} packages named vost_*.deb"
package="${packages[0]}"

dpkg-deb -c "$package" | awk '{ print $NF }' >"$out/contents.txt"
for entry in ./usr/bin/vost "./usr/share/vost/Data/[Cache]/cache.dir" ./usr/share/vost/Streams/Flags.txt \
  ./usr/share/applications/org.vost.Vost.desktop ./usr/share/metainfo/org.vost.Vost.metainfo.xml \
  ./usr/share/icons/hicolor/256x256/apps/org.vost.Vost.png "./usr/share/vost/Data/[Cache]/3f/pc/"; do
  grep -qxF "$entry" "$out/contents.txt" || fail "the package does not hold $entry"
done

depends="$(dpkg-deb -f "$package" Depends)"
for library in libsdl2 libpng libqhull libstdc++; do
  [[ "$depends" == *"$library"* ]] || fail "the package does not depend on $library ($depends)"
done
[ "$(dpkg-deb -f "$package" Package)" = vost ] || fail "the package is not named vost"
echo "package test: passed ($(basename "$package"): $depends)"
