#!/usr/bin/env bash
# Soak run of the overlay over the simulated game: 10 minutes (K7_SOAK_SECONDS) of polling while k7-sim pans
# all the time and closes and reopens its window every 30 s. Prints the overlay's memory at the start, at the
# end of the warm-up and at the end.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
bash scripts/install-deps.sh
cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)" --target overlay_sim_e2e_test
cd build/release/tests/sim
exec ./overlay_sim_e2e_test --gtest_also_run_disabled_tests --gtest_filter='OverlayOverSim.DISABLED_Soak'
