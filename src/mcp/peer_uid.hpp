// Who is on the other end of a loopback TCP connection: the user id that owns
// the peer's socket, asked of the kernel's socket diagnostics
// (NETLINK_SOCK_DIAG, the interface `ss -e` reads).
#pragma once

#include "core/error.hpp"

#include <netinet/in.h>
#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace quorvala::mcp_server {

// The owner of the IPv4 TCP socket at `peer` whose other end is `local`; the
// reason as text when the kernel has no such socket or cannot be asked.
Result<uid_t, std::string> loopback_peer_uid(const sockaddr_in& local, const sockaddr_in& peer);

// When the refusals of other users' connections are logged: a user's first
// refusal at once, then at most one line a minute per user, which counts the
// refusals since that user's last line. A flood of refused connections thus
// writes a line a minute, not one per connection. Safe from any thread.
class PeerRefusals {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::seconds kPeriod{60};

    struct Line {
        uid_t uid;
        size_t count;  // refusals this line reports
    };

    // Notes a refusal of `uid`'s connection at `now`: the line to log now,
    // or nullopt when it is counted for a later one.
    std::optional<Line> refused(uid_t uid, Clock::time_point now);
    // The lines due at `now`: the users with refusals not yet logged whose
    // last line is a period old.
    std::vector<Line> due(Clock::time_point now);
    // When the next line may fall due; nullopt when nothing waits.
    std::optional<Clock::time_point> next_due() const;

private:
    struct Entry {
        Clock::time_point last_line;
        size_t unlogged = 0;
    };
    mutable std::mutex mutex_;
    std::unordered_map<uid_t, Entry> users_;
};

}  // namespace quorvala::mcp_server
