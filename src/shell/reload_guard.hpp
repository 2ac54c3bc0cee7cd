// How often the page is loaded again after its web process ended. A process
// that dies now and then is replaced each time; one that dies again and
// again (a page that takes it down while loading, a driver fault) is not
// replaced in a loop: past the bound the window shows a plain error.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>

namespace quorvala::shell {

class ReloadGuard {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr size_t kMaxReloads = 3;
    static constexpr std::chrono::seconds kSpan{60};

    explicit ReloadGuard(size_t max_reloads = kMaxReloads, Clock::duration span = kSpan)
        : max_(max_reloads), span_(span) {}

    // The web process ended at `now`: true when the page may be loaded again
    // (fewer than the bound of reloads in the span before `now`). Once it
    // said no, it says no for good: the window keeps its error.
    bool may_reload(Clock::time_point now);
    bool given_up() const { return given_up_; }

private:
    size_t max_;
    Clock::duration span_;
    std::deque<Clock::time_point> reloads_;
    bool given_up_ = false;
};

}  // namespace quorvala::shell
