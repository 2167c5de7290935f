#!/usr/bin/env bash
# Every libFuzzer target, bounded in time, under ASan and UBSan.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/../.."
FUZZ_SECONDS="${FUZZ_SECONDS:-60}" bash scripts/fuzz.sh
