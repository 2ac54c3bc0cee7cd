// MCP server figures: round-trip latency of tools/call list_bees over POST /mcp
// on one keep-alive connection (p50, p99 over 10,000 calls), requests per
// second over 8 concurrent keep-alive connections, both with 20 bees running,
// and the threads that 50 open SSE streams cost.
#include "mcp/http_client.hpp"
#include "mcp/mcp_server.hpp"
#include "support/null_app.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>
#include <vector>

namespace {

using namespace quorvala;
using Clock = std::chrono::steady_clock;

constexpr const char* kListBees =
    R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"list_bees","arguments":{}}})";

size_t thread_count() {
    size_t n = 0;
    for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator("/proc/self/task")) ++n;
    return n;
}

constexpr const char* kPing = R"({"jsonrpc":"2.0","id":1,"method":"ping"})";

bool call(test::HttpClient& c, const char* body = kListBees) {
    test::HttpAnswer a = c.post_json("/mcp", body);
    return a.status == 200;
}

// Round trips of `body` on one keep-alive connection: sorted microseconds.
std::vector<double> round_trips(uint16_t port, const char* body, int calls, int& failures) {
    test::HttpClient c(port);
    for (int i = 0; i < 500; ++i) call(c, body);  // warm-up
    std::vector<double> us;
    us.reserve(calls);
    for (int i = 0; i < calls; ++i) {
        auto t0 = Clock::now();
        failures += !call(c, body);
        us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    }
    std::sort(us.begin(), us.end());
    return us;
}

void print_latency(const char* what, const std::vector<double>& us, int failures) {
    double sum = 0;
    for (double u : us) sum += u;
    std::printf("%s, 1 keep-alive connection, %zu calls: p50 %.1f us, p99 %.1f us, max %.1f us, mean %.1f us, "
                "failures %d\n",
                what, us.size(), us[us.size() / 2], us[us.size() * 99 / 100], us.back(), sum / us.size(), failures);
}

}  // namespace

int main() {
    spdlog::set_level(spdlog::level::warn);
    constexpr int kBees = 20, kCalls = 10000, kConnections = 8, kCallsPerConnection = 5000, kStreams = 50;

    auto app = std::make_shared<test::NullApp>();
    auto pm = std::make_shared<ProcessManager>();
    for (int i = 0; i < kBees; ++i) {
        BeeConfig cfg;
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
    server.serve();
    const uint16_t port = bound.value();
    std::printf("MCP server on 127.0.0.1:%u, %d bees running, %u cores\n", port, kBees,
                std::thread::hardware_concurrency());

    // Latency on one keep-alive connection; ping shows what the transport
    // alone costs.
    {
        int failures = 0;
        auto us = round_trips(port, kListBees, kCalls, failures);
        print_latency("tools/call list_bees", us, failures);
        failures = 0;
        us = round_trips(port, kPing, kCalls, failures);
        print_latency("ping", us, failures);
    }

    // Throughput over 8 concurrent keep-alive connections.
    {
        std::atomic<int> failures{0};
        std::vector<std::thread> threads;
        auto t0 = Clock::now();
        for (int t = 0; t < kConnections; ++t)
            threads.emplace_back([&] {
                test::HttpClient c(port);
                for (int i = 0; i < kCallsPerConnection; ++i)
                    if (!call(c)) ++failures;
            });
        for (auto& t : threads) t.join();
        const double secs = std::chrono::duration<double>(Clock::now() - t0).count();
        const int total = kConnections * kCallsPerConnection;
        std::printf("tools/call list_bees, %d concurrent connections, %d calls: %.0f requests/s (%.2f s), failures %d\n",
                    kConnections, total, total / secs, secs, failures.load());
    }

    // Threads before and after opening 50 event streams.
    {
        const size_t before = thread_count();
        std::vector<std::unique_ptr<test::HttpClient>> streams;
        for (int i = 0; i < kStreams; ++i) {
            streams.push_back(std::make_unique<test::HttpClient>(port));
            streams.back()->send("GET", "/sse", "", "");
            streams.back()->read_until("event: endpoint");
        }
        const size_t after = thread_count();
        std::printf("%d open SSE streams: %zu sessions, process threads %zu before, %zu after (%+ld)\n", kStreams,
                    server.session_count(), before, after, static_cast<long>(after) - static_cast<long>(before));
    }

    server.stop();
    pm->kill_all_and_wait();
    return 0;
}
