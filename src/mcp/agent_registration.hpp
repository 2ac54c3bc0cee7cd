// Registration of the MCP server with the agent CLIs, the Claude Code hook and
// the Gemini CLI telemetry switch.
//
// Every file here belongs to another program. Each rewrite holds the file's
// path lock across read, change and write, and lands through an atomic
// replace that keeps the permission bits and follows symbolic links; a file
// that cannot be read or parsed, or that a command refuses, stays byte-identical.
#pragma once

#include "core/error.hpp"
#include "core/json.hpp"

#include <cstdint>
#include <string>
#include <string_view>

namespace quorvala::agents {

// Puts mcpServers.quorvala = {type: "sse", url: "http://localhost:{port}/sse"}
// into ~/.claude.json. A failure is logged and kept as a notice for the page.
void auto_register_mcp(uint16_t port);

// Brings our existing registrations in Codex's and Gemini CLI's files to the
// port the server has bound, in the form their switches write. A file without
// our entry, one already naming this port, and one that cannot be read or
// parsed are left byte-identical. Failures are only logged.
void refresh_registrations(uint16_t port);

// "<home>/.claude.json", "<home>/.gemini/settings.json", "<home>/.codex/config.toml",
// under types::home_dir().
std::string claude_config_path();
std::string gemini_config_path();
std::string codex_config_path();

// The registration entry both JSON CLIs get: {type: "sse", url: ".../sse"}.
Json mcp_entry(uint16_t port);

// Port 0 means the running server's port; anything below 1024 is refused with
// "Port {} out of valid range (1024-65535)".
Result<uint16_t> resolve_port(uint16_t port, uint16_t server_port);

// Claude Code (~/.claude.json) and Gemini CLI (~/.gemini/settings.json).
// `server_port` is the port the MCP server holds now (0 before it has bound).
Result<void> set_queen_mcp(bool enabled, uint16_t port, uint16_t server_port);
Result<void> set_gemini_mcp(bool enabled, uint16_t port, uint16_t server_port);
// {enabled, port}; never fails.
Json get_queen_mcp_status(uint16_t server_port);
Json get_gemini_mcp_status(uint16_t server_port);

// Codex (~/.codex/config.toml), handled as text.
std::string remove_toml_section(std::string_view text);
Result<void> set_codex_mcp(bool enabled, uint16_t port, uint16_t server_port);
Json get_codex_mcp_status(uint16_t server_port);

// The Claude Code Notification hook: the script ~/.quorvala/hooks/on-agent-stop.sh
// and its matcher group in ~/.claude/settings.json.
std::string hook_script_path();
const std::string& hook_script_text();
Result<void> set_claude_hook(bool enabled);
// The hook as "Hook notifications" on promises it: the script as this version
// writes it, and its matcher group in ~/.claude/settings.json.
bool claude_hook_installed();
// Installs the hook as set_claude_hook(true) does when claude_hook_installed()
// is false; touches nothing when it is true.
Result<void> ensure_claude_hook();

// Gemini CLI's local telemetry (~/.gemini/settings.json, member `telemetry`).
bool get_gemini_telemetry_enabled();
Result<void> set_gemini_telemetry_enabled(bool enabled);

}  // namespace quorvala::agents
