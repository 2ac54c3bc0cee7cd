// The MCP server over real loopback sockets: routes, refusals, the body
// reader, hooks, SSE sessions and their limit, stalled clients, clients of
// another user, and the start task.
#include "http_client.hpp"
#include "core/utf8.hpp"
#include "mcp/mcp_server.hpp"
#include "support/fake_app.hpp"
#include "support/scoped_logger.hpp"
#include "support/self_memory.hpp"
#include "support/temp_home.hpp"
#include "support/wait.hpp"

#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>

#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace quorvala::mcp_server {
namespace {

using namespace std::chrono_literals;
using test::HttpAnswer;
using test::HttpClient;

constexpr const char* kPing = R"({"jsonrpc":"2.0","id":1,"method":"ping"})";

class HttpTest : public ::testing::Test {
protected:
    void SetUp() override { start_server(); }
    void start_server(ServerOptions opts = {}) {
        if (opts.keep_alive == ServerOptions{}.keep_alive) opts.keep_alive = 300ms;
        server = std::make_unique<Server>(app, pm, opts);
        auto bound = server->bind(0);
        ASSERT_TRUE(bound) << bound.error();
        port = bound.value();
        server->serve();
    }
    void TearDown() override {
        server.reset();
        pm->kill_all();
    }
    bool wait_sessions(size_t n) {
        for (int i = 0; i < 500; ++i) {
            if (server->session_count() == n) return true;
            std::this_thread::sleep_for(10ms);
        }
        return false;
    }
    // Opens a stream and returns its session id.
    std::string open_stream(HttpClient& c) {
        c.send("GET", "/sse", "", "");
        HttpAnswer head = c.read_head();
        EXPECT_EQ(head.status, 200);
        std::string ev = c.read_until("\n\n");
        const std::string marker = "event: endpoint\ndata: /message?sessionId=";
        size_t p = ev.find(marker);
        if (p == std::string::npos) {
            ADD_FAILURE() << "no endpoint event: " << ev;
            return "";
        }
        return ev.substr(p + marker.size(), 36);
    }

    std::shared_ptr<test::FakeApp> app = std::make_shared<test::FakeApp>();
    std::shared_ptr<ProcessManager> pm = std::make_shared<ProcessManager>();
    std::unique_ptr<Server> server;
    uint16_t port = 0;
};

TEST_F(HttpTest, RoutesStatusesAndTexts) {
    struct Case {
        const char* method;
        const char* target;
        const char* content_type;
        std::string body;
        int status;
        std::string answer;  // exact body, or a prefix ending in "..."
    };
    const std::string bad_json = "Failed to parse the request body as JSON: ...";
    const std::string no_json = "Expected request with `Content-Type: application/json`";
    const Case cases[] = {
        {"GET", "/", "", "", 404, ""},
        {"GET", "/mcp/", "", "", 404, ""},
        {"GET", "/mcp", "", "", 405, ""},
        {"DELETE", "/mcp", "", "", 405, ""},
        {"POST", "/sse", "application/json", "{}", 405, ""},
        {"GET", "/notify", "", "", 405, ""},
        {"POST", "/mcp", "", kPing, 415, no_json},
        {"POST", "/mcp", "text/plain", kPing, 415, no_json},
        {"POST", "/mcp", "application/json-seq", kPing, 415, no_json},
        {"POST", "/mcp", "application/x y+json", kPing, 415, no_json},
        {"POST", "/mcp", "application/+json", kPing, 415, no_json},
        {"POST", "/mcp", "application /json", kPing, 415, no_json},
        {"POST", "/notify", "text/json", "{}", 415, no_json},
        {"POST", "/mcp", "application/json", "{nope", 400, bad_json},
        {"POST", "/mcp", "application/json", "", 400, bad_json},
        {"POST", "/mcp", "application/json", "{} {}", 400, bad_json},
        {"POST", "/mcp", "application/json", std::string(200, '[') + std::string(200, ']'), 400, bad_json},
        {"POST", "/mcp", "application/json",
         "{\"jsonrpc\":\"2.0\",\"id\":1,\n\"method\":\"ping\",\"x\":" + std::string(127, '[') +
             std::string(127, ']') + "}",
         400, "Failed to parse the request body as JSON: recursion limit exceeded at line 2 column 147"},
        {"POST", "/mcp", "application/json", "{\"a\":\"\xFF\"}", 400, bad_json},
        // One JSON value and nothing after it but blanks: the parser would
        // take a NUL for the end of the text.
        {"POST", "/mcp", "application/json", std::string(kPing) + std::string("\0garbage", 8), 400,
         "Failed to parse the request body as JSON: [json.exception.parse_error.101] parse error at line 1, column 41: "
         "syntax error while parsing value - invalid literal; last read: '\"ping\"}<U+0000>'; expected end of input"},
        {"POST", "/mcp", "application/json", std::string("[1]\0]]]]", 8), 400, bad_json},
        {"POST", "/notify", "application/json", std::string("{}\0", 3), 400, bad_json},
        {"POST", "/mcp", "application/json", std::string("{\"id\":1,\"method\":\"pi\0ng\"}", 26), 400, bad_json},
        {"POST", "/mcp", "application/json", std::string(kPing) + " x", 400, bad_json},
        {"POST", "/mcp", "application/json", std::string(kPing) + " \r\n\t ", 200, R"({"id":1,"jsonrpc":"2.0","result":{}})"},
        {"POST", "/mcp", "application/json", "{\"id\":1,\"method\":\"pi\xffng\"}", 400, bad_json},
        {"POST", "/mcp", "application/json; charset=utf-8", kPing, 200, R"({"id":1,"jsonrpc":"2.0","result":{}})"},
        {"POST", "/mcp", "Application/Vnd.Thing+JSON", kPing, 200, R"({"id":1,"jsonrpc":"2.0","result":{}})"},
        {"POST", "/mcp", "application/json", R"({"jsonrpc":"2.0","method":"notifications/initialized"})", 202, "{}"},
        {"POST", "/mcp", "application/json", R"([{"method":"ping","id":1}])", 202, "{}"},
        {"POST", "/mcp", "application/json", "17", 202, "{}"},
        {"POST", "/mcp", "application/json", R"({"method":"nope","id":"x"})", 200,
         R"({"error":{"code":-32601,"message":"Method not found: nope"},"id":"x","jsonrpc":"2.0"})"},
        {"POST", "/message", "application/json", kPing, 400, ""},
        {"POST", "/message?session=1", "application/json", kPing, 400, ""},
        {"POST", "/message?sessionid=1", "application/json", kPing, 400, ""},
        {"POST", "/message?sessionId=x", "application/json", "nope", 400, bad_json},
        {"POST", "/message", "application/json", "nope", 400, bad_json},
        {"POST", "/message?sessionId=unknown", "application/json", kPing, 202, ""},
        {"POST", "/message?sessionId=unknown", "", kPing, 415, no_json},
    };
    // One keep-alive connection for every case; the answers decided from the
    // head alone end it, and a new one is made.
    auto c = std::make_unique<HttpClient>(port);
    for (const auto& k : cases) {
        SCOPED_TRACE(std::string(k.method) + " " + k.target + " [" + k.content_type + "] " + k.body.substr(0, 60));
        HttpAnswer a = c->request(k.method, k.target, k.body, k.content_type);
        EXPECT_EQ(a.status, k.status);
        EXPECT_TRUE(utf8::valid(a.body)) << a.body;
        if (k.status == 404 || k.status == 405 || k.status == 415) {
            EXPECT_EQ(a.header("connection"), "close");
            EXPECT_TRUE(c->closed_by_peer());
            c = std::make_unique<HttpClient>(port);
        } else {
            EXPECT_EQ(a.header("connection"), "");
        }
        if (k.answer.size() > 3 && k.answer.compare(k.answer.size() - 3, 3, "...") == 0) {
            const std::string prefix = k.answer.substr(0, k.answer.size() - 3);
            EXPECT_EQ(a.body.substr(0, prefix.size()), prefix);
            EXPECT_GT(a.body.size(), prefix.size());
        } else {
            EXPECT_EQ(a.body, k.answer);
        }
        if (k.status == 200 || (k.status == 202 && !k.answer.empty())) {
            EXPECT_EQ(a.header("content-type"), "application/json");
        }
        if (k.status == 415 || (k.status == 400 && !k.answer.empty())) {
            EXPECT_EQ(a.header("content-type").rfind("text/plain", 0), 0u);
        }
        EXPECT_TRUE(a.header("access-control-allow-origin").empty());
    }
    EXPECT_TRUE(app->events().empty());
}

TEST_F(HttpTest, ForeignHostOrOriginIsRefused) {
    struct Case {
        std::string host;
        std::string origin;     // empty: no Origin header
        std::string fetch_site; // empty: no Sec-Fetch-Site header
        int status;
    };
    const std::string p = std::to_string(port);
    const std::string here = "127.0.0.1:" + p;
    const Case cases[] = {
        {here, "", "", 200},
        {"localhost:" + p, "", "", 200},
        {"LOCALHOST:" + p, "", "", 200},
        {"evil.example:" + p, "", "", 403},
        {"127.0.0.1", "", "", 403},
        {"127.0.0.1:" + std::to_string(port + 1), "", "", 403},
        {"", "", "", 403},
        {here, "http://localhost:5173", "", 200},
        {here, "HTTP://LocalHost:5173", "", 200},
        {here, "http://127.0.0.1", "", 200},
        {here, "https://[::1]:8443", "", 200},
        {here, "https://evil.example", "", 403},
        {here, "http://localhost.evil.example", "", 403},
        {here, "http://127.0.0.1.evil.example", "", 403},
        {here, "null", "", 403},
        {here, "file://", "", 403},
        // A browser's no-cors request carries no Origin, but says where it
        // comes from.
        {here, "", "cross-site", 403},
        {here, "", "Same-Site", 403},
        {here, "", "same-origin", 200},
        {here, "", "none", 200},
        {here, "http://localhost:5173", "cross-site", 200},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.host + " / " + k.origin + " / " + k.fetch_site);
        HttpClient c(port);
        std::string req = "POST /mcp HTTP/1.1\r\n";
        if (!k.host.empty()) req += "Host: " + k.host + "\r\n";
        if (!k.origin.empty()) req += "Origin: " + k.origin + "\r\n";
        if (!k.fetch_site.empty()) req += "Sec-Fetch-Site: " + k.fetch_site + "\r\n";
        req += "Content-Type: application/json\r\nContent-Length: " + std::to_string(std::strlen(kPing)) + "\r\n\r\n" + kPing;
        c.send_raw(req);
        HttpAnswer a = c.read_answer();
        EXPECT_EQ(a.status, k.status);
        if (k.status == 403) {
            EXPECT_EQ(a.body, "");
            EXPECT_EQ(a.header("connection"), "close");
            EXPECT_TRUE(c.closed_by_peer());
        }
    }
    // A refused stream takes no session: a foreign Origin, or a page's
    // no-cors request.
    for (const std::string field : {"Origin: http://evil.example", "Sec-Fetch-Site: cross-site"}) {
        HttpClient c(port);
        c.send_raw("GET /sse HTTP/1.1\r\nHost: 127.0.0.1:" + p + "\r\n" + field + "\r\nSec-Fetch-Mode: no-cors\r\n\r\n");
        EXPECT_EQ(c.read_answer().status, 403) << field;
    }
    EXPECT_EQ(server->session_count(), 0u);
}

// Announces a 2 MiB body, sends none of it, and expects the answer the head
// decides, with the connection ended: the body is never waited for.
TEST_F(HttpTest, RefusalsFromTheHeadAreAnsweredWithoutTheBody) {
    // Waiting for the body would outlast the client's patience.
    server.reset();
    ServerOptions opts;
    opts.request_timeout = 60s;
    start_server(opts);
    struct Case {
        const char* request_line;
        std::string fields;
        int status;
    };
    const std::string host = "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
    const std::string json = "Content-Type: application/json\r\n";
    const Case cases[] = {
        {"POST /mcp", "Host: evil.example:" + std::to_string(port) + "\r\n" + json, 403},
        {"POST /mcp", host + "Origin: https://evil.example\r\n" + json, 403},
        {"POST /notify", host + "Sec-Fetch-Site: cross-site\r\n" + json, 403},
        {"POST /nope", host + json, 404},
        {"POST /sse", host + json, 405},
        {"POST /mcp", host + "Content-Type: text/plain\r\n", 415},
        {"POST /message?sessionId=x", host, 415},
    };
    // The plain head, and heads the general parser reads: one that waits for
    // 100 Continue (which a refusal never sends), one that asks to stay.
    const std::string framings[] = {"", "Expect: 100-continue\r\n", "Connection: keep-alive\r\n"};
    for (const auto& k : cases) {
        for (const auto& framing : framings) {
            SCOPED_TRACE(std::string(k.request_line) + " [" + framing + "]");
            HttpClient c(port);
            c.send_raw(std::string(k.request_line) + " HTTP/1.1\r\n" + k.fields + framing +
                       "Content-Length: " + std::to_string(kMaxBodyBytes) + "\r\n\r\n");
            try {
                HttpAnswer a = c.read_answer();
                EXPECT_EQ(a.status, k.status);
                EXPECT_EQ(a.header("connection"), "close");
                EXPECT_TRUE(c.closed_by_peer());
                EXPECT_EQ(c.buffered(), "");
            } catch (const std::exception& e) {
                ADD_FAILURE() << "no answer: " << e.what();
            }
        }
        // A chunked body that has not begun.
        SCOPED_TRACE(std::string(k.request_line) + " [chunked]");
        HttpClient c(port);
        c.send_raw(std::string(k.request_line) + " HTTP/1.1\r\n" + k.fields + "Transfer-Encoding: chunked\r\n\r\n");
        try {
            HttpAnswer a = c.read_answer();
            EXPECT_EQ(a.status, k.status);
            EXPECT_TRUE(c.closed_by_peer());
        } catch (const std::exception& e) {
            ADD_FAILURE() << "no answer: " << e.what();
        }
    }
    EXPECT_TRUE(app->events().empty());
}

// 300 clients at once, each refused from its head while it sends all but the
// last byte of a 2 MiB body: the server holds none of those bodies.
TEST_F(HttpTest, RefusedBodiesAreNeverHeld) {
    constexpr int kClients = 300;
    const std::string body(kMaxBodyBytes - 1, 'x');
    const std::string head = "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                             "\r\nContent-Type: text/plain\r\nContent-Length: " + std::to_string(kMaxBodyBytes) +
                             "\r\n\r\n";
    {
        HttpClient warm(port);  // the server's threads and buffers are up
        ASSERT_EQ(warm.post_json("/mcp", kPing).status, 200);
    }
    const long before = test::rss_kib();
    ASSERT_GT(before, 0);
    std::vector<std::unique_ptr<HttpClient>> clients;
    for (int i = 0; i < kClients; ++i) {
        clients.push_back(std::make_unique<HttpClient>(port));
        clients.back()->send_raw(head + body);
    }
    // Until every client has its answer, or the server has taken the memory
    // of the bodies it should not hold.
    auto answered = [&] {
        for (auto& c : clients) {
            if (c->buffered().find("\r\n\r\n") != std::string::npos) continue;
            c->closed_by_peer(1ms);  // takes what has come
            if (c->buffered().find("\r\n\r\n") == std::string::npos) return false;
        }
        return true;
    };
    constexpr long kLimitKib = 50 * 1024;
    test::wait_until([&] { return test::rss_kib() - before >= kLimitKib || answered(); }, 20s);
    const long grown = test::rss_kib() - before;
    EXPECT_LT(grown, kLimitKib) << "RSS grew by " << grown / 1024 << " MiB";
    for (auto& c : clients) {
        try {
            HttpAnswer a = c->read_answer(2s);
            EXPECT_EQ(a.status, 415);
        } catch (const std::exception& e) {
            ADD_FAILURE() << "no answer: " << e.what();
            break;
        }
    }
}

// The bodies being read at once have a total; past it a request gets 503
// and its connection ends, and what a finished body held is given back.
TEST_F(HttpTest, BodiesInProgressShareABound) {
    server.reset();
    ServerOptions opts;
    opts.max_pending_body_bytes = 3 * 1024 * 1024;
    // One thread: a request answered on a later connection comes after
    // whatever an earlier connection had sent.
    opts.worker_threads = 1;
    start_server(opts);
    auto settle = [&] {
        HttpClient c(port);
        EXPECT_EQ(c.post_json("/mcp", kPing).status, 200);
    };
    auto head = [&](size_t length, const std::string& framing = "") {
        return "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
               "\r\nContent-Type: application/json\r\n" + framing + "Content-Length: " + std::to_string(length) +
               "\r\n\r\n";
    };
    const std::string pad = R"({"method":"ping","id":1,"pad":")";
    const std::string body = pad + std::string(kMaxBodyBytes - pad.size() - 2, 'x') + "\"}";
    for (const std::string framing : {"", "Connection: keep-alive\r\n"}) {
        SCOPED_TRACE(framing);
        HttpClient first(port);
        first.send_raw(head(body.size(), framing) + body.substr(0, 1000));
        settle();  // its head is in and its room taken
        {
            HttpClient second(port);
            second.send_raw(head(body.size(), framing));
            HttpAnswer a = second.read_answer();
            EXPECT_EQ(a.status, 503);
            EXPECT_TRUE(second.closed_by_peer());
        }
        settle();  // a small one, whole at once, still goes
        first.send_raw(body.substr(1000));
        HttpAnswer a = first.read_answer();
        EXPECT_EQ(a.status, 200);
        EXPECT_EQ(a.body, R"({"id":1,"jsonrpc":"2.0","result":{}})");
        // Answered, its room is free again: the next large body fits.
        HttpClient third(port);
        EXPECT_EQ(third.post_json("/mcp", body).status, 200);
    }
}

TEST_F(HttpTest, BodyLimitIsTwoMebibytes) {
    // A JSON string that makes the body exactly 2 MiB.
    auto body_of = [](size_t total) {
        const std::string head = R"({"method":"ping","id":1,"pad":")", tail = "\"}";
        return head + std::string(total - head.size() - tail.size(), 'x') + tail;
    };
    {
        HttpClient c(port);
        HttpAnswer a = c.post_json("/mcp", body_of(kMaxBodyBytes));
        EXPECT_EQ(a.status, 200);
        EXPECT_EQ(a.body, R"({"id":1,"jsonrpc":"2.0","result":{}})");
        EXPECT_EQ(c.post_json("/mcp", kPing).status, 200);  // still alive
    }
    {
        HttpClient c(port);
        HttpAnswer a = c.post_json("/mcp", body_of(kMaxBodyBytes + 1));
        EXPECT_EQ(a.status, 413);
        EXPECT_EQ(a.body, "Failed to buffer the request body: length limit exceeded");
        EXPECT_TRUE(c.closed_by_peer());
    }
    {
        // Without a length up front: chunked, one byte too many.
        HttpClient c(port);
        const std::string body = body_of(kMaxBodyBytes + 1);
        std::ostringstream req;
        req << "POST /notify HTTP/1.1\r\nHost: " << c.host()
            << "\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n";
        for (size_t off = 0; off < body.size(); off += 65536) {
            const size_t n = std::min<size_t>(65536, body.size() - off);
            req << std::hex << n << "\r\n" << body.substr(off, n) << "\r\n";
        }
        req << "0\r\n\r\n";
        c.send_raw(req.str());
        HttpAnswer a = c.read_answer();
        EXPECT_EQ(a.status, 413);
        EXPECT_EQ(a.body, "Failed to buffer the request body: length limit exceeded");
    }
    {
        // A client that waits for 100 Continue gets it, then its answer.
        HttpClient c(port);
        c.send_raw("POST /mcp HTTP/1.1\r\nHost: " + c.host() +
                   "\r\nContent-Type: application/json\r\nExpect: 100-continue\r\nContent-Length: " +
                   std::to_string(std::strlen(kPing)) + "\r\n\r\n");
        c.read_until("HTTP/1.1 100 Continue\r\n\r\n");
        c.send_raw(kPing);
        EXPECT_EQ(c.read_answer().status, 200);
    }
    EXPECT_TRUE(app->events().empty());
}

TEST_F(HttpTest, MalformedRequestsGetAnAnswerAndTheServerGoesOn) {
    {
        HttpClient c(port);
        c.send_raw("THIS IS NOT HTTP\r\n\r\n");
        EXPECT_EQ(c.read_answer().status, 400);
    }
    {
        HttpClient c(port);
        c.send_raw("GET /sse HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\nX-Big: " +
                   std::string(100 * 1024, 'a') + "\r\n\r\n");
        EXPECT_EQ(c.read_answer().status, 431);
    }
    {
        HttpClient c(port);
        c.send_raw("POST /mcp HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                   "\r\nContent-Type: application/json\r\nContent-Length: 100\r\n\r\n{\"method\"");
        c.close();  // gone mid-body
    }
    // A transfer coding other than exactly "chunked": 400, and the body is
    // never read as the next request on the connection.
    const std::string smuggled = "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                                 "\r\nContent-Type: application/json\r\nContent-Length: " +
                                 std::to_string(std::strlen(kPing)) + "\r\n\r\n" + kPing;
    for (const char* coding : {"identity", "gzip", "chunked, identity", "chunked, gzip", "identity, chunked",
                               "chunked, chunked", "chunked\r\nTransfer-Encoding: chunked"}) {
        SCOPED_TRACE(coding);
        HttpClient c(port);
        c.send_raw("POST /notify HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                   "\r\nContent-Type: application/json\r\nTransfer-Encoding: " + coding + "\r\n\r\n" + smuggled);
        HttpAnswer a = c.read_answer();
        EXPECT_EQ(a.status, 400);
        EXPECT_EQ(a.header("connection"), "close");
        EXPECT_TRUE(c.closed_by_peer());
        EXPECT_EQ(c.buffered(), "");  // no second answer
    }
    EXPECT_TRUE(app->events().empty());
    HttpClient c(port);
    EXPECT_EQ(c.post_json("/mcp", kPing).status, 200);
}

TEST_F(HttpTest, HookRoutesEmitEvents) {
    struct Case {
        const char* route;
        const char* body;
        int status;
        const char* event;  // nullptr: nothing emitted
        const char* payload;
    };
    const Case cases[] = {
        {"/notify", R"({"title":"Done","body":"All green"})", 200, "hook:notify", R"({"body":"All green","title":"Done"})"},
        {"/notify", "{}", 200, "hook:notify", R"({"body":"","title":"Quorvala"})"},
        {"/notify", R"({"title":5,"body":null})", 200, "hook:notify", R"({"body":"","title":"Quorvala"})"},
        {"/notify", R"(["title","x"])", 200, "hook:notify", R"({"body":"","title":"Quorvala"})"},
        {"/notify", R"({"title":""})", 200, "hook:notify", R"({"body":"","title":""})"},
        {"/rename", R"({"cwd":"/p","name":"Fix login","x":1})", 200, "hook:rename", R"({"cwd":"/p","name":"Fix login"})"},
        {"/rename", R"({"cwd":"/p","name":"  "})", 200, "hook:rename", R"({"cwd":"/p","name":"  "})"},
        {"/rename", R"({"cwd":"/p","name":""})", 400, nullptr, nullptr},
        {"/rename", R"({"cwd":"/p"})", 400, nullptr, nullptr},
        {"/rename", R"({"cwd":"/p","name":5})", 400, nullptr, nullptr},
        {"/rename", R"({"cwd":"","name":"n"})", 400, nullptr, nullptr},
        {"/rename", R"("x")", 400, nullptr, nullptr},
    };
    HttpClient c(port);
    for (const auto& k : cases) {
        SCOPED_TRACE(std::string(k.route) + " " + k.body);
        const size_t before = app->events().size();
        HttpAnswer a = c.post_json(k.route, k.body);
        EXPECT_EQ(a.status, k.status);
        EXPECT_EQ(a.body, "");
        auto events = app->events();
        if (!k.event) {
            EXPECT_EQ(events.size(), before);
            continue;
        }
        ASSERT_EQ(events.size(), before + 1);
        EXPECT_EQ(events.back().name, k.event);
        EXPECT_EQ(events.back().payload, k.payload);
    }
}

TEST_F(HttpTest, SseSessionCarriesRepliesAndKeepAlives) {
    HttpClient stream(port);
    stream.send("GET", "/sse", "", "");
    HttpAnswer head = stream.read_head();
    EXPECT_EQ(head.status, 200);
    EXPECT_EQ(head.header("content-type"), "text/event-stream");
    EXPECT_EQ(head.header("cache-control"), "no-cache");
    const std::string first = stream.read_until("\n\n");
    const std::string marker = "event: endpoint\ndata: /message?sessionId=";
    ASSERT_NE(first.find(marker), std::string::npos) << first;
    const std::string sid = first.substr(first.find(marker) + marker.size(), 36);
    EXPECT_EQ(first.substr(first.find(marker) + marker.size() + 36), "\n\n");
    for (size_t i = 0; i < sid.size(); ++i) {
        if (i == 8 || i == 13 || i == 18 || i == 23) EXPECT_EQ(sid[i], '-');
        else EXPECT_TRUE(std::isxdigit(static_cast<unsigned char>(sid[i])) && !std::isupper(sid[i])) << sid;
    }
    EXPECT_EQ(sid[14], '4');
    EXPECT_EQ(server->session_count(), 1u);

    HttpClient poster(port);
    HttpAnswer a = poster.post_json("/message?sessionId=" + sid,
                                    R"({"jsonrpc":"2.0","id":"t1","method":"tools/call","params":{"name":"list_bees"}})");
    EXPECT_EQ(a.status, 202);
    EXPECT_EQ(a.body, "");
    std::string ev = stream.read_until("\n\n");
    EXPECT_NE(ev.find("event: message\ndata: {\"id\":\"t1\",\"jsonrpc\":\"2.0\",\"result\":{\"content\":[{\"text\":\"[]\","
                      "\"type\":\"text\"}]}}\n\n"),
              std::string::npos)
        << ev;

    // Notifications produce no event; the next reply comes in order.
    EXPECT_EQ(poster.post_json("/message?x=1&sessionId=" + sid, R"({"method":"notifications/initialized"})").status, 202);
    EXPECT_EQ(poster.post_json("/message?sessionId=" + sid, R"({"method":"ping","id":2})").status, 202);
    ev = stream.read_until("\n\n");
    EXPECT_NE(ev.find("event: message\ndata: {\"id\":2,\"jsonrpc\":\"2.0\",\"result\":{}}\n\n"), std::string::npos) << ev;

    // Quiet: a ":" comment line comes after the keep-alive interval.
    ev = stream.read_until("\n\n", 5s);
    EXPECT_NE(ev.find(":\n\n"), std::string::npos) << ev;
    EXPECT_EQ(ev.find("event:"), std::string::npos) << ev;
}

TEST_F(HttpTest, ClosedStreamLeavesAndLateRepliesAreDropped) {
    auto stream = std::make_unique<HttpClient>(port);
    const std::string sid = open_stream(*stream);
    ASSERT_EQ(server->session_count(), 1u);
    stream.reset();  // the client goes away mid-stream
    ASSERT_TRUE(wait_sessions(0));

    // The tool still runs; the reply has nowhere to go.
    HttpClient poster(port);
    HttpAnswer a = poster.post_json(
        "/message?sessionId=" + sid,
        R"({"id":1,"method":"tools/call","params":{"name":"notify","arguments":{"title":"t","body":"b"}}})");
    EXPECT_EQ(a.status, 202);
    EXPECT_EQ(app->notifications().size(), 1u);
    EXPECT_EQ(poster.post_json("/mcp", kPing).status, 200);
}

TEST_F(HttpTest, FiftyStreamsAtMost) {
    std::vector<std::unique_ptr<HttpClient>> streams;
    for (size_t i = 0; i < kMaxSessions; ++i) {
        streams.push_back(std::make_unique<HttpClient>(port));
        open_stream(*streams.back());
    }
    EXPECT_EQ(server->session_count(), kMaxSessions);
    {
        HttpClient extra(port);
        extra.send("GET", "/sse", "", "");
        HttpAnswer a = extra.read_answer();
        EXPECT_EQ(a.status, 503);
        EXPECT_EQ(a.body, "");
    }
    streams.front().reset();
    ASSERT_TRUE(wait_sessions(kMaxSessions - 1));
    HttpClient again(port);
    EXPECT_EQ(open_stream(again).size(), 36u);
    EXPECT_EQ(server->session_count(), kMaxSessions);
}

TEST_F(HttpTest, ConcurrentConnectsNeverPassTheLimit) {
    constexpr int kClients = 70;
    std::vector<std::unique_ptr<HttpClient>> clients;
    for (int i = 0; i < kClients; ++i) clients.push_back(std::make_unique<HttpClient>(port));
    std::vector<int> statuses(kClients);
    std::vector<std::thread> threads;
    for (int i = 0; i < kClients; ++i)
        threads.emplace_back([&, i] {
            clients[i]->send("GET", "/sse", "", "");
            statuses[i] = clients[i]->read_head().status;
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(std::count(statuses.begin(), statuses.end(), 200), static_cast<long>(kMaxSessions));
    EXPECT_EQ(std::count(statuses.begin(), statuses.end(), 503), static_cast<long>(kClients - kMaxSessions));
    EXPECT_EQ(server->session_count(), kMaxSessions);
}

// An App whose desktop notification blocks until the test lets it go.
class BlockingNotifyApp : public test::FakeApp {
public:
    Result<void, std::string> notify(const std::string& title, const std::string& body) override {
        std::unique_lock l(m_);
        entered_ = true;
        cv_.notify_all();
        cv_.wait(l, [&] { return released_; });
        l.unlock();
        return test::FakeApp::notify(title, body);
    }
    void wait_entered() {
        std::unique_lock l(m_);
        cv_.wait(l, [&] { return entered_; });
    }
    void release() {
        std::lock_guard g(m_);
        released_ = true;
        cv_.notify_all();
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    bool entered_ = false, released_ = false;
};

TEST_F(HttpTest, BlockedToolStallsNothingElse) {
    auto blocking = std::make_shared<BlockingNotifyApp>();
    app = blocking;
    server.reset();
    ServerOptions opts;
    opts.worker_threads = 1;  // even with a single worker
    start_server(opts);

    HttpClient stream(port);
    const std::string sid = open_stream(stream);
    HttpClient slow(port);
    slow.send("POST", "/mcp", R"({"id":9,"method":"tools/call","params":{"name":"notify","arguments":{"title":"t","body":"b"}}})");
    blocking->wait_entered();

    // While the tool is blocked: other connections are answered and the
    // stream gets its messages.
    HttpClient other(port);
    EXPECT_EQ(other.post_json("/mcp", kPing).status, 200);
    EXPECT_EQ(other.post_json("/message?sessionId=" + sid, kPing).status, 202);
    EXPECT_NE(stream.read_until("\n\n").find("event: message"), std::string::npos);

    blocking->release();
    HttpAnswer a = slow.read_answer();
    EXPECT_EQ(a.status, 200);
    EXPECT_NE(a.body.find("\"id\":9"), std::string::npos);
}

TEST_F(HttpTest, PipelinedRequestsAreAnsweredInOrder) {
    // Requests sent back to back without waiting, answered one by one in
    // their order: small answers and larger ones (a list of bees whose long
    // name makes it several kilobytes), more than the socket holds while the
    // client is still sending.
    BeeConfig cfg;
    cfg.command = "sleep 30";
    ASSERT_TRUE(pm->spawn_bee_headless("long", std::string(5000, 'n'), cfg, app));
    const std::string list = *dispatch_jsonrpc(
        *server->state(), *json::parse(R"({"id":0,"method":"tools/call","params":{"name":"list_bees"}})"));
    constexpr int kRequests = 3000;
    const char* methods[] = {R"("method":"ping")", R"("method":"tools/list")",
                             R"("method":"tools/call","params":{"name":"list_bees"})"};
    std::string all;
    for (int i = 0; i < kRequests; ++i) {
        const std::string body = R"({"jsonrpc":"2.0","id":)" + std::to_string(i) + "," + methods[i % 3] + "}";
        all += "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
               "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
               body;
    }
    HttpClient c(port);
    std::thread sender([&] { c.send_raw(all); });
    auto read_all = [&] {
        for (int i = 0; i < kRequests; ++i) {
            HttpAnswer a = c.read_answer(5s);
            ASSERT_EQ(a.status, 200) << "answer " << i;
            auto reply = json::parse(a.body);
            ASSERT_TRUE(reply) << a.body.substr(0, 200);
            ASSERT_EQ((*reply)["id"], i);
            if (i % 3 == 0) {
                ASSERT_EQ((*reply)["result"], Json::object()) << "answer " << i;
            } else if (i % 3 == 1) {
                ASSERT_TRUE((*reply)["result"].contains("tools")) << "answer " << i;
            } else {
                ASSERT_EQ(a.body, R"({"id":)" + std::to_string(i) + list.substr(7)) << "answer " << i;
            }
        }
    };
    try {
        read_all();
    } catch (const std::exception& e) {
        ADD_FAILURE() << "the answers stopped: " << e.what();
    }
    if (HasFailure()) c.shutdown();
    sender.join();
    if (HasFailure()) return;
    // The connection is still good for one more.
    EXPECT_EQ(c.post_json("/mcp", kPing).status, 200);
}

TEST_F(HttpTest, ConnectionStaysOrEndsAsTheRequestAsks) {
    // HTTP/1.1 stays unless the client says close; HTTP/1.0 ends unless it
    // says keep-alive. Requests whose head or body come in pieces, and
    // pieces holding more than one request, are answered alike.
    struct Case {
        const char* version;
        const char* connection;  // empty: no Connection field
        bool stays;
        const char* status_line;
        const char* connection_answer;
    };
    const Case cases[] = {
        {"HTTP/1.1", "", true, "HTTP/1.1 200 OK", ""},
        {"HTTP/1.1", "keep-alive", true, "HTTP/1.1 200 OK", ""},
        {"HTTP/1.1", "close", false, "HTTP/1.1 200 OK", "close"},
        {"HTTP/1.0", "", false, "HTTP/1.0 200 OK", ""},
        {"HTTP/1.0", "keep-alive", true, "HTTP/1.0 200 OK", "keep-alive"},
        {"HTTP/1.0", "close", false, "HTTP/1.0 200 OK", ""},
    };
    const std::string body = kPing;
    for (const auto& k : cases) {
        const std::string head = std::string("POST /mcp ") + k.version + "\r\nHost: 127.0.0.1:" + std::to_string(port) +
                                 "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
                                 "\r\n" + (*k.connection ? std::string("Connection: ") + k.connection + "\r\n" : "") +
                                 "\r\n";
        const std::string request = head + body;
        // Whole; the head and the body apart; the head in two pieces.
        const std::vector<std::string> splits[] = {
            {request},
            {head, body},
            {head.substr(0, 20), head.substr(20) + body},
        };
        for (const auto& pieces : splits) {
            SCOPED_TRACE(std::string(k.version) + " [" + k.connection + "] in " + std::to_string(pieces.size()));
            HttpClient c(port);
            for (const auto& piece : pieces) {
                c.send_raw(piece);
                std::this_thread::sleep_for(20ms);
            }
            const std::string status_line = c.read_until("\r\n");
            EXPECT_EQ(status_line, std::string(k.status_line) + "\r\n");
            c.buffered().insert(0, "HTTP/1.1 200 OK\r\n");
            HttpAnswer a = c.read_answer();
            EXPECT_EQ(a.body, R"({"id":1,"jsonrpc":"2.0","result":{}})");
            EXPECT_EQ(a.header("connection"), k.connection_answer);
            if (!k.stays) {
                EXPECT_TRUE(c.closed_by_peer());
                continue;
            }
            // Two more in one piece, answered in order on the same connection.
            c.send_raw(request + head + R"({"jsonrpc":"2.0","id":2,"method":"ping"})");
            c.read_until("\r\n");
            c.buffered().insert(0, "HTTP/1.1 200 OK\r\n");
            EXPECT_EQ(c.read_answer().body, R"({"id":1,"jsonrpc":"2.0","result":{}})");
            c.read_until("\r\n");
            c.buffered().insert(0, "HTTP/1.1 200 OK\r\n");
            EXPECT_EQ(c.read_answer().body, R"({"id":2,"jsonrpc":"2.0","result":{}})");
        }
    }
}

// The descriptors this process has open; nullopt when none is left to count
// them with.
std::optional<size_t> open_descriptors() {
    std::error_code ec;
    size_t n = 0;
    for (std::filesystem::directory_iterator it("/proc/self/fd", ec), end; !ec && it != end; it.increment(ec)) ++n;
    if (ec) return std::nullopt;
    return n;
}

sockaddr_in loopback(uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

// A child process that opens connections to the server, sends each the start
// of a request (half a header, or a header and half its body) and never the
// rest, and waits for the server to end every one of them.
class StallingClient {
public:
    StallingClient() { EXPECT_EQ(::pipe2(report_, O_CLOEXEC), 0); }
    ~StallingClient() {
        ::close(report_[0]);
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);  // our own child, by its pid
            ::waitpid(pid_, nullptr, 0);
        }
    }

    // Forks the child, which opens `count` connections with the descriptor
    // limit `limit`; true once it has.
    bool start(uint16_t port, int count, rlimit limit) {
        const std::string host = "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
        const std::string parts[2] = {
            "POST /mcp HTTP/1.1\r\n" + host + "Content-Ty",
            "POST /mcp HTTP/1.1\r\n" + host + "Content-Type: application/json\r\nContent-Length: 100\r\n\r\n{\"id\"",
        };
        const sockaddr_in addr = loopback(port);
        std::vector<pollfd> conns(static_cast<size_t>(count));
        pid_ = ::fork();
        if (pid_ == 0) {
            // Only system calls from here on.
            ::close(report_[0]);
            ::setrlimit(RLIMIT_NOFILE, &limit);
            for (int i = 0; i < count; ++i) {
                const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
                if (fd < 0 || ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) ::_exit(1);
                ::send(fd, parts[i % 2].data(), parts[i % 2].size(), MSG_NOSIGNAL);
                conns[static_cast<size_t>(i)] = pollfd{fd, POLLIN, 0};
            }
            (void)!::write(report_[1], "R", 1);
            for (int open = count; open > 0;) {
                if (::poll(conns.data(), conns.size(), -1) < 0) continue;
                for (auto& c : conns) {
                    if (c.fd < 0 || !c.revents) continue;
                    char buf[256];
                    if (::recv(c.fd, buf, sizeof buf, 0) > 0) continue;
                    ::close(c.fd);
                    c.fd = -1;
                    --open;
                }
            }
            (void)!::write(report_[1], "D", 1);
            ::pause();
            ::_exit(0);
        }
        ::close(report_[1]);
        return pid_ > 0 && next_report(10s) == 'R';
    }

    // True once the server has ended every connection.
    bool all_ended(std::chrono::milliseconds within) { return next_report(within) == 'D'; }

private:
    char next_report(std::chrono::milliseconds within) {
        pollfd p{report_[0], POLLIN, 0};
        char c = 0;
        if (::poll(&p, 1, static_cast<int>(within.count())) != 1 || ::read(report_[0], &c, 1) != 1) return 0;
        return c;
    }

    int report_[2] = {-1, -1};
    pid_t pid_ = -1;
};

TEST_F(HttpTest, StalledRequestsTimeOutAndGiveTheirDescriptorsBack) {
    EXPECT_EQ(ServerOptions{}.request_timeout, 30s);
    server.reset();
    ServerOptions opts;
    opts.request_timeout = 1s;
    start_server(opts);
    {
        HttpClient warm(port);
        ASSERT_EQ(warm.post_json("/mcp", kPing).status, 200);
    }
    StallingClient stalls;
    size_t baseline = 0;
    test::wait_until([&] {  // the warm-up connection's end has been closed
        const size_t before = open_descriptors().value_or(0);
        std::this_thread::sleep_for(50ms);
        baseline = open_descriptors().value_or(0);
        return before == baseline;
    });

    // The server may take 40 more descriptors; the child stalls three times
    // as many connections, so the server runs out and the rest wait in the
    // listen queue.
    rlimit old{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &old), 0);
    rlimit tight = old;
    tight.rlim_cur = baseline + 40;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
    struct Restore {
        rlimit limit;
        ~Restore() { ::setrlimit(RLIMIT_NOFILE, &limit); }
    } restore{old};
    ASSERT_TRUE(stalls.start(port, 120, old));
    --baseline;  // of the report pipe, only the child keeps its writing end
    EXPECT_TRUE(test::wait_until(
        [&] {
            const auto n = open_descriptors();
            return !n || *n + 2 >= baseline + 40;
        },
        5s))
        << "the server never ran out of descriptors";

    // Every stalled request times out, the queued ones too; the descriptors
    // come back and a normal request is answered.
    EXPECT_TRUE(stalls.all_ended(30s)) << "stalled connections are still open";
    EXPECT_TRUE(test::wait_until([&] { return open_descriptors() == baseline; }, 5s))
        << "descriptors open: " << open_descriptors().value_or(0) << ", before: " << baseline;
    try {
        HttpClient c(port);
        EXPECT_EQ(c.post_json("/mcp", kPing).status, 200);
    } catch (const std::exception& e) {
        ADD_FAILURE() << "no answer: " << e.what();
    }
    EXPECT_TRUE(test::wait_until([&] { return open_descriptors() == baseline; }, 5s));
}

// A user id that names nobody on this machine.
uid_t unused_uid() {
    uid_t u = 54321;
    while (::getpwuid(u)) ++u;
    return u;
}

// Sends `request` from a child process that runs as `uid` (without groups),
// on a socket of its own; the status it was answered, 0 when none, -1 when
// the child could not become that user.
int status_as_user(uid_t uid, uint16_t port, const std::string& request) {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return 0;
    const sockaddr_in addr = loopback(port);
    const pid_t pid = ::fork();
    if (pid == 0) {
        // Only system calls from here on; the socket is made after the switch,
        // so it belongs to that user.
        ::close(out[0]);
        if (::syscall(SYS_setgroups, 0, nullptr) != 0 || ::syscall(SYS_setresgid, uid, uid, uid) != 0 ||
            ::syscall(SYS_setresuid, uid, uid, uid) != 0) {
            (void)!::write(out[1], "E", 1);
            ::_exit(1);
        }
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        timeval limit{10, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) ::_exit(1);
        ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
        char head[12];
        size_t got = 0;
        while (got < sizeof head) {
            const ssize_t n = ::recv(fd, head + got, sizeof head - got, 0);
            if (n <= 0) break;
            got += static_cast<size_t>(n);
        }
        (void)!::write(out[1], head, got);
        ::_exit(0);
    }
    ::close(out[1]);
    std::string head;
    char buf[64];
    for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) head.append(buf, static_cast<size_t>(n));
    ::close(out[0]);
    ::waitpid(pid, nullptr, 0);
    if (head == "E") return -1;
    return head.size() == 12 && head.rfind("HTTP/1.", 0) == 0 ? std::stoi(head.substr(9, 3)) : 0;
}

TEST_F(HttpTest, OnlyTheUserWhoRunsTheServerMayUseIt) {
    if (::geteuid() != 0) GTEST_SKIP() << "connecting as another user needs root";
    const std::string head = "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
    auto post = [&](const std::string& target, const std::string& body) {
        return "POST " + target + " HTTP/1.1\r\n" + head + "Content-Type: application/json\r\nContent-Length: " +
               std::to_string(body.size()) + "\r\n\r\n" + body;
    };
    const std::string spawn =
        R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"spawn_bee","arguments":{"name":"x","command":"sleep 30"}}})";
    const std::string requests[] = {
        post("/mcp", spawn),
        post("/mcp", kPing),
        post("/message?sessionId=x", spawn),
        post("/notify", R"({"title":"t","body":"b"})"),
        "GET /sse HTTP/1.1\r\n" + head + "\r\n",
        // A body announced and never sent: the refusal does not wait for it.
        "POST /mcp HTTP/1.1\r\n" + head + "Content-Type: application/json\r\nContent-Length: 2097152\r\n\r\n",
    };
    // What the server logs meanwhile.
    std::ostringstream log;
    test::KeepDefaultLogger keep;
    spdlog::set_default_logger(
        std::make_shared<spdlog::logger>("test", std::make_shared<spdlog::sinks::ostream_sink_mt>(log)));
    const uid_t stranger = unused_uid();
    for (const auto& r : requests) {
        SCOPED_TRACE(r.substr(0, r.find('\r')));
        const int status = status_as_user(stranger, port, r);
        if (status == -1) GTEST_SKIP() << "cannot switch to uid " << stranger;
        EXPECT_EQ(status, 403);
    }
    // One line for the user's first refusal; the others are counted for a
    // line a minute later.
    const std::string lines = log.str();
    const std::string line = "refused a connection of another user (uid " + std::to_string(stranger) + ")";
    EXPECT_NE(lines.find(line), std::string::npos) << lines;
    EXPECT_EQ(lines.find(line), lines.rfind(line)) << lines;
    EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), 1) << lines;
    // Nothing ran, nothing was announced, no stream was opened.
    EXPECT_TRUE(pm->list_bees().empty());
    EXPECT_TRUE(app->events().empty());
    EXPECT_EQ(server->session_count(), 0u);
    // The same way in, as this process's own user, is served.
    EXPECT_EQ(status_as_user(::geteuid(), port, post("/mcp", kPing)), 200);
}

TEST(McpStart, BindsPublishesRegistersAndServes) {
    test::TempHome home;
    auto app = std::make_shared<test::FakeApp>();
    auto pm = std::make_shared<ProcessManager>();
    auto port_state = std::make_shared<McpPortState>();
    start(app, pm, port_state, 0);
    for (int i = 0; i < 500 && port_state->load() == 0; ++i) std::this_thread::sleep_for(10ms);
    const uint16_t port = port_state->load();
    ASSERT_NE(port, 0);

    HttpClient c(port);  // registration is done before serving starts
    EXPECT_EQ(c.post_json("/mcp", kPing).status, 200);
    std::ifstream f(home.path() / ".claude.json");
    std::stringstream text;
    text << f.rdbuf();
    auto doc = json::parse(text.str());
    ASSERT_TRUE(doc) << text.str();
    EXPECT_EQ((*doc)["mcpServers"]["quorvala"]["url"], "http://localhost:" + std::to_string(port) + "/sse");

    // The same port again, held by the first server: the second takes a free
    // port, registers that one and reports the held one.
    test::TempHome home2;
    auto second = std::make_shared<McpPortState>();
    start(app, pm, second, port);
    for (int i = 0; i < 500 && second->load() == 0; ++i) std::this_thread::sleep_for(10ms);
    const uint16_t other = second->load();
    ASSERT_NE(other, 0);
    EXPECT_NE(other, port);
    const McpStartReport report = second->start_report();
    EXPECT_EQ(report.requested, port);
    EXPECT_TRUE(report.requested_in_use);
    EXPECT_EQ(report.failure, "");
    HttpClient c2(other);
    EXPECT_EQ(c2.post_json("/mcp", kPing).status, 200);
    std::ifstream f2(home2.path() / ".claude.json");
    std::stringstream text2;
    text2 << f2.rdbuf();
    EXPECT_NE(text2.str().find("http://localhost:" + std::to_string(other) + "/sse"), std::string::npos) << text2.str();
}

}  // namespace
}  // namespace quorvala::mcp_server
