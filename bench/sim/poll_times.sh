#!/usr/bin/env bash
# Poll times of the overlay over the simulated game, from its track log: on a private Xvfb with xcompmgr it
# starts k7-sim and k7-overlay (their own configuration folder and track log), lets the overlay calibrate on
# the route's second board, runs each scenario's k7-sim commands and prints, per scenario, every track-log row
# from the scenario's start (ms after it, the gap to the row before, status, lost count, score, pan) and a
# summary: the largest gap between rows (a poll is the gap less the front end's 100 ms pause), the time of the
# first row not locked and the time from the motion's end until every later row is locked.
#
#   bash bench/sim/poll_times.sh [--size WxH] [--busy N] [--overlay PATH] [--keep DIR] [SCENARIO...]
#
# Scenarios: zoom-out (glide 0 0 0.5 1000), zoom-in-out (×1.5 in 1 s and back), glide (1500 px/s, 0.4 s),
# glide600, jump (1.5 cells), skill-tree (screen skill_tree, 3 s, paragon), board-change (board next, then
# board prev). Default: all of them. --busy N runs N busy loops beside it for the whole run.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="${K7_BUILD:-$root/build/release}"
sim="$build/tools/k7-sim/k7-sim"
overlay="$build/src/bin/k7-overlay/k7-overlay"  # --overlay: another build of it
size=1920x2064
busy=0
keep=""
scenarios=()
while [ $# -gt 0 ]; do
  case "$1" in
    --size) size="$2"; shift 2 ;;
    --busy) busy="$2"; shift 2 ;;
    --keep) keep="$2"; shift 2 ;;
    --overlay) overlay="$2"; shift 2 ;;
    -*) echo "usage: poll_times.sh [--size WxH] [--busy N] [--overlay PATH] [--keep DIR] [SCENARIO...]" >&2; exit 2 ;;
    *) scenarios+=("$1"); shift ;;
  esac
done
[ ${#scenarios[@]} -gt 0 ] || scenarios=(zoom-out zoom-in-out glide glide600 jump skill-tree board-change)

home="$(mktemp -d /tmp/k7-poll-times.XXXXXX)"
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  if [ -n "$keep" ]; then mkdir -p "$keep" && cp "$home"/track.log "$home"/trace.txt "$home"/overlay.out "$keep"/ 2>/dev/null || true; fi
  rm -rf "$home"
}
trap cleanup EXIT

fifo="$home/displayfd"
mkfifo "$fifo"
Xvfb -displayfd 3 -screen 0 2560x2160x24 -nolisten tcp 3>"$fifo" >/dev/null 2>&1 &
pids+=($!)
read -r number <"$fifo"
export DISPLAY=":$number"
xcompmgr -n >/dev/null 2>&1 &
pids+=($!)

mkfifo "$home/script"
"$sim" --size "$size" --position 0,0 --script - --trace "$home/trace.txt" <"$home/script" >"$home/sim.out" 2>&1 &
pids+=($!)
exec 4>"$home/script"
send() {  # one k7-sim command; waits for its status line
  local before
  before=$(wc -l <"$home/sim.out")
  echo "$1" >&4
  for _ in $(seq 1 600); do
    [ "$(wc -l <"$home/sim.out")" -gt "$before" ] && return 0
    sleep 0.05
  done
  echo "k7-sim did not answer: $1" >&2
  exit 1
}
for _ in $(seq 1 300); do grep -q '^ready' "$home/sim.out" && break; sleep 0.05; done
send "board next"
# 1.5 cells at this frame size.
pitch15=$(awk '/^ok board/ { for (i = 1; i <= NF; i++) if ($i ~ /^pitch=/) { sub("pitch=", "", $i); printf "%.1f", 1.5 * $i } }' "$home/sim.out" | tail -1)

mkdir -p "$home/config"
XDG_CONFIG_HOME="$home/config" K7_TRACK_LOG="$home/track.log" "$overlay" >"$home/overlay.out" 2>&1 &
pids+=($!)
for _ in $(seq 1 900); do
  xdotool search --name '^V7 Izova Rozezed$' >/dev/null 2>&1 && break
  sleep 0.1
done
sleep 3
xdotool key F9
for _ in $(seq 1 600); do grep -q '^CALIBRATE' "$home/track.log" 2>/dev/null && break; sleep 0.1; done

for _ in $(seq 1 "$busy"); do
  (while :; do :; done) &
  pids+=($!)
done

now_ms() { date +%s%3N; }
# Waits until the rows of the last 2 s after the motion's end ($2, ms) are all locked, at most $1 s.
settle() {
  local until=$(($(now_ms) + $1 * 1000)) stop=${2:-$(now_ms)}
  while [ "$(now_ms)" -lt "$until" ]; do
    local t
    t=$(now_ms)
    if [ $((t - stop)) -ge 2000 ] && awk -F, -v from=$((t - 2000)) -v stop="$stop" '$1 ~ /^[0-9]+$/ && $2 >= from && $2 > stop { n++; if ($8 != 2) bad = 1 } END { exit !(n >= 2 && !bad) }' "$home/track.log"; then
      return 0
    fi
    sleep 0.25
  done
}

report() {  # name start_ms stop_ms
  awk -F, -v name="$1" -v start="$2" -v stop="$3" '
    $1 !~ /^[0-9]+$/ { next }
    { if ($2 < start) { prev = $2; next } }
    {
      gap = prev ? $2 - prev : 0; prev = $2
      printf "  %7d %6d  status %s lost %-3s ncc %6s pan %8s, %8s @ %s\n", $2 - start, gap, $8, $9, $7, $15, $17, $5
      if (gap > worst) worst = gap
      if ($8 != 2 && !first_off) first_off = $2 - start
      if ($2 > stop) { after = 1; if ($8 != 2) good = 0; else if (!good) { good = $2 - stop } }
    }
    END {
      printf "%s: largest gap %d ms; first row not locked %s; locked for good %s after the motion (rows %.0f to %.0f ms since the epoch)\n",
        name, worst, first_off ? first_off " ms" : "none", good ? good " ms" : "never", start, prev
    }' "$home/track.log"
}

settle 30
for s in "${scenarios[@]}"; do
  start=$(now_ms)
  undo=""
  case "$s" in
    zoom-out) send "glide 0 0 0.5 1000"; undo="zoom 2" ;;
    zoom-in-out) send "glide 0 0 1.5 1000"; send "glide 0 0 0.666667 1000" ;;
    glide) send "glide 1500 0 1 400"; undo="glide -1500 0 1 400" ;;
    glide600) send "glide 600 0 1 1000"; undo="glide -600 0 1 1000" ;;
    jump) send "pan $pitch15 0"; undo="pan -$pitch15 0" ;;
    skill-tree) send "screen skill_tree"; send "wait 3000"; send "screen paragon" ;;
    board-change) send "board next"; undo="board prev" ;;
    *) echo "unknown scenario $s" >&2; exit 2 ;;
  esac
  stop=$(now_ms)
  settle 40 "$stop"
  report "$s" "$start" "$stop"
  if [ -n "$undo" ]; then
    start=$(now_ms)
    send "$undo"
    stop=$(now_ms)
    settle 40 "$stop"
    report "$s, undone" "$start" "$stop"
  fi
  sleep 1
done
