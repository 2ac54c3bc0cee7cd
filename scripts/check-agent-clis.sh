#!/bin/bash
# Checks the files we write for Claude Code, Codex and Gemini CLI against the
# real CLIs: installs them from npm into a scratch folder (never into the
# project) and runs the AgentPeers tests of the MCP test program with them.
#
#   scripts/check-agent-clis.sh [path/to/mcp_tests] [scratch folder]
#
# The CLIs run in a temporary HOME without an account; nothing reaches the
# network except npm itself.
set -euo pipefail

here="$(cd "$(dirname "$0")/.." && pwd)"
tests="${1:-$here/build/release/mcp_tests}"
scratch="${2:-${TMPDIR:-/tmp}/quorvala-agent-clis}"

if [ ! -x "$tests" ]; then
  echo "test program not found: $tests (build the mcp_tests target first)" >&2
  exit 2
fi

mkdir -p "$scratch"
if [ ! -x "$scratch/node_modules/.bin/claude" ] || [ ! -x "$scratch/node_modules/.bin/codex" ] ||
   [ ! -x "$scratch/node_modules/.bin/gemini" ]; then
  (cd "$scratch" && [ -f package.json ] || npm init -y >/dev/null)
  (cd "$scratch" && npm install --no-audit --no-fund \
    @anthropic-ai/claude-code @openai/codex @google/gemini-cli)
fi
# npm may skip install scripts; Claude Code's links its platform binary.
if [ -f "$scratch/node_modules/@anthropic-ai/claude-code/install.cjs" ] &&
   ! "$scratch/node_modules/.bin/claude" --version >/dev/null 2>&1; then
  (cd "$scratch/node_modules/@anthropic-ai/claude-code" && node install.cjs)
fi

for cli in claude codex gemini; do
  printf '%s: %s\n' "$cli" "$("$scratch/node_modules/.bin/$cli" --version 2>/dev/null | tail -n 1)"
done

QUORVALA_AGENT_CLIS="$scratch/node_modules/.bin" "$tests" --gtest_filter='AgentPeers.*'
