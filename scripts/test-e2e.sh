#!/usr/bin/env bash
# End-to-end tests: every tests/e2e/*.test.mjs drives the real window through
# WebKitWebDriver under a private X server (xvfb-run), so no display is needed.
#   scripts/test-e2e.sh [build-dir]      (default build/release)
set -uo pipefail
cd "$(dirname "$0")/.."
# The tests' repositories, and the application's git, must not fall back on a
# repository the environment names (a git hook, `git rebase --exec`).
unset GIT_DIR GIT_WORK_TREE GIT_INDEX_FILE GIT_OBJECT_DIRECTORY GIT_COMMON_DIR
BUILD=${1:-build/release}
export QUORVALA_APP_BINARY=${QUORVALA_APP_BINARY:-$PWD/$BUILD/quorvala}
if [ ! -x "$QUORVALA_APP_BINARY" ]; then
  echo "e2e: no application at $QUORVALA_APP_BINARY (build it with make app)"
  echo "e2e: 0 passed, 1 failed"
  exit 1
fi
shopt -s nullglob
tests=(tests/e2e/*.test.mjs)
if ((${#tests[@]} == 0)); then
  echo "e2e: no tests"
  exit 0
fi
log=$(mktemp)
trap 'rm -f "$log"' EXIT
# One X server and one D-Bus session (for GTK and the notification plugin)
# for the whole run; the files run one after another, each with its own window.
xvfb-run -a -s "-screen 0 1600x1000x24" dbus-run-session -- \
  node --test --test-concurrency=1 --test-timeout=300000 --test-reporter=spec "${tests[@]}" \
  2> >(grep -v '^dbus-daemon\|^SpiRegistry' >&2) | tee "$log"
status=${PIPESTATUS[0]}
pass=$(sed -n 's/^ℹ pass \([0-9]*\)$/\1/p' "$log" | tail -1)
fail=$(sed -n 's/^ℹ fail \([0-9]*\)$/\1/p' "$log" | tail -1)
if [ -z "$pass" ]; then pass=0; fail=$((${fail:-0} + 1)); fi
echo "e2e: $pass passed, ${fail:-0} failed"
[ "$status" -eq 0 ] && [ "${fail:-0}" -eq 0 ]
