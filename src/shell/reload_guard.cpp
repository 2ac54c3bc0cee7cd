/*
 * Remembers when recent reloads were granted and refuses for good once too many fall within the
 * span.
 */
#include "shell/reload_guard.hpp"

namespace quorvala::shell {

bool ReloadGuard::may_reload(Clock::time_point now) {
    if (given_up_) return false;
    while (!reloads_.empty() && now - reloads_.front() >= span_) reloads_.pop_front();
    // With the defaults and reloads at 0, 10 and 20 s, a call at 59 s is refused; at 60 s the
    // first has expired and the call is granted.
    if (reloads_.size() >= max_) {
        given_up_ = true;
        return false;
    }
    reloads_.push_back(now);
    return true;
}

}  // namespace quorvala::shell
