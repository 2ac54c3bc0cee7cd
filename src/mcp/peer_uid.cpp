/*
 * Asks the kernel over a netlink socket which user owns the other end of a TCP connection, and
 * paces the log lines about refused users. The lookup is one request and one reply, and it keeps
 * nothing between calls. The pacing shares one table of users under a mutex: refused() logs or
 * counts a refusal, next_due() tells when a counted one may be reported, and due() reports it and
 * drops users gone quiet.
 */
#include "mcp/peer_uid.hpp"

#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace quorvala::mcp_server {

namespace {

// Closes the netlink socket on every way out.
struct Fd {
    int fd;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

}  // namespace

Result<uid_t, std::string> loopback_peer_uid(const sockaddr_in& local, const sockaddr_in& peer) {
    Fd nl{::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG)};
    // The error text is built before nl is destroyed, so closing cannot change the errno it reads.
    if (nl.fd < 0) return "socket diagnostics: " + YollError::os_error_text(errno);
    // The kernel answers while the request is being sent; the limit only
    // guards against a kernel that never does.
    timeval limit{1, 0};
    ::setsockopt(nl.fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);

    // One exact lookup (no dump): the socket whose own address is the peer's
    // and whose other end is ours.
    struct {
        nlmsghdr head;
        inet_diag_req_v2 req;
    } msg{};
    msg.head.nlmsg_len = sizeof msg;
    msg.head.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    msg.head.nlmsg_flags = NLM_F_REQUEST;
    msg.head.nlmsg_seq = 1;
    msg.req.sdiag_family = AF_INET;
    msg.req.sdiag_protocol = IPPROTO_TCP;
    msg.req.idiag_states = ~0u;
    // The peer is the source here because its socket's owner is wanted, not ours: for a client on
    // port 50000 talking to our 8080, sport is 50000 and dport 8080. Both structs hold ports and
    // addresses in network byte order, so they are copied unswapped.
    msg.req.id.idiag_sport = peer.sin_port;
    msg.req.id.idiag_dport = local.sin_port;
    msg.req.id.idiag_src[0] = peer.sin_addr.s_addr;
    msg.req.id.idiag_dst[0] = local.sin_addr.s_addr;
    msg.req.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    msg.req.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;

    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (::sendto(nl.fd, &msg, sizeof msg, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) < 0)
        return "socket diagnostics: " + YollError::os_error_text(errno);

    alignas(nlmsghdr) char buf[8192];
    ssize_t n;
    do {
        n = ::recv(nl.fd, buf, sizeof buf, 0);
    } while (n < 0 && errno == EINTR);
    if (n < 0) return "socket diagnostics: " + YollError::os_error_text(errno);

    // NLMSG_NEXT lowers len as it steps, so it must be a variable of its own.
    int len = static_cast<int>(n);
    for (auto* h = reinterpret_cast<nlmsghdr*>(buf); NLMSG_OK(h, len); h = NLMSG_NEXT(h, len)) {
        if (h->nlmsg_type == NLMSG_ERROR) {
            const auto* e = static_cast<const nlmsgerr*>(NLMSG_DATA(h));
            // An error code of 0 is a bare acknowledgement and carries no socket, so it ends in
            // the "no answer" text below.
            if (h->nlmsg_len < NLMSG_LENGTH(sizeof *e) || e->error == 0) break;
            if (e->error == -ENOENT) return std::string("the peer's socket is gone");
            return "socket diagnostics: " + YollError::os_error_text(-e->error);
        }
        if (h->nlmsg_type != SOCK_DIAG_BY_FAMILY || h->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg))) continue;
        const auto* d = static_cast<const inet_diag_msg*>(NLMSG_DATA(h));
        // The uid counts only if the reply names exactly the socket asked for.
        if (d->id.idiag_sport == peer.sin_port && d->id.idiag_dport == local.sin_port &&
            d->id.idiag_src[0] == peer.sin_addr.s_addr && d->id.idiag_dst[0] == local.sin_addr.s_addr)
            return static_cast<uid_t>(d->idiag_uid);
    }
    return std::string("socket diagnostics: no answer for the peer's socket");
}

std::optional<PeerRefusals::Line> PeerRefusals::refused(uid_t uid, Clock::time_point now) {
    std::lock_guard lock(mutex_);
    auto [it, first] = users_.try_emplace(uid);
    Entry& e = it->second;
    // A new entry's last_line is the clock's epoch, which may be under a minute ago, so `first`
    // decides instead.
    if (!first && now - e.last_line < kPeriod) {
        ++e.unlogged;
        return std::nullopt;
    }
    // The +1 is this refusal: with refusals at 0, 10, 20 and 70 s and no due() in between, the
    // lines count 1 and then 3.
    const Line line{uid, e.unlogged + 1};
    e = Entry{now, 0};
    return line;
}

std::vector<PeerRefusals::Line> PeerRefusals::due(Clock::time_point now) {
    std::lock_guard lock(mutex_);
    std::vector<Line> lines;
    for (auto it = users_.begin(); it != users_.end();) {
        Entry& e = it->second;
        if (now - e.last_line < kPeriod) {
            ++it;
        } else if (e.unlogged > 0) {
            lines.push_back({it->first, e.unlogged});
            // The entry stays, so refusals in the next period are counted, not logged at once.
            e = Entry{now, 0};
            ++it;
        } else {
            // Nothing is lost: the next refusal would be logged at once with count 1 either way.
            it = users_.erase(it);  // quiet for a period: forgotten
        }
    }
    return lines;
}

std::optional<PeerRefusals::Clock::time_point> PeerRefusals::next_due() const {
    std::lock_guard lock(mutex_);
    std::optional<Clock::time_point> next;
    // Users with nothing unlogged set no time; the earliest of the others wins, and it may already
    // be past.
    for (const auto& [uid, e] : users_)
        if (e.unlogged > 0 && (!next || e.last_line + kPeriod < *next)) next = e.last_line + kPeriod;
    return next;
}

}  // namespace quorvala::mcp_server
