#!/usr/bin/env bash
# The game installed as a player gets it: `cmake --install` of the built tree
# into a temporary prefix, then the installed program started headless from
# another folder. It must find its data by itself, make its first save (the
# boot's save screens: no save yet, card A, slot 1) under $XDG_DATA_HOME/vost
# and leave the prefix and the folder it was started in as they were.
#
#   install_test.sh BUILD-DIR OUT-DIR
set -euo pipefail
build="$1"
out="$2"
fail() {
  echo "install test: FAILED: $*"
  exit 1
}

rm -rf "$out"
mkdir -p "$out/elsewhere" "$out/run"
prefix="$out/prefix"
cmake --install "$build" --prefix "$prefix" >"$out/install.log" || fail "cmake --install (see $out/install.log)"

app=org.vost.Vost
for file in bin/vost "share/vost/Data/[Cache]/cache.dir" "share/vost/Streams/Flags.txt" \
  "share/applications/$app.desktop" "share/metainfo/$app.metainfo.xml" \
  "share/icons/hicolor/48x48/apps/$app.png" "share/icons/hicolor/256x256/apps/$app.png"; do
  [ -f "$prefix/$file" ] || fail "$file was not installed"
done
[ -x "$prefix/bin/vost" ] || fail "bin/vost cannot be run"
# The menu starts the program on the PATH and shows the installed icon.
grep -qx "Exec=vost" "$prefix/share/applications/$app.desktop" || fail "the desktop entry does not run vost"
grep -qx "Icon=$app" "$prefix/share/applications/$app.desktop" || fail "the desktop entry names another icon"
grep -q "<launchable type=\"desktop-id\">$app.desktop</launchable>" "$prefix/share/metainfo/$app.metainfo.xml" ||
  fail "the AppStream file does not name the desktop entry"

# Every file with its checksum and every folder: what "as it was" means.
snapshot() {
  (cd "$1" && find . -type d | LC_ALL=C sort && find . -type f -exec cksum {} + | LC_ALL=C sort)
}
snapshot "$prefix" >"$out/prefix.before"
snapshot "$out/elsewhere" >"$out/elsewhere.before"

# 62 (no save) -> 67 (card list) -> 71 (check) -> 68 (slots) -> 87 (save)
# -> 92 (saved) -> closed; then the title screen, and the window closes.
# The splash picture first, skipped with Return.
cat >"$out/script.txt" <<'EOF'
@5 key press Return
@60 key press Return
+30 key press Return
+90 key press Return
+90 capture frame saved
+5 key press Return
+60 capture frame title
+5 quit
EOF
status=0
(cd "$out/elsewhere" && PATH="$prefix/bin:$PATH" VOST_BACKEND=headless VOST_SCRIPT="$out/script.txt" \
  VOST_CAPTURE_DIR="$out/frames" VOST_RUN_DIR="$out/run" XDG_DATA_HOME="$out/xdg" \
  XDG_CACHE_HOME="$out/cache" vost -quiet -Width 320 -Height 240 >"$out/stdout.txt" 2>"$out/stderr.txt") || status=$?
[ "$status" -eq 0 ] || fail "the installed program ended with status $status (see $out/stderr.txt)"
grep -q "no game data" "$out/stderr.txt" && fail "the installed program did not find its data"
grep -q "^script: " "$out/stderr.txt" && fail "a script line was refused: $(grep '^script: ' "$out/stderr.txt")"
[ -f "$out/frames/title.png" ] || fail "the program ended before the title screen"

save="$out/xdg/vost/SaveGame/A0976E77-ASLOT1/ASLOT1"
[ -f "$save" ] || fail "no save under \$XDG_DATA_HOME/vost ($(cd "$out" && find xdg -type f 2>/dev/null))"
[ "$(stat -c %s "$save")" -eq 280 ] || fail "the save is $(stat -c %s "$save") bytes, not 280"

snapshot "$prefix" >"$out/prefix.after"
snapshot "$out/elsewhere" >"$out/elsewhere.after"
diff "$out/prefix.before" "$out/prefix.after" >"$out/prefix.diff" || fail "the run changed the prefix: $(cat "$out/prefix.diff")"
diff "$out/elsewhere.before" "$out/elsewhere.after" >/dev/null || fail "the run wrote into the folder it was started in"
echo "install test: passed"
