#!/usr/bin/env bash
# The MCP server against the official MCP SDK client (SSE and Streamable HTTP
# transports) and curl: builds the stand-alone test host when missing,
# installs the client's npm packages from its lock file and runs it.
#   scripts/test-mcp-client.sh [build dir]
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${1:-build/release}
HOST="$BUILD/mcp_test_host"
if [ ! -x "$HOST" ]; then
  cmake --build "$BUILD" --target mcp_test_host >/dev/null || { echo "mcp-client: 0 passed, 1 failed"; exit 1; }
fi
HOST=$(cd "$(dirname "$HOST")" && pwd)/$(basename "$HOST")
cd tests/mcp-client
stamp=node_modules/.lock-stamp
if [ ! -f "$stamp" ] || ! cmp -s package-lock.json "$stamp"; then
  npm ci --no-audit --no-fund >/dev/null
  cp package-lock.json "$stamp"
fi
timeout 300 node run.mjs "$HOST"
