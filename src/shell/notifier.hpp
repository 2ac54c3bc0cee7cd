// Desktop notifications, shown one after another on a thread of their own so
// that a slow notification service never holds up the window or a command.
// The queue is bounded, and every notification is answered exactly once: with
// the result of showing it, or with the reason it was not shown.
#pragma once

#include "core/error.hpp"

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

namespace quorvala::shell {

struct NotifierLimits {
    size_t queue = 32;                    // notifications waiting to be shown
    std::chrono::milliseconds wait{5000};  // how long Notifier::show() waits for the answer
};

class Notifier {
public:
    // Shows one notification; the reason as text when it cannot be shown.
    // Runs on the notifier's thread only.
    using Show = std::function<Result<void, std::string>(const std::string& title, const std::string& body)>;
    using Done = std::function<void(Result<void, std::string>)>;

    using Limits = NotifierLimits;

    // Starts the thread "notifications"; without one the application cannot go
    // on (as for the other threads of the shell).
    explicit Notifier(Show show, Limits limits = {});
    // Answers what still waits with "notifications have stopped" and lets the
    // thread end after the notification it is showing.
    ~Notifier();
    Notifier(const Notifier&) = delete;
    Notifier& operator=(const Notifier&) = delete;

    // Queues a notification. `done` is called once: from the notifier's thread
    // with the result, or at once when the queue is full.
    void post(std::string title, std::string body, Done done);

    // Queues a notification and waits, at most the limit, for the result. A
    // notification that has not been shown when the wait ends is dropped.
    Result<void, std::string> show(std::string title, std::string body);

    struct State;

private:
    std::shared_ptr<State> state_;
};

}  // namespace quorvala::shell
