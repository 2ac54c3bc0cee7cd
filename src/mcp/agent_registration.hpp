// Registration of the MCP server with the agent CLIs, the Claude Code hook and
// the Gemini CLI telemetry switch.
#pragma once

#include <cstdint>

namespace quorvala::commands {

// Puts mcpServers.quorvala = {type: "sse", url: "http://localhost:{port}/sse"}
// into ~/.claude.json. Failures are only logged.
void auto_register_mcp(uint16_t port);

}  // namespace quorvala::commands
