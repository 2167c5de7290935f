#!/usr/bin/env bash
# Installs what the tests need, builds everything and runs every test.
# Stages: the optimised build with its CTest suite, the sanitizer build of the core suite, then each
# scripts/test.d/*.sh in name order (front end, Windows cross build, fuzzers, ...). Any failure fails the run.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
jobs="${K7_JOBS:-$(nproc)}"

bash scripts/install-deps.sh

echo "== release build and tests"
cmake --preset release >/dev/null
cmake --build --preset release -j "$jobs"
ctest --preset release -j "$jobs" --timeout 600

echo "== sanitizer build and core tests"
cmake --preset asan >/dev/null
cmake --build --preset asan -j "$jobs"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --preset asan -j "$jobs" --timeout 900 -LE 'e2e|slow'

for stage in scripts/test.d/*.sh; do
  [ -e "$stage" ] || continue
  echo "== $(basename "$stage")"
  bash "$stage"
done
echo "== all tests passed"
