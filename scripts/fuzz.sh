#!/usr/bin/env bash
# Builds every libFuzzer target with clang (ASan + UBSan, the libraries instrumented for coverage) and runs each for
# a bounded time: FUZZ_SECONDS per target (default 25). Seeds come from fuzz/seeds/<target>; the PNG decoder also
# starts from the outside PNG corpus when it is present.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
build=build/fuzz
seconds="${FUZZ_SECONDS:-25}"
sanitize="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined"
CC=clang-16 CXX=clang++-16 cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DK7_FUZZ=ON \
  -DK7_BUILD_TESTS=OFF -DK7_BUILD_BENCH=OFF -DK7_BUILD_LINUX_SHELL=OFF -DK7_BUILD_UI=OFF \
  -DCMAKE_CXX_FLAGS="-Wno-macro-redefined -D__cpp_concepts=202002L $sanitize" -DCMAKE_C_FLAGS="$sanitize" \
  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" >/dev/null
mapfile -t targets < <(find fuzz -mindepth 2 -name CMakeLists.txt -exec grep -ho 'k7_fuzzer([a-z0-9_]*' {} + \
  | sed 's/k7_fuzzer(//' | sort)
cmake --build "$build" -j "${K7_JOBS:-$(nproc)}" --target "${targets[@]}"
shared="${K7_SHARED_DIR:-$root/../shared}/png-corpus"
for t in "${targets[@]}"; do
  bin=$(find "$build/fuzz" -type f -name "$t" -perm -u+x | head -n 1)
  corpus=$(mktemp -d)
  seeds=()
  [ -d "fuzz/seeds/$t" ] && seeds+=("fuzz/seeds/$t")
  if [ "$t" = png_decode_fuzz ] && [ -d "$shared" ]; then seeds+=("$shared/pngsuite" "$shared/testpngs/crashers"); fi
  echo "fuzzing $t for ${seconds}s"
  "$bin" -max_total_time="$seconds" -max_len=65536 -timeout=10 -rss_limit_mb=4096 "$corpus" "${seeds[@]}" 2>&1 \
    | tail -n 2
  rm -rf "$corpus"
done
