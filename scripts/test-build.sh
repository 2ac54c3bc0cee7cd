#!/usr/bin/env bash
# Tests of the build's own scripts (asset embedding), with node's test runner.
set -euo pipefail
cd "$(dirname "$0")/.."
node --test --test-reporter=spec tests/build/
