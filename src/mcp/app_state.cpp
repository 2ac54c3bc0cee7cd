/*
 * Keeps the table of open SSE sessions, mapping each session id to the queue that its replies go
 * into. Opening, closing one and closing all change the table and take the lock exclusively;
 * delivering and counting share it. The table co-owns each queue.
 */
#include "mcp/app_state.hpp"

#include "mcp/sse_queue.hpp"

#include <mutex>

namespace quorvala::mcp_server {

AppState::AppState(std::shared_ptr<ProcessManager> processes, std::shared_ptr<App> app)
    : processes_(std::move(processes)), app_(std::move(app)) {}

bool AppState::open_session(const std::string& id, std::shared_ptr<SseQueue> queue, size_t max) {
    std::unique_lock g(sessions_lock_);
    if (sessions_.size() >= max) return false;
    sessions_.emplace(id, std::move(queue));
    return true;
}

void AppState::close_session(const std::string& id, const std::shared_ptr<SseQueue>& queue) {
    std::unique_lock g(sessions_lock_);
    auto it = sessions_.find(id);
    // Comparing the queue as well as the id keeps a late close from one stream from dropping a
    // session that now holds another queue.
    if (it != sessions_.end() && it->second == queue) sessions_.erase(it);
}

bool AppState::deliver(const std::string& id, std::string reply) const {
    // A shared lock is enough because the map stays unchanged, but several threads may then push
    // into one queue at once.
    std::shared_lock g(sessions_lock_);
    auto it = sessions_.find(id);
    if (it == sessions_.end()) return false;
    return it->second->push(std::move(reply));
}

size_t AppState::session_count() const {
    std::shared_lock g(sessions_lock_);
    return sessions_.size();
}

void AppState::close_all_sessions() {
    std::unique_lock g(sessions_lock_);
    for (auto& [id, queue] : sessions_) queue->close();
    sessions_.clear();
}

}  // namespace quorvala::mcp_server
