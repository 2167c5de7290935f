#!/usr/bin/env bash
# The recognition fuzz targets (chrome manifests, learned-anchor indexes, PNG decoding), each for a bounded time
# (FUZZ_RECOGNITION_SECONDS, default 30), built with clang under ASan and UBSan with the libraries instrumented for
# coverage. The PNG target also starts from the outside PNG corpus when it is present.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
cd "$root"
build=build/fuzz-recognition
seconds="${FUZZ_RECOGNITION_SECONDS:-30}"
targets=(chrome_manifest_fuzz learned_anchor_index_fuzz png_decode_fuzz)
sanitize="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined"
CC=clang-16 CXX=clang++-16 cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DK7_FUZZ=ON \
  -DK7_BUILD_TESTS=OFF -DK7_BUILD_BENCH=OFF -DK7_BUILD_LINUX_SHELL=OFF -DK7_BUILD_UI=OFF \
  -DCMAKE_CXX_FLAGS="-Wno-macro-redefined -D__cpp_concepts=202002L $sanitize" -DCMAKE_C_FLAGS="$sanitize" \
  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" >/dev/null
cmake --build "$build" -j "${K7_JOBS:-$(nproc)}" --target "${targets[@]}"
shared="${K7_SHARED_DIR:-$root/../shared}/png-corpus"
for t in "${targets[@]}"; do
  corpus=$(mktemp -d)
  seeds=("fuzz/seeds/$t")
  if [ "$t" = png_decode_fuzz ] && [ -d "$shared" ]; then seeds+=("$shared/pngsuite" "$shared/testpngs/crashers"); fi
  echo "fuzzing $t for ${seconds}s"
  "$build/fuzz/chrome/$t" -max_total_time="$seconds" -max_len=65536 -timeout=10 -rss_limit_mb=4096 \
    "$corpus" "${seeds[@]}" 2>&1 | tail -n 2
  rm -rf "$corpus"
done
