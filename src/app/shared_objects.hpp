// The objects start-up creates once and shares for the whole run: the bee
// registry, the MCP server's port cell and the token-tracking switch. The
// command table, the setup step and the run events get them from here.
#pragma once

#include "bees/process_manager.hpp"
#include "figures/token_watcher.hpp"
#include "mcp/mcp_server.hpp"

#include <atomic>
#include <memory>
#include <string>

namespace quorvala {

// The bee registry of a run whose MCP server has the port in `port`: each bee
// gets QUORVALA_PORT, the port bound when it starts, so the agents'
// notification hook reaches the server whatever port the system chose.
inline std::shared_ptr<ProcessManager> bee_registry(std::shared_ptr<McpPortState> port) {
    auto processes = std::make_shared<ProcessManager>();
    processes->set_bee_variables([port = std::move(port)]() -> std::map<std::string, std::string> {
        const uint16_t p = port->load();
        if (p == 0) return {};  // not bound yet
        return {{"QUORVALA_PORT", std::to_string(p)}};
    });
    return processes;
}

struct SharedObjects {
    std::shared_ptr<McpPortState> port = std::make_shared<McpPortState>();
    std::shared_ptr<ProcessManager> processes = bee_registry(port);
    token_watcher::TokenTrackingFlag token_tracking = std::make_shared<std::atomic<bool>>(true);
};

}  // namespace quorvala
