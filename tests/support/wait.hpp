// Waiting in tests for something another thread or process does.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace quorvala::test {

// Polls `pred` until it holds or `timeout` passes; its last answer.
inline bool wait_until(const std::function<bool()>& pred, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
        if (pred()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return pred();
}

}  // namespace quorvala::test
