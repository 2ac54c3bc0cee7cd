// libFuzzer target: a request body through the JSON body reader and the
// JSON-RPC dispatcher, the way POST /mcp takes it, and through the quick
// reader, whose answers must be the general ones. Tool calls that would start
// processes (spawn_bee, restart_bee) are skipped; every other tool runs
// against an empty registry.
#include "mcp/mcp_server.hpp"
#include "support/null_app.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

namespace {

using namespace quorvala;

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
    // Lives for the whole run: never destroyed, so no bee outlives its registry.
    static auto* s = new mcp_server::AppState(std::make_shared<ProcessManager>(), std::make_shared<test::NullApp>());
    return *s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view body(reinterpret_cast<const char*>(data), size);
    // What the quick reader answers (it starts nothing), the general way
    // answers alike.
    auto quick = mcp_server::quick_reply(state(), body);
    auto value = mcp_server::read_json_body(std::string_view("application/json"), body);
    if (!value) {
        if (quick) __builtin_trap();
        return 0;
    }
    if (starts_processes(value.value())) {
        if (quick) __builtin_trap();
        return 0;
    }
    // A reply is one JSON object, in the form the general writer gives it.
    auto reply = mcp_server::dispatch_jsonrpc(state(), value.value());
    if (quick && (!reply || quick->joined() != *reply)) __builtin_trap();
    if (!reply) return 0;
    auto parsed = json::parse(*reply);
    if (!parsed || !parsed->is_object() || json::dump(*parsed) != *reply) __builtin_trap();
    return 0;
}
