// The MCP server's HTTP layer: listener, connections, routes and SSE streams.
#include "mcp/mcp_server.hpp"

#include "core/thread.hpp"
#include "core/utf8.hpp"
#include "mcp/agent_registration.hpp"
#include "mcp/peer_uid.hpp"
#include "mcp/sse_queue.hpp"

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <spdlog/spdlog.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <limits>
#include <thread>
#include <vector>

namespace quorvala::mcp_server {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using boost::system::error_code;
// Every connection belongs to one io_context, run by one thread: its handlers
// run one after another on that thread, with no strand and no hop.
using Executor = asio::io_context::executor_type;
using Socket = asio::basic_stream_socket<tcp, Executor>;
using Timer = asio::basic_waitable_timer<std::chrono::steady_clock, asio::wait_traits<std::chrono::steady_clock>, Executor>;

namespace {

constexpr size_t kMaxHeaderBytes = 64 * 1024;
constexpr size_t kReadBytes = 16 * 1024;
constexpr size_t kKeptAnswerBytes = 256 * 1024;
// A connection whose reading room grew past this for a large body gives it
// back before the next request.
constexpr size_t kKeptReadBytes = 64 * 1024;
// After a refusal whose body was not read, how much of it is swallowed so the
// client sees the answer instead of a reset. Swallowing holds no memory: it
// reads into one fixed scratch buffer.
constexpr size_t kMaxDrainBytes = 8 * 1024 * 1024;
// The key under which refusals of connections whose user is unknown are counted.
constexpr uid_t kUnknownUser = static_cast<uid_t>(-1);
constexpr auto kDrainTime = std::chrono::seconds(2);

enum class Route { Sse, Message, Mcp, Notify, Rename };

struct Answer {
    unsigned status;
    std::string body;
    const char* content_type = nullptr;
    // More of the body, after `body`: shared text and static text.
    std::shared_ptr<const std::string> text{};
    std::string_view tail{};
};

constexpr const char* kText = "text/plain; charset=utf-8";
constexpr const char* kJson = "application/json";

Answer refusal(const Refusal& r) { return Answer{r.status, r.text, kText}; }

// A call that may block: every tool except the three that only read the
// registry under its lock (list_bees, get_bee_status, read_output).
bool may_block(const Json& request) {
    if (!request.is_object()) return false;
    auto m = request.find("method");
    if (m == request.end() || !m->is_string() || m->get_ref<const std::string&>() != "tools/call") return false;
    auto p = request.find("params");
    if (p == request.end() || !p->is_object()) return false;  // fails at once: no such tool
    auto n = p->find("name");
    if (n == p->end() || !n->is_string()) return false;
    const auto& name = n->get_ref<const std::string&>();
    return name != "list_bees" && name != "get_bee_status" && name != "read_output";
}

// A malformed request, as opposed to the peer going away.
bool is_parse_error(const error_code& ec) {
    return ec.category() == http::make_error_code(http::error::bad_method).category() &&
           ec != http::error::end_of_stream && ec != http::error::partial_message;
}

std::string chunk(std::string_view data) {
    char size[32];
    int n = std::snprintf(size, sizeof size, "%zx\r\n", data.size());
    std::string out(size, static_cast<size_t>(n));
    out.append(data);
    out.append("\r\n");
    return out;
}

}  // namespace

struct Server::Impl {
    Impl(std::shared_ptr<App> app, std::shared_ptr<ProcessManager> processes, ServerOptions o)
        : blocking(o.blocking_threads ? o.blocking_threads
                                      : std::max(16u, 2 * std::max(1u, std::thread::hardware_concurrency()))),
          state(std::make_shared<AppState>(std::move(processes), std::move(app))),
          opts(o) {
        const unsigned n = o.worker_threads ? o.worker_threads : std::max(1u, std::thread::hardware_concurrency());
        for (unsigned i = 0; i < n; ++i) {
            // One thread runs each: no locking is needed between its handlers.
            contexts.push_back(std::make_unique<asio::io_context>(1));
            work.push_back(asio::make_work_guard(*contexts.back()));
            // Its reactor (and the descriptors that takes) is made now, not
            // when the first connection comes, perhaps with none to spare.
            Socket warm(contexts.back()->get_executor());
        }
        acceptor.emplace(*contexts.front());
        retry.emplace(*contexts.front());
        refusal_timer.emplace(*contexts.front());
        workers.reserve(n);
        for (unsigned i = 0; i < n; ++i)
            workers.emplace_back([ctx = contexts[i].get()] {
                thread::set_name("mcp-worker");
                ctx->run();
            });
        asio::post(blocking, [] { thread::set_name("mcp-tool"); });
    }

    ~Impl() { stop(); }

    void stop() {
        if (stopped.exchange(true)) return;
        work.clear();
        for (auto& c : contexts) c->stop();
        for (auto& t : workers)
            if (t.joinable()) t.join();
        blocking.join();
        // Nothing runs any more: drop the listener, then every connection and
        // stream with the handlers that hold them.
        acceptor.reset();
        retry.reset();
        refusal_timer.reset();
        contexts.clear();
        // Forget the sessions so that a late delivery finds nothing to wake.
        state->close_all_sessions();
    }

    Result<uint16_t, std::string> bind(uint16_t want) {
        int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (fd < 0) return YollError::os_error_text(errno);
        int one = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(want);
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) < 0 || ::listen(fd, 1024) < 0) {
            const int err = errno;
            ::close(fd);
            return YollError::os_error_text(err);
        }
        uint16_t bound = want;
        sockaddr_in local{};
        socklen_t len = sizeof local;
        if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len) == 0) bound = ntohs(local.sin_port);
        error_code ec;
        acceptor->assign(tcp::v4(), fd, ec);
        if (ec) {
            ::close(fd);
            return ec.message();
        }
        port = bound;
        return bound;
    }

    void accept_next();
    void accept_ready();

    // A connection of another user (or of one unknown) was refused: logged
    // at once, or counted for a line at the end of the minute.
    void note_refusal(uid_t uid, const std::string& why) {
        if (auto line = refusals.refused(uid, PeerRefusals::Clock::now())) return log_refusal(*line, why);
        if (refusal_timer_armed.exchange(true)) return;
        asio::post(*contexts.front(), [this] { wait_for_refusals(); });
    }

    static void log_refusal(const PeerRefusals::Line& line, const std::string& why) {
        if (line.uid == kUnknownUser) {
            if (line.count == 1) spdlog::warn("Zudar MCP server: refused a connection whose user is unknown: {}", why);
            else spdlog::warn("Zudar MCP server: refused {} connections whose user is unknown in the last minute", line.count);
        } else if (line.count == 1) {
            spdlog::warn("Zudar MCP server: refused a connection of another user (uid {})", line.uid);
        } else {
            spdlog::warn("Zudar MCP server: refused {} connections of another user (uid {}) in the last minute",
                         line.count, line.uid);
        }
    }

    // Runs on the first context: logs the counts as they fall due.
    void wait_for_refusals() {
        auto next = refusals.next_due();
        if (!next) {
            refusal_timer_armed = false;
            // A refusal counted meanwhile may have found the timer still armed.
            if (!refusals.next_due() || refusal_timer_armed.exchange(true)) return;
            return wait_for_refusals();
        }
        refusal_timer->expires_at(*next);
        refusal_timer->async_wait([this](error_code ec) {
            if (ec || stopped) return;
            for (const auto& line : refusals.due(PeerRefusals::Clock::now())) log_refusal(line, {});
            wait_for_refusals();
        });
    }

    // Takes `n` more bytes of the room that bodies being read share; false
    // when they do not fit.
    bool take_body_room(size_t n) {
        size_t now = pending_body_bytes.load(std::memory_order_relaxed);
        do {
            if (n > opts.max_pending_body_bytes || now > opts.max_pending_body_bytes - n) return false;
        } while (!pending_body_bytes.compare_exchange_weak(now, now + n, std::memory_order_relaxed));
        return true;
    }
    void give_body_room(size_t n) { pending_body_bytes.fetch_sub(n, std::memory_order_relaxed); }

    // The io_context a new connection goes to, in turn.
    asio::io_context& next_context() { return *contexts[next++ % contexts.size()]; }

    std::vector<std::unique_ptr<asio::io_context>> contexts;
    std::vector<asio::executor_work_guard<asio::io_context::executor_type>> work;
    std::vector<std::thread> workers;
    asio::thread_pool blocking;
    std::optional<tcp::acceptor> acceptor;
    std::optional<asio::steady_timer> retry;
    std::optional<asio::steady_timer> refusal_timer;
    std::shared_ptr<AppState> state;
    ServerOptions opts;
    std::atomic<uint16_t> port{0};
    std::atomic<bool> stopped{false};
    size_t next = 0;  // only the accepting thread uses it
    std::atomic<size_t> pending_body_bytes{0};
    PeerRefusals refusals;
    std::atomic<bool> refusal_timer_armed{false};
};

namespace {

// One open event stream. Runs on its connection's thread; owns no thread.
class SseStream : public std::enable_shared_from_this<SseStream> {
public:
    SseStream(Server::Impl* srv, Executor exec, std::string id)
        : srv_(srv), exec_(std::move(exec)), id_(std::move(id)), timer_(exec_) {}

    void set_queue(std::shared_ptr<SseQueue> q) { queue_ = std::move(q); }

    // Called from any thread when a reply was queued.
    void wake() {
        asio::post(exec_, [self = shared_from_this()] { self->flush(); });
    }

    void begin(Socket socket, unsigned version) {
        socket_.emplace(std::move(socket));
        chunked_ = version >= 11;
        std::string head = version >= 11 ? "HTTP/1.1 200 OK\r\n" : "HTTP/1.0 200 OK\r\n";
        head += "content-type: text/event-stream\r\ncache-control: no-cache\r\n";
        head += chunked_ ? "transfer-encoding: chunked\r\n\r\n" : "connection: close\r\n\r\n";
        started_ = true;
        write(std::move(head), "event: endpoint\ndata: /message?sessionId=" + id_ + "\n\n");
        watch_for_close();
    }

private:
    void flush() {
        if (done_ || writing_ || !started_) return;
        auto items = queue_->take();
        if (items.empty()) return;
        std::string data;
        for (const auto& v : items) {
            data += "event: message\ndata: ";
            data += v;
            data += "\n\n";
        }
        write({}, data);
    }

    void write(std::string prefix, std::string_view events) {
        writing_ = true;
        ++generation_;  // a pending keep-alive no longer applies
        out_ = std::move(prefix);
        out_ += chunked_ ? chunk(events) : std::string(events);
        asio::async_write(*socket_, asio::buffer(out_), [self = shared_from_this()](error_code ec, size_t) {
            self->writing_ = false;
            if (ec) return self->finish();
            self->flush();
            if (!self->writing_) self->arm_keep_alive();
        });
    }

    void arm_keep_alive() {
        const uint64_t gen = ++generation_;
        timer_.expires_after(srv_->opts.keep_alive);
        timer_.async_wait([self = shared_from_this(), gen](error_code ec) {
            if (ec || self->done_ || self->writing_ || self->generation_ != gen) return;
            self->write({}, ":\n\n");
        });
    }

    // The client never sends on a stream; a read ends only when it goes.
    void watch_for_close() {
        socket_->async_read_some(asio::buffer(scratch_), [self = shared_from_this()](error_code ec, size_t) {
            if (ec) return self->finish();
            self->watch_for_close();
        });
    }

    void finish() {
        if (done_) return;
        done_ = true;
        queue_->close();
        ++generation_;
        timer_.cancel();
        error_code ignored;
        socket_->shutdown(tcp::socket::shutdown_both, ignored);
        socket_->close(ignored);
        srv_->state->close_session(id_, queue_);
        spdlog::info("SSE session {} disconnected and cleaned up", id_);
    }

    Server::Impl* srv_;
    Executor exec_;
    std::string id_;
    std::shared_ptr<SseQueue> queue_;
    std::optional<Socket> socket_;
    Timer timer_;
    std::string out_;
    std::array<char, 512> scratch_{};
    uint64_t generation_ = 0;
    bool chunked_ = true;
    bool started_ = false;
    bool writing_ = false;
    bool done_ = false;
};

// One keep-alive HTTP connection: reads a request, answers it, reads the next.
class Connection : public std::enable_shared_from_this<Connection> {
public:
    Connection(Server::Impl* srv, Socket socket)
        : srv_(srv), exec_(socket.get_executor()), socket_(std::move(socket)), deadline_timer_(exec_) {}
    ~Connection() { give_back_body_room(); }

    void start() {
        asio::dispatch(exec_, [self = shared_from_this()] {
            self->check_peer();
            self->read_request();
        });
    }

private:
    // Whose socket is on the other end, asked once per connection: only the
    // user running the server may use it.
    void check_peer() {
        sockaddr_in local{}, peer{};
        socklen_t local_len = sizeof local, peer_len = sizeof peer;
        const int fd = socket_.native_handle();
        if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &local_len) != 0 ||
            ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peer_len) != 0) {
            return;  // already gone: every read fails
        }
        auto uid = loopback_peer_uid(local, peer);
        if (!uid) {
            srv_->note_refusal(kUnknownUser, uid.error());
            foreign_ = true;
        } else if (uid.value() != ::geteuid()) {
            srv_->note_refusal(uid.value(), {});
            foreign_ = true;
        }
    }

    // The connection waits on the client from now on: for the rest of a
    // header, a body, or the answer to be taken. One timer serves the whole
    // connection; it is set again only when it fires before the deadline.
    void wait_on_client() {
        deadline_ = std::chrono::steady_clock::now() + srv_->opts.request_timeout;
        if (!timer_armed_) arm_deadline();
    }
    // The server is at work (a tool runs), or the socket went to a stream.
    void stop_waiting() { deadline_ = std::chrono::steady_clock::time_point::max(); }

    void arm_deadline() {
        timer_armed_ = true;
        deadline_timer_.expires_at(deadline_);
        deadline_timer_.async_wait([self = shared_from_this()](error_code ec) {
            self->timer_armed_ = false;
            if (ec || self->closed_ || self->deadline_ == std::chrono::steady_clock::time_point::max()) return;
            if (std::chrono::steady_clock::now() >= self->deadline_) return self->close();
            self->arm_deadline();
        });
    }

    // Reads the next request: what is buffered first, then from the socket.
    // A plain request whose head and body are in is read in place and
    // answered at once; anything else is fed to the general parser, by hand,
    // so that a request that is in whole is answered at once too, without a
    // round through the event loop.
    void read_request() {
        // A connection that once sent a large answer, or read a large body,
        // does not keep its room.
        if (out_.capacity() > kKeptAnswerBytes) std::string().swap(out_);
        if (buffer_.capacity() > kKeptReadBytes) buffer_.shrink_to_fit();
        give_back_body_room();
        want_ = 0;
        wait_on_client();
        parser_.reset();
        early_.reset();
        head_ = Head{};
        header_seen_ = false;
        body_waited_ = false;
        parse();
    }

    void parse() {
        if (!parser_) {
            switch (take_plain_request()) {
                case Plain::Taken: return;
                case Plain::Waiting: return read_more();
                case Plain::No: break;
            }
            parser_.emplace();
            parser_->header_limit(kMaxHeaderBytes);
            // The length is checked once the header is in (the parser would
            // refuse it before the route is known). No limit is written as the
            // largest one: this parser release mistakes an empty limit for zero.
            parser_->body_limit(std::numeric_limits<std::uint64_t>::max());
        }
        while (buffer_.size() > 0) {
            error_code ec;
            const size_t used = parser_->put(buffer_.data(), ec);
            buffer_.consume(used);
            if (ec == http::error::need_more) break;
            if (ec) return on_error(ec);
            if (!header_seen_ && parser_->is_header_done()) {
                header_seen_ = true;
                if (!on_header()) return;
            }
            // A chunked body's room grows as it comes.
            if (header_seen_ && !parser_->is_done() && !hold_body(parser_->get().body().capacity()))
                return respond({503, {}}, true, true);
            if (parser_->is_done()) {
                body_ = parser_->get().body();
                return on_request();
            }
            if (used == 0) break;
        }
        read_more();
    }

    void read_more() {
        // A plain body is read up to its end: its room, sized from its
        // length, never grows for the last piece.
        size_t n = kReadBytes;
        if (want_ > buffer_.size()) n = std::min(n, want_ - buffer_.size());
        socket_.async_read_some(buffer_.prepare(n), [self = shared_from_this()](error_code ec, size_t n) {
            if (ec) return self->close();  // gone, or gone mid-request
            self->buffer_.commit(n);
            self->parse();
        });
    }

    enum class Plain { Taken, Waiting, No };

    // A plain request (see read_plain_head) read from the buffer in place:
    // answered when its body is in too, waited for while only the body is
    // still coming, left to the general parser otherwise. The request's
    // bytes leave the buffer before it is answered, but stay where they are
    // until the next read, after the answer.
    Plain take_plain_request() {
        if (buffer_.size() == 0) return Plain::Waiting;
        const auto in = buffer_.data();
        const std::string_view data(static_cast<const char*>(in.data()), in.size());
        auto plain = read_plain_head(data);
        if (!plain || plain->content_length > kMaxBodyBytes) return Plain::No;
        head_.method = plain->method == "GET" ? http::verb::get : http::verb::post;
        head_.target = plain->target;
        head_.version = plain->version;
        head_.keep_alive = plain->keep_alive;
        head_.host = plain->host;
        head_.origin = plain->origin;
        head_.content_type = plain->content_type;
        head_.known = true;
        const size_t whole = plain->size + plain->content_length;
        if (data.size() < whole) {
            if (body_waited_) return Plain::Waiting;
            // Only the head is in. What it decides alone is answered now,
            // and the body is never read.
            if ((early_ = screen())) {
                respond(*early_, true, true);
                return Plain::Taken;
            }
            if (!hold_body(plain->content_length)) {
                respond({503, {}}, true, true);
                return Plain::Taken;
            }
            // The room for the whole request, once (the head's views are
            // taken again when it is in).
            if (whole > buffer_.capacity()) buffer_.reserve(whole);
            want_ = whole;
            // The body has a time of its own, from the moment the head is in.
            wait_on_client();
            body_waited_ = true;
            return Plain::Waiting;
        }
        body_ = data.substr(plain->size, plain->content_length);
        buffer_.consume(whole);
        early_ = screen();
        on_request();
        return Plain::Taken;
    }

    // Takes room for a body of `bytes` from what all connections share (what
    // this request holds already counts); false when it does not fit.
    bool hold_body(size_t bytes) {
        if (bytes <= held_) return true;
        if (!srv_->take_body_room(bytes - held_)) return false;
        held_ = bytes;
        return true;
    }
    void give_back_body_room() {
        if (held_ == 0) return;
        srv_->give_body_room(held_);
        held_ = 0;
    }

    void on_error(error_code ec) {
        if (ec == http::error::header_limit) return respond({431, {}}, true);
        if (ec == http::error::body_limit)
            return respond(early_ ? *early_ : refusal(Refusal{413, "Failed to buffer the request body: length limit exceeded"}),
                           true, true);
        if (is_parse_error(ec)) return respond({400, {}}, true, true);
        close();
    }

    // The header is in: the answers it decides alone, the body's limits, and
    // 100 Continue. False when reading stops here (answered, or waiting for
    // the 100 Continue to be written).
    bool on_header() {
        const auto& req = parser_->get();
        auto field = [&req](http::field f) -> std::optional<std::string_view> {
            auto it = req.find(f);
            if (it == req.end()) return std::nullopt;
            return std::string_view(it->value().data(), it->value().size());
        };
        head_.method = req.method();
        head_.target = std::string_view(req.target().data(), req.target().size());
        head_.version = req.version();
        head_.keep_alive = req.keep_alive();
        head_.host = field(http::field::host);
        head_.origin = field(http::field::origin);
        head_.content_type = field(http::field::content_type);
        if (auto it = req.find("Sec-Fetch-Site"); it != req.end())
            head_.fetch_site = std::string_view(it->value().data(), it->value().size());
        head_.known = true;
        // A transfer coding other than "chunked" alone: the parser would read
        // no body, and the body would be read as the next request.
        if (auto te = req.find(http::field::transfer_encoding); te != req.end()) {
            if (req.count(http::field::transfer_encoding) > 1 ||
                !utf8::ascii_equal_lower(utf8::trim(std::string_view(te->value().data(), te->value().size())), "chunked")) {
                respond({400, {}}, true, true);
                return false;
            }
        }
        // What the head decides alone is answered now, and the body is never
        // read.
        if ((early_ = screen())) {
            respond(*early_, true, true);
            return false;
        }
        if (parser_->is_done()) return true;
        if (auto len = parser_->content_length(); len && *len > kMaxBodyBytes) {
            respond(refusal(Refusal{413, "Failed to buffer the request body: length limit exceeded"}), true, true);
            return false;
        }
        if (!hold_body(parser_->content_length().value_or(0))) {
            respond({503, {}}, true, true);
            return false;
        }
        parser_->body_limit(kMaxBodyBytes);
        wait_on_client();  // the body has a time of its own
        if (beast::iequals(req[http::field::expect], "100-continue")) {
            auto self = shared_from_this();
            asio::async_write(socket_, asio::buffer(std::string_view("HTTP/1.1 100 Continue\r\n\r\n")),
                              [self](error_code ec, size_t) {
                                  if (ec) return self->close();
                                  self->parse();
                              });
            return false;
        }
        return true;
    }

    // The answers decided by the header alone: 403, 404, 405, 415.
    std::optional<Answer> screen() {
        if (foreign_) return Answer{403, {}};
        const uint16_t port = srv_->port.load();
        if (!head_.host || !allowed_host(*head_.host, port)) return Answer{403, {}};
        if (head_.origin && !allowed_origin(*head_.origin)) return Answer{403, {}};
        // A browser's no-cors request (an image, a frame, a no-cors fetch)
        // carries no Origin; where it comes from is in Sec-Fetch-Site.
        if (!head_.origin && head_.fetch_site &&
            (utf8::ascii_equal_lower(*head_.fetch_site, "cross-site") ||
             utf8::ascii_equal_lower(*head_.fetch_site, "same-site")))
            return Answer{403, {}};

        const std::string_view target = head_.target;
        const size_t q = target.find('?');
        const std::string_view path = target.substr(0, q);
        query_ = q == std::string_view::npos ? std::string_view() : target.substr(q + 1);
        http::verb want;
        if (path == "/sse") route_ = Route::Sse, want = http::verb::get;
        else if (path == "/message") route_ = Route::Message, want = http::verb::post;
        else if (path == "/mcp") route_ = Route::Mcp, want = http::verb::post;
        else if (path == "/notify") route_ = Route::Notify, want = http::verb::post;
        else if (path == "/rename") route_ = Route::Rename, want = http::verb::post;
        else return Answer{404, {}};
        if (head_.method != want) return Answer{405, {}};
        if (route_ == Route::Message) {
            auto parsed = parse_query(query_);
            if (!parsed) return refusal(parsed.error());
            query_map_ = std::move(parsed.value());
        }
        if (want == http::verb::post) {
            if (!head_.content_type || !is_json_content_type(*head_.content_type))
                return refusal(Refusal{415, "Expected request with `Content-Type: application/json`"});
        }
        return std::nullopt;
    }

    void on_request() {
        if (early_) return respond(*early_, true, true);
        handle();
    }

    void handle() {
        if (*route_ == Route::Sse) return open_stream();
        if (*route_ == Route::Mcp) {
            if (auto quick = quick_reply(*srv_->state, body_))
                return respond({200, std::move(quick->head), kJson, std::move(quick->text), quick->tail});
        }

        auto body = read_json_body(head_.content_type, body_);
        if (!body) return respond(refusal(body.error()));
        Json value = std::move(body.value());

        switch (*route_) {
            case Route::Message: {
                auto sid = query_map_.find("sessionId");
                if (sid == query_map_.end()) return respond({400, {}});
                std::string session = sid->second;
                return dispatch(std::move(value), [self = shared_from_this(), session](std::optional<std::string> reply) {
                    if (reply) self->srv_->state->deliver(session, std::move(*reply));
                    self->respond({202, {}});
                });
            }
            case Route::Mcp:
                return dispatch(std::move(value), [self = shared_from_this()](std::optional<std::string> reply) {
                    if (reply) self->respond({200, std::move(*reply), kJson});
                    else self->respond({202, "{}", kJson});
                });
            case Route::Notify: return notify(value);
            case Route::Rename: return rename(value);
            case Route::Sse: break;
        }
    }

    // Tools that may block (spawns, kills, the restart pause, writes to a
    // terminal, notifications) run on the blocking pool and the answer hops
    // back to this connection's thread; everything else is answered right
    // here, on it.
    template <typename Then>
    void dispatch(Json request, Then then) {
        if (!may_block(request)) return then(dispatch_jsonrpc(*srv_->state, request));
        stop_waiting();
        auto self = shared_from_this();
        asio::post(srv_->blocking, [self, request = std::move(request), then = std::move(then)]() mutable {
            auto reply = dispatch_jsonrpc(*self->srv_->state, request);
            asio::post(self->exec_, [reply = std::move(reply), then = std::move(then)]() mutable { then(std::move(reply)); });
        });
    }

    static std::string member_or(const Json& body, const char* key, std::string fallback) {
        if (!body.is_object()) return fallback;
        auto it = body.find(key);
        return it != body.end() && it->is_string() ? it->get<std::string>() : fallback;
    }

    void notify(const Json& body) {
        Json ev = Json::object();
        ev["body"] = member_or(body, "body", "");
        ev["title"] = member_or(body, "title", "Quorvala");
        try {
            srv_->state->app()->emit("hook:notify", ev);
        } catch (const std::exception&) {
        }
        respond({200, {}});
    }

    void rename(const Json& body) {
        std::string cwd = member_or(body, "cwd", "");
        std::string name = member_or(body, "name", "");
        if (cwd.empty() || name.empty()) return respond({400, {}});
        Json ev = Json::object();
        ev["cwd"] = std::move(cwd);
        ev["name"] = std::move(name);
        try {
            srv_->state->app()->emit("hook:rename", ev);
        } catch (const std::exception&) {
        }
        respond({200, {}});
    }

    void open_stream() {
        std::string id = new_session_id();
        auto stream = std::make_shared<SseStream>(srv_, exec_, id);
        auto queue = std::make_shared<SseQueue>([weak = std::weak_ptr<SseStream>(stream)] {
            if (auto s = weak.lock()) s->wake();
        });
        stream->set_queue(queue);
        if (!srv_->state->open_session(id, queue, srv_->opts.max_sessions)) {
            spdlog::warn("SSE session limit reached ({}), rejecting new connection", srv_->opts.max_sessions);
            return respond({503, {}});
        }
        stop_waiting();
        deadline_timer_.cancel();
        stream->begin(std::move(socket_), head_.version);
    }

    void respond(Answer a, bool close_after = false, bool drain = false) {
        const unsigned version = head_.known ? head_.version : 11;
        const bool keep = !close_after && !foreign_ && head_.known && head_.keep_alive;
        // The head as Beast would write it, then the body as it is.
        out_.clear();
        constexpr std::string_view kJsonHead = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: ";
        if (a.status == 200 && version == 11 && keep && a.content_type == kJson) {
            out_ += kJsonHead;  // nearly every answer
        } else {
            out_ += version == 10 ? "HTTP/1.0 " : "HTTP/1.1 ";
            out_ += std::to_string(a.status);
            out_ += ' ';
            const auto reason = http::obsolete_reason(static_cast<http::status>(a.status));
            out_.append(reason.data(), reason.size());
            out_ += "\r\n";
            if (a.content_type) {
                out_ += "Content-Type: ";
                out_ += a.content_type;
                out_ += "\r\n";
            }
            if (version >= 11 && !keep) out_ += "Connection: close\r\n";
            if (version < 11 && keep) out_ += "Connection: keep-alive\r\n";
            out_ += "Content-Length: ";
        }
        char length[24];
        const auto digits = std::to_chars(length, length + sizeof length,
                                          a.body.size() + (a.text ? a.text->size() : 0) + a.tail.size());
        out_.append(length, digits.ptr);
        out_ += "\r\n\r\n";
        out_ += a.body;
        // The whole answer goes out from one buffer in one call: copying the
        // shared text costs less than the kernel's taking of a gathered
        // write, and the answer leaves in one segment.
        if (a.text) out_ += *a.text;
        out_.append(a.tail.data(), a.tail.size());
        wait_on_client();
        auto then = [self = shared_from_this(), keep, drain](error_code ec, size_t) {
            if (ec) return self->close();
            if (keep) return self->read_request();
            if (drain) return self->drain();
            self->close();
        };
        // Most answers fit the socket's buffer: written at once, the next
        // request is waited for straight away, without a round through the
        // event loop. What does not fit is written as the client takes it.
        error_code ec;
        const size_t sent = socket_.write_some(asio::buffer(out_), ec);
        if (ec && ec != asio::error::would_block) return then(ec, 0);
        if (sent == out_.size()) {
            // A pipelined request already buffered is read on a fresh stack:
            // answering it here would nest one call deeper per request.
            if (keep && buffer_.size() > 0)
                return asio::post(exec_, [self = shared_from_this()] { self->read_request(); });
            return then({}, sent);
        }
        asio::async_write(socket_, asio::buffer(out_) + sent, std::move(then));
    }

    // Half-closes and swallows what the client still sends, for a while, so
    // that an unread body does not turn the answer into a reset.
    void drain() {
        error_code ignored;
        socket_.shutdown(tcp::socket::shutdown_send, ignored);
        drain_timer_.emplace(exec_);
        drain_timer_->expires_after(kDrainTime);
        drain_timer_->async_wait([self = shared_from_this()](error_code ec) {
            if (!ec) self->close();
        });
        drain_more();
    }

    void drain_more() {
        socket_.async_read_some(asio::buffer(scratch_), [self = shared_from_this()](error_code ec, size_t n) {
            self->drained_ += n;
            if (ec || self->drained_ > kMaxDrainBytes) return self->close();
            self->drain_more();
        });
    }

    void close() {
        error_code ignored;
        closed_ = true;
        deadline_timer_.cancel();
        if (drain_timer_) drain_timer_->cancel();
        socket_.shutdown(tcp::socket::shutdown_both, ignored);
        socket_.close(ignored);
    }

    Server::Impl* srv_;
    Executor exec_;
    Socket socket_;
    beast::flat_buffer buffer_;
    // The request being read: its head (views into the buffer or into the
    // general parser's request) and body, valid until the answer is written.
    struct Head {
        http::verb method = http::verb::unknown;
        std::string_view target;
        unsigned version = 11;
        bool keep_alive = false;
        std::optional<std::string_view> host, origin, content_type, fetch_site;
        bool known = false;  // the head is in
    };
    std::optional<http::request_parser<http::string_body>> parser_;  // for requests that are not plain
    Head head_;
    std::string_view body_;
    std::optional<Answer> early_;
    std::optional<Route> route_;
    bool header_seen_ = false;
    bool body_waited_ = false;
    std::string_view query_;
    std::map<std::string, std::string> query_map_;
    std::string out_;  // the answer being written, whole
    std::optional<Timer> drain_timer_;
    Timer deadline_timer_;
    std::chrono::steady_clock::time_point deadline_ = std::chrono::steady_clock::time_point::max();
    std::array<char, 16 * 1024> scratch_{};
    size_t drained_ = 0;
    size_t held_ = 0;  // the room this request's body holds of the shared room
    size_t want_ = 0;  // a plain request's bytes, head and body, while its body comes
    bool timer_armed_ = false;
    bool closed_ = false;
    bool foreign_ = false;
};

}  // namespace

void Server::Impl::accept_next() {
    acceptor->async_wait(tcp::acceptor::wait_read, [this](error_code ec) {
        if (stopped || ec == asio::error::operation_aborted) return;
        if (ec) {
            spdlog::error("Zudar MCP server error: {}", ec.message());
            return;
        }
        accept_ready();
    });
}

void Server::Impl::accept_ready() {
    for (;;) {
        // accept4 gives the connection close-on-exec from the start, so no bee
        // started in between can inherit it.
        int fd = ::accept4(acceptor->native_handle(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) {
            const int err = errno;
            if (err == EINTR || err == ECONNABORTED) continue;
            if (err == EAGAIN || err == EWOULDBLOCK) break;
            if (err == EMFILE || err == ENFILE || err == ENOBUFS || err == ENOMEM) {
                // Out of descriptors or memory: wait a moment instead of spinning.
                spdlog::warn("Zudar MCP server: accept failed: {}", YollError::os_error_text(err));
                retry->expires_after(std::chrono::milliseconds(100));
                retry->async_wait([this](error_code ec) {
                    if (!ec && !stopped) accept_next();
                });
                return;
            }
            spdlog::error("Zudar MCP server error: {}", YollError::os_error_text(err));
            return;
        }
        Socket socket(next_context().get_executor());
        error_code ec;
        socket.assign(tcp::v4(), fd, ec);
        if (ec) {
            ::close(fd);
            continue;
        }
        socket.set_option(tcp::no_delay(true), ec);
        socket.non_blocking(true, ec);  // writes that would wait say so (see respond)
        std::make_shared<Connection>(this, std::move(socket))->start();
    }
    accept_next();
}

Server::Server(std::shared_ptr<App> app, std::shared_ptr<ProcessManager> processes, ServerOptions options)
    : impl_(std::make_shared<Impl>(std::move(app), std::move(processes), options)) {}

Server::~Server() { impl_->stop(); }

Result<uint16_t, std::string> Server::bind(uint16_t port) { return impl_->bind(port); }

void Server::serve() {
    if (impl_->stopped) return;
    asio::post(*impl_->contexts.front(), [impl = impl_.get()] { impl->accept_next(); });
}

void Server::stop() { impl_->stop(); }

uint16_t Server::port() const { return impl_->port.load(); }

size_t Server::session_count() const {
    return impl_->state->session_count();
}

const std::shared_ptr<AppState>& Server::state() const { return impl_->state; }

void start(std::shared_ptr<App> app, std::shared_ptr<ProcessManager> processes, std::shared_ptr<McpPortState> port_state,
           uint16_t port) {
    // The server task: binds, publishes the port, registers, then serves on
    // the runtime's workers for the rest of the run.
    const bool started = thread::start_detached("mcp-server", [app = std::move(app), processes = std::move(processes),
                                                               port_state, port] {
        auto server = std::make_unique<Server>(app, processes);
        McpStartReport report{port, false, {}};
        auto bound = server->bind(port);
        if (!bound && port != 0 && bound.error() == YollError::os_error_text(EADDRINUSE)) {
            spdlog::warn("Port {} of the Zudar MCP server is in use by another program; taking a free port", port);
            report.requested_in_use = true;
            bound = server->bind(0);
            if (bound) {
                (void)app->notify("Port " + std::to_string(port) + " is in use by another program",
                                  "The Zudar MCP server listens on port " + std::to_string(bound.value()) +
                                      " for this run, and the agents' registrations name it.");
            }
        }
        if (!bound) {
            spdlog::error("Failed to bind Zudar MCP server on 127.0.0.1:{}: {}", port, bound.error());
            report.failure = bound.error();
            port_state->set_start_report(std::move(report));
            return;
        }
        port_state->set_start_report(std::move(report));
        port_state->store(bound.value());
        spdlog::info("Zudar MCP server listening on 127.0.0.1:{}", bound.value());
        agents::auto_register_mcp(bound.value());
        agents::refresh_registrations(bound.value());
        server->serve();
        (void)server.release();  // serves until the application exits
    });
    // No thread: the application runs without its MCP server, as when the
    // port cannot be bound.
    if (!started) {
        spdlog::error("Failed to start the Zudar MCP server: no thread");
        port_state->set_start_report({port, false, "no thread to run it"});
    }
}

}  // namespace quorvala::mcp_server
