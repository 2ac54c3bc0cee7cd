// The page's commands for the agent integration: the MCP server's registration
// with Claude Code, Codex and Gemini CLI, the Claude Code hook and Gemini CLI
// telemetry.
#include "core/dispatcher.hpp"
#include "mcp/agent_registration.hpp"

namespace quorvala {

namespace {

// The port the MCP server holds now; 0 before it has bound.
uint16_t server_port(const Invocation& inv) {
    return inv.state && inv.state->port ? inv.state->port->load() : 0;
}

Reply done(const Result<void>& r) {
    if (!r) return r.error();
    return reply_null();
}

using SetFn = Result<void> (*)(bool, uint16_t, uint16_t);
using StatusFn = Json (*)(uint16_t);

void add_registration(Dispatcher& d, const char* set_name, SetFn set, const char* status_name, StatusFn status) {
    d.add(set_name, [set](const Invocation& inv, const Args& a) -> Reply {
        bool enabled = a.boolean("enabled");
        uint16_t port = a.u16("port");
        return done(set(enabled, port, server_port(inv)));
    });
    d.add(status_name, [status](const Invocation& inv, const Args&) -> Reply { return reply(status(server_port(inv))); });
}

}  // namespace

void register_agent_commands(Dispatcher& d) {
    add_registration(d, "set_queen_mcp", commands::set_queen_mcp, "get_queen_mcp_status", commands::get_queen_mcp_status);
    add_registration(d, "set_codex_mcp", commands::set_codex_mcp, "get_codex_mcp_status", commands::get_codex_mcp_status);
    add_registration(d, "set_gemini_mcp", commands::set_gemini_mcp, "get_gemini_mcp_status",
                     commands::get_gemini_mcp_status);
    d.add("set_claude_hook", [](const Invocation&, const Args& a) -> Reply {
        return done(commands::set_claude_hook(a.boolean("enabled")));
    });
    d.add("get_gemini_telemetry_enabled",
          [](const Invocation&, const Args&) -> Reply { return reply(Json(commands::get_gemini_telemetry_enabled())); });
    d.add("set_gemini_telemetry_enabled", [](const Invocation&, const Args& a) -> Reply {
        return done(commands::set_gemini_telemetry_enabled(a.boolean("enabled")));
    });
}

}  // namespace quorvala
