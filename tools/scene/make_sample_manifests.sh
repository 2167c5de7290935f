#!/usr/bin/env bash
# Regenerates the bundled sample chrome manifests under data/k7-chrome from the scene renderer.
# Usage: tools/scene/make_sample_manifests.sh [path/to/k7-scene]   (default: the release build's)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
scene="${1:-$root/build/release/tools/scene/k7-scene}"
out="$root/data/k7-chrome"
paragon=paragon-tab,paragon-points,board-anchor-center,glyph-socket
skill=skill-tree-tab,skill-points,skill-tree-root,close-button

make_manifest() {  # folder, then k7-scene options
  local folder="$out/$1"
  shift
  rm -rf "$folder"
  "$scene" manifest "$folder" "$@"
}

make_manifest 1920x2064-paragon --size 1920x2064 --screen paragon --landmarks "$paragon"
make_manifest 1920x2064-skill-tree --size 1920x2064 --screen skill-tree --landmarks "$skill"
make_manifest 2560x1440-paragon --size 2560x1440 --screen paragon --landmarks "$paragon"
