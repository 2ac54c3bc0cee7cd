// The page's commands for the agent integration: the MCP server's registration
// with Claude Code, Codex and Gemini CLI, the Claude Code hook and Gemini CLI
// telemetry.
#pragma once

#include "core/dispatcher.hpp"
#include "mcp/mcp_server.hpp"

#include <memory>

namespace quorvala {

// set_/get_queen_mcp(_status), set_/get_codex_mcp(_status),
// set_/get_gemini_mcp(_status), set_claude_hook,
// get_/set_gemini_telemetry_enabled and get_mcp_server_status (the server's
// start report). `server_port` is the running server's port, which a
// registration uses when the page asks for port 0.
void register_agent_commands(Dispatcher& d, std::shared_ptr<McpPortState> server_port);

}  // namespace quorvala
