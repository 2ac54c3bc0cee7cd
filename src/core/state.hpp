// The shared objects that start-up creates and the dispatcher injects into
// commands: the bee registry, the MCP port cell and the token-tracking flag.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

namespace quorvala {

class ProcessManager;

// The port the MCP server is bound to; 0 until it has bound.
struct McpPortState {
    std::shared_ptr<std::atomic<uint16_t>> port = std::make_shared<std::atomic<uint16_t>>(0);
    uint16_t load() const { return port->load(std::memory_order_relaxed); }
    void store(uint16_t v) const { port->store(v, std::memory_order_relaxed); }
};

using TokenTrackingFlag = std::shared_ptr<std::atomic<bool>>;

struct AppState {
    std::shared_ptr<ProcessManager> processes;
    std::shared_ptr<McpPortState> port;
    TokenTrackingFlag token_tracking = std::make_shared<std::atomic<bool>>(true);
};

}  // namespace quorvala
