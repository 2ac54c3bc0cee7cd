// The MCP server's shared state: the registry the tools act on, the shell for
// events, and the open SSE sessions by session id. The sessions have a lock of
// their own, held only inside these methods.
#pragma once

#include "bees/process_manager.hpp"
#include "core/app.hpp"
#include "core/json.hpp"

#include <cstddef>
#include <memory>
#include <shared_mutex>
#include <string>
#include <unordered_map>

namespace quorvala::mcp_server {

// The sending side of one SSE client's queue of JSON-RPC replies.
class SseQueue;

class AppState {
public:
    AppState(std::shared_ptr<ProcessManager> processes, std::shared_ptr<App> app);
    AppState(const AppState&) = delete;
    AppState& operator=(const AppState&) = delete;

    const std::shared_ptr<ProcessManager>& processes() const { return processes_; }
    const std::shared_ptr<App>& app() const { return app_; }

    // Opens a session for this stream's queue unless `max` are open already
    // (false then). The count is checked and the place taken at once, so
    // concurrent connects cannot go past the limit.
    bool open_session(const std::string& id, std::shared_ptr<SseQueue> queue, size_t max);
    // Forgets the session, when it still belongs to this queue.
    void close_session(const std::string& id, const std::shared_ptr<SseQueue>& queue);
    // Hands a reply (compact JSON text) to the session's stream; false when
    // no such open session.
    bool deliver(const std::string& id, std::string reply) const;
    size_t session_count() const;
    // Closes every session's queue and forgets them all.
    void close_all_sessions();

private:
    const std::shared_ptr<ProcessManager> processes_;
    const std::shared_ptr<App> app_;
    mutable std::shared_mutex sessions_lock_;
    std::unordered_map<std::string, std::shared_ptr<SseQueue>> sessions_;
};

}  // namespace quorvala::mcp_server
