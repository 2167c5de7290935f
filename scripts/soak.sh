#!/usr/bin/env bash
# Soak run of the overlay over the simulated game: 30 minutes (K7_SOAK_SECONDS) of a mixed session with the
# game's glows on: glides, jumps, zooms, skill-tree trips, board changes and the game's window closed and
# opened again, by rounds of about 30 s. Prints the memory (RSS) of k7-overlay and of its web process after every
# round, and checks that polling resumes after every round and that neither process grows after the warm-up.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
bash scripts/install-deps.sh
cmake --preset release >/dev/null
cmake --build --preset release -j "${K7_JOBS:-$(nproc)}" --target overlay_sim_e2e_test
cd build/release/tests/sim
exec ./overlay_sim_e2e_test --gtest_also_run_disabled_tests --gtest_filter='OverlayOverSim.DISABLED_Soak'
