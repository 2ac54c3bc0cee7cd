#include "mcp/commands.hpp"

#include "mcp/agent_registration.hpp"

namespace quorvala {

namespace {

Reply done(const Result<void>& r) {
    if (!r) return r.error();
    return reply_null();
}

using SetFn = Result<void> (*)(bool, uint16_t, uint16_t);
using StatusFn = Json (*)(uint16_t);

// `server_port` is the port the MCP server holds now; 0 before it has bound.
void add_registration(Dispatcher& d, const std::shared_ptr<McpPortState>& server_port, const char* set_name, SetFn set,
                      const char* status_name, StatusFn status) {
    d.add(set_name, [set, server_port](const Invocation&, const Args& a) -> Reply {
        bool enabled = a.boolean("enabled");
        uint16_t port = a.u16("port");
        return done(set(enabled, port, server_port->load()));
    });
    d.add(status_name,
          [status, server_port](const Invocation&, const Args&) -> Reply { return reply(status(server_port->load())); });
}

}  // namespace

void register_agent_commands(Dispatcher& d, std::shared_ptr<McpPortState> server_port) {
    add_registration(d, server_port, "set_queen_mcp", agents::set_queen_mcp, "get_queen_mcp_status",
                     agents::get_queen_mcp_status);
    add_registration(d, server_port, "set_codex_mcp", agents::set_codex_mcp, "get_codex_mcp_status",
                     agents::get_codex_mcp_status);
    add_registration(d, server_port, "set_gemini_mcp", agents::set_gemini_mcp, "get_gemini_mcp_status",
                     agents::get_gemini_mcp_status);
    // The server's port now (0 while it does not run), the one the settings
    // asked for, whether another program held that one, and why the server
    // does not run ("" while it runs or is still starting).
    d.add("get_mcp_server_status", [server_port](const Invocation&, const Args&) -> Reply {
        const McpStartReport report = server_port->start_report();
        return reply(Json{{"port", server_port->load()},
                          {"requestedPort", report.requested},
                          {"requestedPortInUse", report.requested_in_use},
                          {"failure", report.failure}});
    });
    d.add("set_claude_hook", [](const Invocation&, const Args& a) -> Reply {
        return done(agents::set_claude_hook(a.boolean("enabled")));
    });
    d.add("get_gemini_telemetry_enabled",
          [](const Invocation&, const Args&) -> Reply { return reply(Json(agents::get_gemini_telemetry_enabled())); });
    d.add("set_gemini_telemetry_enabled", [](const Invocation&, const Args& a) -> Reply {
        return done(agents::set_gemini_telemetry_enabled(a.boolean("enabled")));
    });
}

}  // namespace quorvala
