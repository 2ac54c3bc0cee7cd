// The local MCP server on 127.0.0.1, through which an agent drives bees.
#pragma once

#include "bees/process_manager.hpp"
#include "core/app.hpp"
#include "core/state.hpp"

#include <cstdint>
#include <memory>

namespace quorvala::mcp_server {

// Spawns the server task on the asynchronous runtime (detached): binds
// 127.0.0.1:port (0 picks a free port), stores the bound port in `port_state`,
// calls commands::auto_register_mcp with it, and serves.
void start(std::shared_ptr<App> app, std::shared_ptr<ProcessManager> processes,
           std::shared_ptr<McpPortState> port_state, uint16_t port);

}  // namespace quorvala::mcp_server
