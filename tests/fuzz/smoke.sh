#!/usr/bin/env bash
# A short run of every fuzz target, for the test suite: builds the targets
# (and nothing else) with clang (libFuzzer, AddressSanitizer,
# UndefinedBehaviorSanitizer) at -O0 in a folder of the build tree, writes
# the seeds, runs the crafted hostile files under a 16 MB allocation limit,
# then runs each target a bounded number of times from its seeds: the
# image, chunk, archive, configuration, language, sound, video-list, film,
# pixel-shader, controller and level readers <runs> times, every other target a quarter of
# that (at most 20 s, or 10 s, each; the seeds alone come first).  Any single
# input taking more than 25 s counts as a finding.  Exits 77 (skipped) when
# clang or its fuzzer runtime is missing.  The time each step took is
# printed at the end.
#   smoke.sh <source folder> <build folder> <runs per target>
set -euo pipefail
source="$1" build="$2" runs="$3"

for tool in clang clang++; do
  command -v "$tool" >/dev/null 2>&1 || { echo "fuzz smoke: no $tool, skipped"; exit 77; }
done
probe="$(mktemp -d)"
trap 'rm -rf "$probe"' EXIT
printf 'extern "C" int LLVMFuzzerTestOneInput(const unsigned char*, unsigned long) { return 0; }\n' >"$probe/p.cpp"
if ! clang++ -fsanitize=fuzzer,address,undefined "$probe/p.cpp" -o "$probe/p" >/dev/null 2>&1; then
  echo "fuzz smoke: clang has no libFuzzer runtime, skipped"
  exit 77
fi

targets=(bmp_fuzz png_fuzz chunk_fuzz wad_fuzz cfb_fuzz text_fuzz wav_fuzz streamsound_fuzz videolist_fuzz
  controller_fuzz level_fuzz film_fuzz shader_fuzz)
started=$SECONDS
# -O0 and line tables: a few hundred runs a target do not pay back the
# optimiser's compile time (the long runs of the README use -O1).
cmake -S "$source" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O0 -DNDEBUG" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O0 -DNDEBUG" \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DVOST_FUZZ=ON -DVOST_BENCH=OFF >"$build.log" 2>&1 ||
  { cat "$build.log"; exit 1; }
cmake --build "$build" -j "${VOST_FUZZ_SMOKE_JOBS:-$(nproc)}" --target fuzz_seeds fuzz >>"$build.log" 2>&1 ||
  { tail -50 "$build.log"; exit 1; }
built=$SECONDS

fuzz="$build/tests/fuzz"
rm -rf "$build/corpus"
"$fuzz/fuzz_seeds" "$build/corpus"
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1}"

# The crafted files that once cost gigabytes, each read within 16 MB.
"$fuzz/bmp_fuzz" -malloc_limit_mb=16 "$build"/corpus/bmp/hostile-*.bmp
"$fuzz/png_fuzz" -malloc_limit_mb=16 "$build"/corpus/png/hostile-*.png

run() {
  local t="$1" n="$2" seconds="$3"
  local corpus="$build/corpus/${t%_fuzz}"
  mkdir -p "$corpus"
  local dict=()
  [ "$t" = png_fuzz ] && dict=(-dict="$source/tests/fuzz/png.dict")
  echo "fuzz smoke: $t, $n runs"
  (cd "$build" && "$fuzz/$t" "${dict[@]}" -runs="$n" -max_total_time="$seconds" -timeout=25 -seed=1 \
    -close_fd_mask=2 -print_final_stats=1 "$corpus") 2>&1 | tail -20
}

for t in "${targets[@]}"; do
  run "$t" "$runs" 20
done
for path in "$fuzz"/*_fuzz; do
  t="$(basename "$path")"
  case " ${targets[*]} " in *" $t "*) continue ;; esac
  run "$t" "$((runs / 4))" 10
done
echo "fuzz smoke: every target ran its inputs without a finding"
echo "fuzz smoke: $((built - started)) s configuring and building, $((SECONDS - built)) s running"
