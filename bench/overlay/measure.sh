#!/usr/bin/env bash
# CPU and memory of the running overlay, locked on the board, over the simulated game (1920 x 2064) on a private
# Xvfb with xcompmgr: k7-overlay and its web process in four states (console; compact at rest; compact while the
# board glides at 200 px/s; the calibration panel open), at rest and gliding also with k7-sim's glows on, CPU
# over 10 s from /proc. Arguments go to overlay_measure (--seconds N, --states
# console,compact,glide,calibrate,glows,no-glows, --overlay PATH).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
cd "$root"
bash scripts/install-deps.sh
cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)" --target overlay_measure
exec ./build/release/bench/overlay/overlay_measure "$@"
