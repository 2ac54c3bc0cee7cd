// The objects start-up creates once and shares for the whole run: the bee
// registry, the MCP server's port cell and the token-tracking switch. The
// command table, the setup step and the run events get them from here.
#pragma once

#include "bees/process_manager.hpp"
#include "figures/token_watcher.hpp"
#include "mcp/mcp_server.hpp"

#include <atomic>
#include <memory>

namespace quorvala {

struct SharedObjects {
    std::shared_ptr<ProcessManager> processes = std::make_shared<ProcessManager>();
    std::shared_ptr<McpPortState> port = std::make_shared<McpPortState>();
    token_watcher::TokenTrackingFlag token_tracking = std::make_shared<std::atomic<bool>>(true);
};

}  // namespace quorvala
