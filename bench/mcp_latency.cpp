// MCP server figures, against limits measured in the same run with the same
// lean client on one keep-alive connection:
//
//  - tools/call list_bees over POST /mcp with 20 bees running: calls/s, p50 and
//    p99, beside a minimal HTTP responder (a blocking thread that answers the
//    same reply bytes without looking at the request) and beside the official
//    MCP SDK's own server (stateful Streamable HTTP with JSON replies, node).
//    The three take turns in rounds so that a busy machine weighs on each
//    alike. Goals: >= 0.8 of the responder's calls/s, p99 < 150 us, >= 5x the
//    SDK server's calls/s.
//  - ping over the same path, requests/s over 8 concurrent connections, and
//    the threads that 50 open SSE streams cost.
//
//   bench_mcp_latency [rounds]    (default 5)
#include "core/process.hpp"
#include "mcp/http_client.hpp"
#include "mcp/mcp_server.hpp"
#include "support/null_app.hpp"

#include <spdlog/spdlog.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#ifndef QUORVALA_SOURCE_DIR
#error "QUORVALA_SOURCE_DIR is set by the build"
#endif

namespace {

using namespace quorvala;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

constexpr const char* kListBees =
    R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"list_bees","arguments":{}}})";
constexpr const char* kPing = R"({"jsonrpc":"2.0","id":1,"method":"ping"})";

// ---- the lean client: one socket, one prepared request, one buffer ----

class LeanClient {
public:
    // Returns only with a connected socket. A failed connect, or a failed socket call whose bad
    // descriptor then fails in connect, ends the whole process with status 1, so the other methods
    // need no check for an unconnected client.
    explicit LeanClient(uint16_t port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            std::perror("connect");
            std::exit(1);
        }
        // Without this option the kernel may hold back a small segment while earlier data is
        // unacknowledged, and that wait would show up in the measured latencies.
        int one = 1;
        ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        // Room for 64 KiB up front, so that answers below that size are appended without growing
        // the buffer inside a timed call.
        buf_.reserve(1 << 16);
    }
    ~LeanClient() { ::close(fd_); }
    // The destructor closes fd_, so a copy would close the same descriptor a second time.
    LeanClient(const LeanClient&) = delete;
    LeanClient& operator=(const LeanClient&) = delete;

    // Sends the request text and reads one answer (content-length or
    // chunked); its status, 0 when the connection failed.
    int call(const std::string& request) {
        // send may accept only part of the request, so off moves on by what was taken.
        // MSG_NOSIGNAL turns a write to a closed connection into an error, hence status 0, where
        // SIGPIPE would end the process.
        for (size_t off = 0; off < request.size();) {
            ssize_t n = ::send(fd_, request.data() + off, request.size() - off, MSG_NOSIGNAL);
            if (n <= 0) return 0;
            off += static_cast<size_t>(n);
        }
        // The answer before this one is dropped here, so header_value and body have to be read
        // before the next call. One request is in flight at a time, so no bytes of a later answer
        // can be lost by clearing.
        buf_.clear();
        size_t head_end = std::string::npos;
        // Each turn appends whatever one recv delivers. Until the blank line has arrived nothing
        // is known about the body. After that the framing chosen from the head decides when the
        // answer is complete. The connection stays open, so end of stream cannot mark the end of
        // an answer.
        for (;;) {
            if (!fill()) return 0;
            if (head_end == std::string::npos) {
                head_end = buf_.find("\r\n\r\n");
                if (head_end == std::string::npos) continue;
                // Steps over the blank line itself, so head_end is the index of the first body
                // byte.
                head_end += 4;
                // header_value needs the end of the head in buf_, so it can run only from this
                // point on. An answer without a Content-Length is taken to be chunked.
                length_ = header_value("content-length:");
                chunked_ = length_.empty();
            }
            // With a head of 120 bytes and a Content-Length of 900, the answer is complete once
            // the buffer holds 1020 bytes.
            if (!chunked_ && buf_.size() >= head_end + std::strtoull(length_.c_str(), nullptr, 10)) break;
            // Chunk sizes are not decoded. The end is recognised by the zero-length last chunk in
            // the final five bytes, and body() then still contains the chunk framing.
            if (chunked_ && buf_.size() >= 5 && buf_.compare(buf_.size() - 5, 5, "0\r\n\r\n") == 0) break;
        }
        body_start_ = head_end;
        // In "HTTP/1.1 200 OK" the status starts at offset 9, and atoi stops at the space after
        // it, giving 200. More than 12 bytes are required so that all three digits are there.
        return buf_.size() > 12 ? std::atoi(buf_.c_str() + 9) : 0;
    }

    // A header of the last answer, by its lower-case name with the colon.
    std::string header_value(const char* name) const {
        const size_t end = buf_.find("\r\n\r\n");
        const size_t len = std::strlen(name);
        // The first line break ends the status line, so the search begins at the first header. p
        // stands on the break in front of a header, and the break that opens the blank line is at
        // end, so text in the body is not examined.
        for (size_t p = buf_.find("\r\n"); p != std::string::npos && p < end; p = buf_.find("\r\n", p + 2)) {
            // Header names are compared without regard to case, since servers spell them
            // differently. The length test keeps the comparison inside the buffer.
            if (p + 2 + len > buf_.size() || strncasecmp(buf_.c_str() + p + 2, name, len) != 0) continue;
            size_t v = p + 2 + len;
            while (buf_[v] == ' ') ++v;
            // The value runs up to the next line break. For "content-length: 42" the result is
            // "42" with the leading space skipped.
            return buf_.substr(v, buf_.find("\r\n", v) - v);
        }
        return {};
    }
    std::string body() const { return buf_.substr(body_start_); }

private:
    // Appends one recv to the buffer. A peer that closes gives 0 and counts as a failure like an
    // error does, because call asks for more only while the answer is incomplete.
    bool fill() {
        char tmp[65536];
        ssize_t n = ::recv(fd_, tmp, sizeof tmp, 0);
        if (n <= 0) return false;
        buf_.append(tmp, static_cast<size_t>(n));
        return true;
    }

    int fd_;
    std::string buf_;
    std::string length_;
    bool chunked_ = false;
    size_t body_start_ = 0;
};

// The request every server gets: the same bytes but for the Host port. The
// session headers matter to the SDK server only; the others ignore them.
std::string request_text(uint16_t port, const std::string& body, const std::string& session) {
    std::string r = "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                    "\r\nContent-Type: application/json\r\nAccept: application/json, text/event-stream\r\n";
    // An empty session leaves both lines out, as for initialize, which is sent before any session
    // id exists.
    if (!session.empty()) r += "mcp-session-id: " + session + "\r\nmcp-protocol-version: 2025-03-26\r\n";
    // The length counts the bytes of the body. MinimalResponder searches for exactly this spelling
    // of the header, so the two must be changed together.
    r += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    return r;
}

// ---- the minimal responder: a blocking thread per connection ----

class MinimalResponder {
public:
    // Binds to port 0, so the kernel picks a free port, which getsockname then reads back for
    // port(). The socket is already listening before the acceptor thread starts, so a client may
    // connect as soon as the constructor returns.
    explicit MinimalResponder(std::string reply) : reply_(std::move(reply)) {
        listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int one = 1;
        ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listen_fd_, 16) != 0) {
            std::perror("responder");
            std::exit(1);
        }
        socklen_t len = sizeof a;
        ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        // Started last, when reply_, listen_fd_ and port_ have their final values, because this
        // thread and the ones it starts read members through this.
        acceptor_ = std::thread([this] {
            for (;;) {
                int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
                // The way out of the loop: the destructor shuts the listening socket down, and the
                // blocked accept4 fails.
                if (fd < 0) return;
                int one = 1;
                ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
                // Nobody joins the connection threads. Each ends when its client closes and recv
                // returns 0. They use reply_ through this, so connections must be finished before
                // the responder is destroyed. In main the clients are declared after the responder
                // and therefore go first.
                std::thread([this, fd] { serve(fd); }).detach();
            }
        });
    }
    // The order matters. shutdown wakes the acceptor out of accept4, which close alone does not
    // reliably do on Linux. Without that wake-up the join would wait forever.
    ~MinimalResponder() {
        ::shutdown(listen_fd_, SHUT_RDWR);
        ::close(listen_fd_);
        acceptor_.join();
    }
    uint16_t port() const { return port_; }

private:
    // Reads a head and its Content-Length body, answers the fixed reply.
    void serve(int fd) {
        // Kept across requests of one connection, so bytes received beyond one request stay here
        // as the start of the next.
        std::string in;
        char tmp[65536];
        for (;;) {
            size_t end;
            // The buffer is searched before anything is received, so a head that is already
            // complete is handled without blocking in recv.
            while ((end = in.find("\r\n\r\n")) == std::string::npos) {
                ssize_t n = ::recv(fd, tmp, sizeof tmp, 0);
                if (n <= 0) return (void)::close(fd);
                in.append(tmp, static_cast<size_t>(n));
            }
            size_t length = 0;
            // The match counts only in front of the blank line, so the same words inside a body
            // are ignored. The 16 skips the name, the colon and the space. Without the header the
            // length stays 0 and the request ends with its head.
            if (size_t p = in.find("Content-Length: "); p != std::string::npos && p < end)
                length = std::strtoull(in.c_str() + p + 16, nullptr, 10);
            // With the blank line at offset 200 and a length of 90, the request is complete at 294
            // bytes, the 4 being the blank line's own characters.
            while (in.size() < end + 4 + length) {
                ssize_t n = ::recv(fd, tmp, sizeof tmp, 0);
                if (n <= 0) return (void)::close(fd);
                in.append(tmp, static_cast<size_t>(n));
            }
            // Removes exactly one request. Leaving its bytes would make the next turn find the old
            // head again and answer twice.
            in.erase(0, end + 4 + length);
            // The reply goes out in a single send on a blocking socket, and a short or failed send
            // ends the connection.
            if (::send(fd, reply_.data(), reply_.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(reply_.size()))
                return (void)::close(fd);
        }
    }

    std::string reply_;
    int listen_fd_ = -1;
    uint16_t port_ = 0;
    std::thread acceptor_;
};

// ---- the SDK's server, a node child ----

struct SdkServer {
    // Filled as soon as the process is started, so a child whose setup fails later is still ended
    // by the destructor.
    process::Child child;
    uint16_t port = 0;
    std::string session;

    ~SdkServer() {
        // Depends on Child holding a pid of zero or less when nothing was spawned. A skipped SDK
        // run must not close descriptors or signal a process it does not own.
        if (child.pid <= 0) return;
        ::close(child.stdin_fd);  // it ends when its input closes
        ::close(child.stdout_fd);
        ::kill(child.pid, SIGTERM);
        // Reaps the child after the signal, so it does not remain as a zombie while the bench goes
        // on.
        process::wait(child.pid);
    }
};

// Starts the SDK server answering `text` to list_bees and opens a session
// (initialize, initialized); false, with the reason printed, when it cannot.
bool start_sdk(SdkServer& sdk, const std::string& text) {
    const fs::path client_dir = fs::path(QUORVALA_SOURCE_DIR) / "tests" / "mcp-client";
    // npm ci runs only when the SDK's package file is absent, so a run with the SDK already
    // installed goes straight on to starting node.
    if (!fs::exists(client_dir / "node_modules" / "@modelcontextprotocol" / "sdk" / "package.json")) {
        process::SpawnOptions npm;
        npm.argv = {"npm", "ci", "--no-audit", "--no-fund"};
        npm.cwd = client_dir.string();
        auto r = process::run(npm);
        if (!r || !r.value().exited_ok()) {
            std::printf("SDK server: skipped (npm ci failed in %s)\n", client_dir.c_str());
            return false;
        }
    }
    // The tool text reaches the child as a file named on its command line. The process id in the
    // name keeps benches running at the same time apart.
    const fs::path text_file = fs::temp_directory_path() / ("bench-mcp-list-bees-" + std::to_string(::getpid()));
    // The temporary stream is closed at the end of this statement, so the text has been written
    // out before the child starts.
    std::ofstream(text_file) << text;
    process::SpawnOptions o;
    o.argv = {"node", (fs::path(QUORVALA_SOURCE_DIR) / "bench" / "mcp_sdk_server.mjs").string(), client_dir.string(),
              text_file.string()};
    o.stdin_mode = process::Stdio::Pipe;
    o.stdout_mode = process::Stdio::Pipe;
    o.stderr_mode = process::Stdio::Inherit;
    auto c = process::spawn(o);
    if (!c) {
        std::printf("SDK server: skipped (node cannot start: %s)\n", YollError::os_error_text(c.error()).c_str());
        return false;
    }
    sdk.child = c.value();
    // Reads byte by byte up to the line break, which blocks until the child reports its port. If
    // the child exits first, read returns 0 and the incomplete line fails the prefix test below.
    std::string line;
    char ch;
    while (::read(sdk.child.stdout_fd, &ch, 1) == 1 && ch != '\n') line += ch;
    // The file is gone from here on, so the child has to read it before it prints its first line.
    fs::remove(text_file);
    if (line.rfind("PORT ", 0) != 0) {
        std::printf("SDK server: skipped (it did not start)\n");
        return false;
    }
    // The number starts after the five characters of "PORT ", so "PORT 40123" gives 40123.
    sdk.port = static_cast<uint16_t>(std::atoi(line.c_str() + 5));
    // This connection serves the handshake only. The session is named by a header, so the measured
    // client can use it later from a connection of its own.
    LeanClient c0(sdk.port);
    const std::string init =
        R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-03-26","capabilities":{},)"
        R"("clientInfo":{"name":"bench","version":"1"}}})";
    if (c0.call(request_text(sdk.port, init, "")) != 200) return false;
    // Has to be read before the next call, which clears the buffer holding this header.
    sdk.session = c0.header_value("mcp-session-id:");
    // A notification carries no id and gets no JSON-RPC reply, so success is 202 Accepted here and
    // not 200.
    const int initialized =
        c0.call(request_text(sdk.port, R"({"jsonrpc":"2.0","method":"notifications/initialized"})", sdk.session));
    return !sdk.session.empty() && initialized == 202;
}

// ---- measuring ----

struct Target {
    const char* name;
    uint16_t port;
    // Connected once and kept for the warm-up and every round, so connection setup is not part of
    // the figures.
    std::unique_ptr<LeanClient> client;
    std::string request;
    std::vector<double> us;  // every call, all rounds
    double seconds = 0;      // wall time of the measured calls
    int failures = 0;
};

// Appends to the target's totals, so repeated rounds add up. The wall time covers the whole loop
// including the clock reads, and calls/s is derived from it, while the percentiles come from the
// single call times.
void run_calls(Target& t, int calls) {
    const auto start = Clock::now();
    for (int i = 0; i < calls; ++i) {
        const auto t0 = Clock::now();
        // The comparison adds 1 for any status other than 200. A failed call is still timed, so
        // latencies should be read together with the failure count.
        t.failures += t.client->call(t.request) != 200;
        t.us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    }
    t.seconds += std::chrono::duration<double>(Clock::now() - start).count();
}

struct Figures {
    double rate, p50, p99;
};

// Sorts the samples in place, so their time order is lost, and needs at least one sample. With 5
// rounds of 4000 calls there are 20000 samples: p50 is the one at index 10000 and p99 the one at
// index 19800.
Figures figures(Target& t) {
    std::sort(t.us.begin(), t.us.end());
    return {t.us.size() / t.seconds, t.us[t.us.size() / 2], t.us[t.us.size() * 99 / 100]};
}

// Measures the targets in turns: `rounds` rounds of `calls` calls each after
// a warm-up, and prints calls/s, p50 and p99 of each.
std::vector<Figures> compare(std::vector<Target>& targets, int rounds, int calls) {
    // The warm-up bypasses run_calls, so its times and failures enter no figure.
    for (auto& t : targets)
        for (int i = 0; i < 1000; ++i) t.client->call(t.request);
    for (int r = 0; r < rounds; ++r)
        for (auto& t : targets) run_calls(t, calls);
    std::vector<Figures> out;
    for (auto& t : targets) {
        Figures f = figures(t);
        std::printf("  %-22s %8.0f calls/s   p50 %6.1f us   p99 %6.1f us   failures %d\n", t.name, f.rate, f.p50, f.p99,
                    t.failures);
        // Results keep the order of the targets, and main picks them by index.
        out.push_back(f);
    }
    return out;
}

// Linux lists one directory per thread of the process here, so this counts every thread, including
// those of the clients and the responder in this process.
size_t thread_count() {
    size_t n = 0;
    for ([[maybe_unused]] auto& e : fs::directory_iterator("/proc/self/task")) ++n;
    return n;
}

}  // namespace

int main(int argc, char** argv) {
    spdlog::set_level(spdlog::level::warn);
    // Text that is not a number gives 0 and is raised to 1, so figures always has samples to work
    // on.
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    constexpr int kBees = 20, kCallsPerRound = 4000, kConnections = 8, kCallsPerConnection = 5000, kStreams = 50;

    auto app = std::make_shared<test::NullApp>();
    auto pm = std::make_shared<ProcessManager>();
    for (int i = 0; i < kBees; ++i) {
        BeeConfig cfg;
        // The bees produce no output and stay alive for 1000 seconds. A run longer than that would
        // change what list_bees reports.
        cfg.command = "sleep 1000";
        auto r = pm->spawn_bee_headless("bench-" + std::to_string(i), "bench", cfg, app);
        if (!r) {
            std::fprintf(stderr, "spawn failed: %s\n", r.error().display().c_str());
            return 1;
        }
    }

    mcp_server::Server server(app, pm);
    auto bound = server.bind(0);
    if (!bound) {
        std::fprintf(stderr, "bind failed: %s\n", bound.error().c_str());
        return 1;
    }
    // Returns while the server keeps answering, since the clients below run on this same thread.
    server.serve();
    const uint16_t port = bound.value();
    std::printf("MCP server on 127.0.0.1:%u, %d bees running, %u cores, %d rounds of %d calls\n", port, kBees,
                std::thread::hardware_concurrency(), rounds, kCallsPerRound);

    // The server's answer to list_bees, whole: the responder answers these
    // very bytes, and the SDK server the same tool text.
    std::string reply_head, reply_body;
    {
        LeanClient c(port);
        if (c.call(request_text(port, kListBees, "")) != 200) {
            std::fprintf(stderr, "list_bees failed\n");
            return 1;
        }
        reply_body = c.body();
    }
    // Only the body is taken over. The head is rebuilt with a length computed from that body,
    // which LeanClient needs to find the end of the reply.
    const std::string canned = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                               std::to_string(reply_body.size()) + "\r\n\r\n" + reply_body;
    MinimalResponder responder(canned);
    // The tool's own text sits inside the JSON-RPC result. The SDK server gets just this text and
    // wraps it in its own envelope.
    const std::string tool_text = json::parse(reply_body).value()["result"]["content"][0]["text"].get<std::string>();
    SdkServer sdk;
    const bool with_sdk = start_sdk(sdk, tool_text);
    // Without an SDK session a 36-character filler keeps the session headers in place, so the
    // requests to the other two servers have the same shape whether or not the SDK takes part.
    const std::string session = with_sdk ? sdk.session : std::string(36, '0');

    std::printf("\ntools/call list_bees, one keep-alive connection each, same client:\n");
    std::vector<Target> targets;
    auto add = [&](const char* name, uint16_t p) {
        targets.push_back(Target{name, p, std::make_unique<LeanClient>(p), request_text(p, kListBees, session), {}, 0, 0});
        // Space for all samples is reserved here, 20000 by default, so storing a time does not
        // reallocate in the middle of a round.
        targets.back().us.reserve(static_cast<size_t>(rounds) * kCallsPerRound);
    };
    // The order of these calls fixes the indexes used below: 0 for the responder, 1 for Quorvala
    // and 2 for the SDK server, which exists only when with_sdk is true.
    add("minimal responder", responder.port());
    add("Quorvala MCP server", port);
    if (with_sdk) add("MCP SDK server", sdk.port);
    auto f = compare(targets, rounds, kCallsPerRound);
    const double vs_responder = f[1].rate / f[0].rate;
    std::printf("  ratio to the minimal responder: %.2f (goal >= 0.80)%s\n", vs_responder,
                vs_responder >= 0.8 ? "" : "  BELOW GOAL");
    std::printf("  p99: %.1f us (goal < 150)%s\n", f[1].p99, f[1].p99 < 150 ? "" : "  ABOVE GOAL");
    if (with_sdk) {
        const double vs_sdk = f[1].rate / f[2].rate;
        std::printf("  ratio to the MCP SDK server: %.2fx (goal >= 5x)%s\n", vs_sdk, vs_sdk >= 5 ? "" : "  BELOW GOAL");
    }

    // ping: the transport and dispatch alone.
    {
        std::printf("\nping, one keep-alive connection:\n");
        std::vector<Target> ping;
        // The responder has one fixed reply, so it answers ping with the list_bees bytes too.
        ping.push_back(Target{"minimal responder", responder.port(), std::make_unique<LeanClient>(responder.port()),
                              request_text(responder.port(), kPing, session), {}, 0, 0});
        ping.push_back(Target{"Quorvala MCP server", port, std::make_unique<LeanClient>(port),
                              request_text(port, kPing, session), {}, 0, 0});
        auto p = compare(ping, rounds, kCallsPerRound);
        std::printf("  ratio to the minimal responder: %.2f\n", p[1].rate / p[0].rate);
    }

    // Throughput over 8 concurrent keep-alive connections.
    {
        // Atomic because all connection threads count into it.
        std::atomic<int> failures{0};
        std::vector<std::thread> threads;
        // Thread start and connecting fall inside this time. They are spread over 40000 calls, 8
        // connections with 5000 each.
        auto t0 = Clock::now();
        for (int t = 0; t < kConnections; ++t)
            threads.emplace_back([&] {
                LeanClient c(port);
                const std::string req = request_text(port, kListBees, "");
                for (int i = 0; i < kCallsPerConnection; ++i)
                    if (c.call(req) != 200) ++failures;
            });
        for (auto& t : threads) t.join();
        const double secs = std::chrono::duration<double>(Clock::now() - t0).count();
        const int total = kConnections * kCallsPerConnection;
        std::printf("\ntools/call list_bees, %d concurrent connections, %d calls: %.0f requests/s (%.2f s), failures %d\n",
                    kConnections, total, total / secs, secs, failures.load());
    }

    // Threads before and after opening 50 event streams.
    {
        // Taken after the load threads have been joined, so they do not distort the difference.
        const size_t before = thread_count();
        // Owning the clients here keeps every stream open until the second count has been printed.
        std::vector<std::unique_ptr<test::HttpClient>> streams;
        for (int i = 0; i < kStreams; ++i) {
            streams.push_back(std::make_unique<test::HttpClient>(port));
            streams.back()->send("GET", "/sse", "", "");
            // Waits for the stream's first event, so the server has really taken up each stream
            // before threads are counted.
            streams.back()->read_until("event: endpoint");
        }
        const size_t after = thread_count();
        // Both counts are unsigned, so they are converted before subtracting. A fall from 30 to 28
        // then prints as -2.
        std::printf("%d open SSE streams: %zu sessions, process threads %zu before, %zu after (%+ld)\n", kStreams,
                    server.session_count(), before, after, static_cast<long>(after) - static_cast<long>(before));
    }

    // Stopping the server before the bees end keeps it from serving requests while the bee list is
    // being torn down.
    server.stop();
    pm->kill_all_and_wait();
    return 0;
}
