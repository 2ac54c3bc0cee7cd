#!/usr/bin/env bash
# Installs the page's npm packages when the lock file changed and builds the
# page into dist/.
set -euo pipefail
cd "$(dirname "$0")/.."
[ -f ui/package.json ] || { echo "no page sources yet"; exit 0; }
cd ui
stamp=node_modules/.lock-stamp
if [ ! -f "$stamp" ] || ! cmp -s package-lock.json "$stamp"; then
  npm ci --no-audit --no-fund
  cp package-lock.json "$stamp"
fi
npm run build
