// Who is on the other end of a loopback TCP connection: the user id that owns
// the peer's socket, asked of the kernel's socket diagnostics
// (NETLINK_SOCK_DIAG, the interface `ss -e` reads).
#pragma once

#include "core/error.hpp"

#include <netinet/in.h>
#include <sys/types.h>

#include <string>

namespace quorvala::mcp_server {

// The owner of the IPv4 TCP socket at `peer` whose other end is `local`; the
// reason as text when the kernel has no such socket or cannot be asked.
Result<uid_t, std::string> loopback_peer_uid(const sockaddr_in& local, const sockaddr_in& peer);

}  // namespace quorvala::mcp_server
