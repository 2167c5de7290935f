#!/usr/bin/env bash
# Front end: install the locked packages, lint the sources, build the bundle the overlay embeds, run the unit and
# component tests, then the browser tests in Debian's Chromium against the built page.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/../../ui"
npm ci --no-audit --no-fund
npm run lint
npm run build
npx vitest run
node --test browser/
