#!/usr/bin/env bash
# Every libFuzzer target, bounded in time, under ASan and UBSan.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/../.."
bash scripts/fuzz.sh
