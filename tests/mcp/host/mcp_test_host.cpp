// A stand-alone MCP server for client tests: the real server and bee registry
// with a shell stand-in that prints every event and notification as one JSON
// line on standard output. Prints "PORT <n>" once listening; runs until its
// standard input closes, then kills its bees.
//
//   mcp_test_host [port]
#include "mcp/mcp_server.hpp"
#include "support/null_app.hpp"

#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <mutex>

namespace {

using namespace quorvala;

class PrintingApp : public test::NullApp {
public:
    void emit_text(const std::string& event, std::string payload_json) override {
        Json line = Json::object();
        line["event"] = event;
        line["payload"] = json::parse(payload_json).value_or(Json(payload_json));
        print(json::dump(line));
    }
    void exit(int code) override { std::exit(code); }
    bool confirm_dialog(DialogLevel, const std::string&, const std::string&) override { return true; }
    Result<void, std::string> notify(const std::string& title, const std::string& body) override {
        Json line = Json::object();
        line["notification"] = Json{{"body", body}, {"title", title}};
        print(json::dump(line));
        return {};
    }

    static void print(const std::string& line) {
        static std::mutex m;
        std::lock_guard g(m);
        std::fwrite(line.data(), 1, line.size(), stdout);
        std::fputc('\n', stdout);
        std::fflush(stdout);
    }
};

}  // namespace

int main(int argc, char** argv) {
    // Standard output carries the event lines; the log goes to standard error.
    spdlog::set_default_logger(spdlog::stderr_logger_mt("mcp_test_host"));
    spdlog::set_level(spdlog::level::warn);
    const uint16_t want = argc > 1 ? static_cast<uint16_t>(std::atoi(argv[1])) : 0;
    auto app = std::make_shared<PrintingApp>();
    auto processes = std::make_shared<ProcessManager>();
    mcp_server::Server server(app, processes);
    auto bound = server.bind(want);
    if (!bound) {
        std::fprintf(stderr, "cannot listen: %s\n", bound.error().c_str());
        return 1;
    }
    server.serve();
    PrintingApp::print("PORT " + std::to_string(bound.value()));
    std::string line;
    while (std::getline(std::cin, line)) {
    }
    server.stop();
    processes->kill_all_and_wait();
    return 0;
}
