#!/usr/bin/env bash
# Every test: GoogleTest under CTest, the page's Vitest and Playwright tests,
# the end-to-end tests in the real window under Xvfb, and short fuzz runs.
set -euo pipefail
cd "$(dirname "$0")/.."
# Run from a git hook or `git rebase --exec`, the environment names this
# repository; the tests' own repositories must not fall back on it.
unset GIT_DIR GIT_WORK_TREE GIT_INDEX_FILE GIT_OBJECT_DIRECTORY GIT_COMMON_DIR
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
