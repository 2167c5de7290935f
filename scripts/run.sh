#!/usr/bin/env bash
# Builds the overlay and runs it on the bundled sample data. Without a display (no DISPLAY set) it starts a
# virtual X server with a compositor and runs the overlay there, saying so; Ctrl+C ends both.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
bash scripts/install-deps.sh
cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)" --target k7-overlay
overlay=./build/release/src/bin/k7-overlay/k7-overlay

if [ -n "${DISPLAY:-}" ]; then
  exec "$overlay"
fi

# No display: Xvfb picks a free display number and reports it on fd 3; xcompmgr gives the window its transparency.
fifo="$(mktemp -u)"
mkfifo "$fifo"
Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp 3>"$fifo" >/dev/null 2>&1 &
xvfb=$!
read -r number <"$fifo"
rm -f "$fifo"
export DISPLAY=":$number"
xcompmgr -n >/dev/null 2>&1 &
compositor=$!
trap 'kill "$compositor" "$xvfb" 2>/dev/null || true' EXIT
echo "No DISPLAY set: running k7-overlay on a virtual X server (Xvfb $DISPLAY, with xcompmgr)."
echo "Look at it with: DISPLAY=$DISPLAY import -window root overlay.png   (Ctrl+C ends it)"
"$overlay"
