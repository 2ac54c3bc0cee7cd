// The local MCP server on 127.0.0.1, through which an agent drives bees.
//
// HTTP/1.1 with keep-alive; JSON-RPC over a server-sent event stream
// (GET /sse + POST /message?sessionId=...) and over plain POST /mcp; the hook
// routes POST /notify and POST /rename. Connections and event streams are
// asynchronous tasks; each worker thread (one per core) runs an io_context of
// its own, and a connection stays on one. Tool calls that may block run on a
// separate pool so that a slow tool never holds up other connections or
// streams; the others are answered on the connection's thread.
#pragma once

#include "bees/process_manager.hpp"
#include "core/app.hpp"
#include "core/error.hpp"
#include "core/json.hpp"
#include "mcp/app_state.hpp"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace quorvala {

// How the server's start went: the port the settings asked for (0: any free
// one), whether another program held it, and why the server does not run
// (empty while it runs or has not tried yet).
struct McpStartReport {
    uint16_t requested = 0;
    bool requested_in_use = false;
    std::string failure;
};

// The port the MCP server is bound to, 0 until it has bound, and the report
// of its start.
struct McpPortState {
    std::shared_ptr<std::atomic<uint16_t>> port = std::make_shared<std::atomic<uint16_t>>(0);
    uint16_t load() const { return port->load(std::memory_order_relaxed); }
    void store(uint16_t v) const { port->store(v, std::memory_order_relaxed); }

    McpStartReport start_report() const {
        std::lock_guard lock(report_->mutex);
        return report_->report;
    }
    void set_start_report(McpStartReport r) const {
        std::lock_guard lock(report_->mutex);
        report_->report = std::move(r);
    }

private:
    struct Guarded {
        std::mutex mutex;
        McpStartReport report;
    };
    std::shared_ptr<Guarded> report_ = std::make_shared<Guarded>();
};

}  // namespace quorvala

namespace quorvala::mcp_server {

// Spawns the server task on the asynchronous runtime (detached): binds
// 127.0.0.1:port (0 picks a free port), stores the bound port in `port_state`,
// calls agents::auto_register_mcp and agents::refresh_registrations with it,
// and serves. When a chosen port is held by another program, the server takes
// a free port instead, so that the agents' registrations, rewritten to it,
// never point at that program; the start report and a desktop notification
// say so. A server that cannot bind at all leaves the registrations as they
// are and says why in the start report.
void start(std::shared_ptr<App> app, std::shared_ptr<ProcessManager> processes,
           std::shared_ptr<McpPortState> port_state, uint16_t port);

// Carries out one JSON-RPC message; the reply as compact JSON text (members
// in sorted order), or nullopt when none is due. Never throws. Tool calls run
// synchronously on the calling thread.
std::optional<std::string> dispatch_jsonrpc(const AppState& state, const Json& request);

// The answer to the requests agents send most (ping, and tools/call of
// list_bees, with a whole number or a string for id), made from the body's
// text without building its JSON tree, in pieces so that the shared tool text
// is not copied: `head`, then `*text` when set, then `tail` (static text).
// Where it answers, the answer is byte for byte what read_json_body and
// dispatch_jsonrpc give; every other body gets nullopt and takes that way.
struct QuickReply {
    std::string head;
    std::shared_ptr<const std::string> text;
    std::string_view tail;
    std::string joined() const;
};
std::optional<QuickReply> quick_reply(const AppState& state, std::string_view body);

// ---- the HTTP layer's pieces, exposed for tests ----

inline constexpr size_t kMaxBodyBytes = 2 * 1024 * 1024;
inline constexpr size_t kMaxSessions = 50;

// A refusal of the JSON body reader or the query reader: status and text.
struct Refusal {
    unsigned status;
    std::string text;
};

// The head of a plain request, read without the general HTTP parser: the
// forms clients send every time. Views into the text it was read from.
struct PlainHead {
    std::string_view method;  // GET or POST
    std::string_view target;
    unsigned version = 11;    // 10 or 11
    bool keep_alive = true;   // what the version says: no Connection field
    std::optional<std::string_view> host, origin, content_type;
    uint64_t content_length = 0;  // 0 without the field
    size_t size = 0;              // the head's bytes, with its empty line
};
// The head at the start of `data` when it is whole and plain: GET or POST
// with an HTTP/1.0 or 1.1 request line of printable ASCII; fields of token
// names and printable ASCII values (tabs allowed), one line each, each of
// Host, Origin, Content-Type and Content-Length at most once, the last a
// plain number; no Connection, Proxy-Connection, Transfer-Encoding, Upgrade,
// Expect or Sec-Fetch-Site; at most 8 KiB. nullopt for anything else (or a head not yet
// whole), which the general parser reads; what this reads, that one reads
// alike.
std::optional<PlainHead> read_plain_head(std::string_view data);

// application/json (with parameters) or any application/...+json.
bool is_json_content_type(std::string_view content_type);
// The JSON body reader: content type (415), size (413), one JSON value (400).
// Nesting deeper than 127 levels is refused like any syntax error.
Result<Json, Refusal> read_json_body(std::optional<std::string_view> content_type, std::string_view body);
// application/x-www-form-urlencoded query string; the last of repeated keys wins.
Result<std::map<std::string, std::string>, Refusal> parse_query(std::string_view query);
// DNS-rebinding protection: the Host must name the loopback listener itself,
// and an Origin, when sent, must be a loopback origin.
bool allowed_host(std::string_view host, uint16_t port);
bool allowed_origin(std::string_view origin);
// A random version 4 UUID, 36 lower-case characters.
std::string new_session_id();

struct ServerOptions {
    size_t max_sessions = kMaxSessions;
    std::chrono::milliseconds keep_alive{15000};
    // How long the server waits on a client for one step of a request (its
    // header, its body, taking the answer) before it ends the connection, so
    // that stalled clients cannot hold descriptors. Event streams wait for
    // nothing and are exempt.
    std::chrono::milliseconds request_timeout{30000};
    // The most bytes that the request bodies being read at once may take,
    // over all connections; a body that would pass it gets 503 and its
    // connection ends.
    size_t max_pending_body_bytes = 64 * 1024 * 1024;
    unsigned worker_threads = 0;    // 0: one per core
    unsigned blocking_threads = 0;  // 0: enough for concurrent tool calls
};

// One running server with its own io_context and threads. start() keeps one
// for the whole run; tests and benchmarks make their own and stop them.
class Server {
public:
    Server(std::shared_ptr<App> app, std::shared_ptr<ProcessManager> processes, ServerOptions options = {});
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // Binds 127.0.0.1:port and listens; the bound port, or the error text
    // "{os message} (os error {n})".
    Result<uint16_t, std::string> bind(uint16_t port);
    // Starts accepting connections on the bound listener.
    void serve();
    // Stops accepting, drops every connection and joins the threads.
    void stop();

    uint16_t port() const;
    size_t session_count() const;
    const std::shared_ptr<AppState>& state() const;

    struct Impl;

private:
    std::shared_ptr<Impl> impl_;
};

}  // namespace quorvala::mcp_server
