// HTTPS downloads for the updater (libcurl): certificate and host checked,
// https only (redirects too), time limits, and a size limit that stops the
// transfer as soon as it is passed.
#pragma once

#include "core/error.hpp"
#include "shell/updater/bytes.hpp"

#include <chrono>
#include <functional>
#include <string>

namespace quorvala::updater {

struct FetchOptions {
    size_t max_bytes = 0;                          // the body may not be larger
    std::chrono::seconds connect_timeout{15};      // to establish the connection
    std::chrono::seconds total_timeout{60};        // for the whole transfer
    std::chrono::seconds stall_timeout{30};        // below 1 KiB/s for this long
    std::string ca_file;                           // trust only this CA file (tests)
    std::string user_agent = "Quorvala";
};

// The start of the failure text for a build without an update host: the
// usual state of a development build, not a fault.
inline constexpr const char* kNoUpdateHost = "no update host configured";

// GETs `url` into memory. Fails on a connection or TLS failure, an HTTP
// status of 400 or more, a body over the limit, a transfer cut short, or a
// time limit. A host under ".invalid" fails at once, without a lookup.
Result<Bytes, std::string> fetch(const std::string& url, const FetchOptions& options);

// GETs `url` into the file open at `fd`, written from where it stands, with
// the same checks; a failed write ends the transfer. The bytes written.
Result<size_t, std::string> fetch_to_file(const std::string& url, const FetchOptions& options, int fd);

}  // namespace quorvala::updater
