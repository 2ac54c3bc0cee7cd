#!/usr/bin/env bash
# The page's tests: Vitest unit tests, then the browser tests against the
# built page (Debian's Chromium through playwright-core). Exits non-zero when
# either fails. Called by run-tests.sh with the build folder as $1 (unused).
set -uo pipefail
cd "$(dirname "$0")/.."
[ -f ui/package.json ] || { echo "no page sources"; exit 0; }
cd ui
if [ ! -d node_modules ] || ! cmp -s package-lock.json node_modules/.lock-stamp; then
  npm ci --no-audit --no-fund || exit 1
  cp package-lock.json node_modules/.lock-stamp
fi
status=0
npm test || status=1
# The browser tests run against dist/; build it when it is missing or older
# than the page's sources.
if [ ! -f ../dist/index.html ] || [ -n "$(find src index.html public vite.config.ts -newer ../dist/index.html -print -quit)" ]; then
  npm run build || exit 1
fi
npm run test:pw || status=1
exit $status
