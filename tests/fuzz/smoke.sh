#!/usr/bin/env bash
# A short run of every fuzz target, for the test suite: builds the targets
# with clang (libFuzzer, AddressSanitizer, UndefinedBehaviorSanitizer) in a
# folder of the build tree, writes the seeds, runs the crafted hostile files
# under a 16 MB allocation limit, then runs each target a bounded number of
# times from its seeds: the image, chunk, archive and configuration readers
# <runs> times, every other target a quarter of that (at most 30 s each).
# Any single input taking more than 25 s counts as a finding.  Exits 77 (skipped) when clang or its fuzzer runtime
# is missing.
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

targets=(bmp_fuzz png_fuzz chunk_fuzz wad_fuzz cfb_fuzz)
# -O1 and line tables: the usual fuzzing build, and a shorter one.
cmake -S "$source" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -DNDEBUG" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -DNDEBUG" \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DVOST_FUZZ=ON >"$build.log" 2>&1 ||
  { cat "$build.log"; exit 1; }
cmake --build "$build" -j "${VOST_FUZZ_SMOKE_JOBS:-$(nproc)}" --target fuzz_seeds fuzz >>"$build.log" 2>&1 ||
  { tail -50 "$build.log"; exit 1; }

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
  run "$t" "$runs" 120
done
for path in "$fuzz"/*_fuzz; do
  t="$(basename "$path")"
  case " ${targets[*]} " in *" $t "*) continue ;; esac
  run "$t" "$((runs / 4))" 30
done
echo "fuzz smoke: every target ran its inputs without a finding"
