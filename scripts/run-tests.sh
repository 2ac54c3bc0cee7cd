#!/usr/bin/env bash
# Every test: GoogleTest under CTest, the page's Vitest and Playwright tests,
# the end-to-end tests in the real window under Xvfb, and short fuzz runs.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${1:-build/release}
status=0
step() { echo; echo "=== $*"; }

step "GoogleTest (CTest)"
ctest --test-dir "$BUILD" --output-on-failure -j"$(nproc)" || status=1

for s in scripts/test-*.sh; do
  [ -e "$s" ] || continue
  step "$s"
  bash "$s" "$BUILD" || status=1
done
exit $status
