#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for a bounded time (FUZZ_SECONDS, default 60 in total).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
build=build/fuzz
total="${FUZZ_SECONDS:-60}"
CC=clang-16 CXX=clang++-16 cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DK7_FUZZ=ON \
  -DK7_BUILD_TESTS=OFF -DK7_BUILD_BENCH=OFF -DK7_BUILD_LINUX_SHELL=OFF -DK7_BUILD_UI=OFF \
  -DCMAKE_CXX_FLAGS="-Wno-macro-redefined -D__cpp_concepts=202002L -fsanitize=address,undefined -fno-sanitize-recover=undefined" \
  -DCMAKE_C_FLAGS="-fsanitize=address,undefined" -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" >/dev/null
mapfile -t targets < <(find fuzz -mindepth 2 -name CMakeLists.txt -exec grep -ho 'k7_fuzzer([a-z0-9_]*' {} + | sed 's/k7_fuzzer(//' | sort)
cmake --build "$build" -j "${K7_JOBS:-$(nproc)}" --target "${targets[@]}"
per=$(( total / ${#targets[@]} )); [ "$per" -ge 5 ] || per=5
for t in "${targets[@]}"; do
  bin=$(find "$build/fuzz" -type f -name "$t" -perm -u+x | head -n 1)
  corpus=$(mktemp -d)
  seeds="fuzz/seeds/$t"; [ -d "$seeds" ] || seeds=""
  echo "fuzzing $t for ${per}s"
  "$bin" -max_total_time="$per" -max_len=4096 -timeout=10 "$corpus" $seeds 2>&1 | tail -n 3
  rm -rf "$corpus"
done
