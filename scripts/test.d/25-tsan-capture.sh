#!/usr/bin/env bash
# The capture tests (capture threads, latest-frame slot, one-shot hand-over) under ThreadSanitizer.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/../.."
build=build/tsan-capture
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_FLAGS="-fsanitize=thread -fno-omit-frame-pointer" -DCMAKE_EXE_LINKER_FLAGS=-fsanitize=thread \
  -DK7_BUILD_BENCH=OFF -DK7_BUILD_UI=OFF -DK7_BUILD_LINUX_SHELL=OFF >/dev/null
cmake --build "$build" -j "${K7_JOBS:-$(nproc)}" --target capture_test
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" "$build/tests/capture/capture_test" --gtest_brief=1
