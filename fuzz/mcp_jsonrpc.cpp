// libFuzzer target: a request body through the JSON body reader and the
// JSON-RPC dispatcher, the way POST /mcp takes it. Tool calls that would start
// processes (spawn_bee, restart_bee) are skipped; every other tool runs
// against an empty registry.
#include "mcp/mcp_server.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

namespace {

using namespace quorvala;

class NullApp : public App {
public:
    void emit_text(const std::string&, std::string) override {}
    void run_on_main(std::function<void()> fn) override { fn(); }
    std::shared_ptr<OutputChannel> channel(uint64_t) override { return nullptr; }
    void exit(int) override {}
    bool close_window(const std::string&) override { return false; }
    bool confirm_dialog(DialogLevel, const std::string&, const std::string&) override { return false; }
    void notify(const std::string&, const std::string&) override {}
    Result<std::optional<std::string>, std::string> clipboard_text() override { return std::optional<std::string>(); }
    Result<std::optional<RgbaImage>, std::string> clipboard_image() override { return std::optional<RgbaImage>(); }
    Result<void, std::string> set_clipboard_image(const RgbaImage&) override { return {}; }
};

bool starts_processes(const Json& request) {
    if (!request.is_object()) return false;
    auto m = request.find("method");
    if (m == request.end() || *m != "tools/call") return false;
    auto p = request.find("params");
    if (p == request.end() || !p->is_object()) return false;
    auto n = p->find("name");
    return n != p->end() && (*n == "spawn_bee" || *n == "restart_bee");
}

mcp_server::AppState& state() {
    static mcp_server::AppState* s = [] {
        auto* st = new mcp_server::AppState;
        st->processes = std::make_shared<ProcessManager>();
        st->app = std::make_shared<NullApp>();
        return st;
    }();
    return *s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view body(reinterpret_cast<const char*>(data), size);
    auto value = mcp_server::read_json_body(std::string_view("application/json"), body);
    if (!value) return 0;
    if (starts_processes(value.value())) return 0;
    auto reply = mcp_server::dispatch_jsonrpc(state(), value.value());
    if (reply) (void)json::dump(*reply);
    return 0;
}
