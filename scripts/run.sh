#!/usr/bin/env bash
# Builds the overlay and runs it on the bundled sample data. Without a display (no DISPLAY set) it starts a
# virtual X server with a compositor and runs the overlay there, saying so; Ctrl+C ends both.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
bash scripts/install-deps.sh
cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)" --target k7-overlay k7-sim
overlay=./build/release/src/bin/k7-overlay/k7-overlay
sim=./build/release/tools/k7-sim/k7-sim
pids=()
trap 'kill "${pids[@]}" 2>/dev/null || true' EXIT

# Without a game window, the simulated game (k7-sim) shows the bundled sample board so the whole system can be seen.
start_sim_without_game() {
  if ! xdotool search --name '^Kharos VII$' >/dev/null 2>&1; then
    echo "No Kharos VII window: starting the simulated game (k7-sim; arrows pan, +/- zoom, N/P board, S screen)."
    "$sim" >/dev/null &
    pids+=($!)
  fi
}

if [ -n "${DISPLAY:-}" ]; then
  start_sim_without_game
  "$overlay"
  exit $?
fi

# No display: Xvfb picks a free display number and reports it on fd 3; xcompmgr gives the window its transparency.
fifo="$(mktemp -u)"
mkfifo "$fifo"
Xvfb -displayfd 3 -screen 0 2560x2160x24 -nolisten tcp 3>"$fifo" >/dev/null 2>&1 &
pids+=($!)
read -r number <"$fifo"
rm -f "$fifo"
export DISPLAY=":$number"
xcompmgr -n >/dev/null 2>&1 &
pids+=($!)
echo "No DISPLAY set: running k7-overlay on a virtual X server (Xvfb $DISPLAY, with xcompmgr)."
echo "Look at it with: DISPLAY=$DISPLAY import -window root overlay.png   (Ctrl+C ends it)"
start_sim_without_game
"$overlay"
