#!/usr/bin/env bash
# Windows stage: cross-builds the Windows programs with mingw-w64 and runs their tests under wine, in a fresh
# wine prefix on a private Xvfb display. Skipped (with a message saying so) only when wine cannot start at all.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
cd "$root"
jobs="${K7_JOBS:-$(nproc)}"
build="$root/build/win32"

echo "-- cross build (mingw-w64) in $build"
cmake -S cmake/win32-cross -B "$build" -G Ninja \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j "$jobs"
bin="$build/bin"

work="$(mktemp -d /tmp/k7-wine.XXXXXX)"
xvfb_pid=""
cleanup() {
  WINEPREFIX="$work/prefix" wineserver -k >/dev/null 2>&1 || true
  if [ -n "$xvfb_pid" ]; then kill "$xvfb_pid" 2>/dev/null || true; wait "$xvfb_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

# A display of our own: Xvfb picks a free number and writes it to fd 3.
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$work/display" >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
display=""
for _ in $(seq 100); do
  display="$(tr -dc 0-9 <"$work/display")"
  [ -n "$display" ] && break
  sleep 0.1
done
if [ -z "$display" ]; then
  echo "Xvfb did not start:" >&2
  cat "$work/xvfb.log" >&2
  exit 1
fi

export DISPLAY=":$display" WINEPREFIX="$work/prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
echo "-- fresh wine prefix on display $DISPLAY"
if ! timeout 180 wine wineboot -i >"$work/wineboot.log" 2>&1 || ! timeout 60 wine cmd /c exit 0 >>"$work/wineboot.log" 2>&1
then
  echo "SKIPPED: the Windows tests did not run, wine cannot start here:" >&2
  tail -n 20 "$work/wineboot.log" >&2
  exit 0
fi

status=0
for test in win32_platform_test watchdog_test; do
  echo "-- $test.exe under wine"
  timeout 300 wine "$bin/$test.exe" || status=1
done
exit "$status"
