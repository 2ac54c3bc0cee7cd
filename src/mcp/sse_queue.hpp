// The unbounded queue between POST /message and one SSE stream: replies as
// compact JSON text. Pushing never waits; the stream is woken through the
// callback it installed.
#pragma once

#include <deque>
#include <functional>
#include <mutex>
#include <string>

namespace quorvala::mcp_server {

class SseQueue {
public:
    explicit SseQueue(std::function<void()> wake) : wake_(std::move(wake)) {}

    // False once the stream has ended; the value is then dropped.
    bool push(std::string value) {
        bool first;
        {
            std::lock_guard g(m_);
            if (closed_) return false;
            items_.push_back(std::move(value));
            first = !signalled_;
            signalled_ = true;
        }
        if (first) wake_();
        return true;
    }

    // Everything queued so far, in order.
    std::deque<std::string> take() {
        std::lock_guard g(m_);
        signalled_ = false;
        std::deque<std::string> out;
        out.swap(items_);
        return out;
    }

    void close() {
        std::lock_guard g(m_);
        closed_ = true;
        items_.clear();
    }

    bool closed() const {
        std::lock_guard g(m_);
        return closed_;
    }

private:
    mutable std::mutex m_;
    std::deque<std::string> items_;
    bool closed_ = false;
    bool signalled_ = false;
    std::function<void()> wake_;
};

}  // namespace quorvala::mcp_server
