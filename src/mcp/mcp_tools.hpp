// The eight MCP tools through which the queen agent drives bees: their table
// (names, descriptions, input schemas) and their execution.
#pragma once

#include "bees/process_manager.hpp"
#include "core/app.hpp"
#include "core/error.hpp"
#include "core/json.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvala::mcp_tools {

// A tool's failure: a plain message that becomes the JSON-RPC error text.
struct ToolError {
    std::string message;
};

using ToolResult = Result<Json, ToolError>;

// The tool table answered to tools/list: eight tool objects in fixed order.
Json tool_definitions();

// Runs one tools/call. `name` is matched byte for byte.
ToolResult execute_tool(const std::string& name, const Json& arguments, const std::shared_ptr<ProcessManager>& processes,
                        const std::shared_ptr<App>& app);

// The same, answering the result as it stands in a tools/call reply: the
// value pretty-printed (json::dump_pretty) and escaped as the contents of the
// reply's "text" string (without the quotes). The tools that only read the
// registry write that text directly, without building the value.
using ToolText = Result<std::string, ToolError>;
ToolText execute_tool_text(const std::string& name, const Json& arguments,
                           const std::shared_ptr<ProcessManager>& processes, const std::shared_ptr<App>& app);
// list_bees's text as execute_tool_text answers it, shared rather than
// copied: the text of an unchanged registry is written once and kept.
std::shared_ptr<const std::string> list_bees_text(const std::shared_ptr<ProcessManager>& processes);

// The spawn_bee tool.
ToolResult tool_spawn_bee(const Json& arguments, ProcessManager& processes, const std::shared_ptr<App>& app);

// ---- pieces of the tools, exposed for their tests ----

// Letters and numbers of any script and "-" are kept, every other character
// becomes one "_".
std::string slug(std::string_view name);

// "queen/<slug>-<ms>", where <ms> starts at `now_ms` and is bumped while the
// id names a bee in the registry or one being spawned right now. The id stays
// reserved until release_bee_id() is called with it.
std::string reserve_bee_id(std::string_view name, uint64_t now_ms, const ProcessManager& processes);
void release_bee_id(const std::string& id);

// The command of an agent bee from the agentTools of ~/.quorvala/settings.json.
Result<std::string, ToolError> resolve_agent_command(const std::string& name);

// `last_n_bytes`: a whole number written without sign, fraction or exponent
// that fits 64 bits; anything else means "no count".
std::optional<uint64_t> read_count(const Json& v);

// write_input's translation: \n, \r and line feeds become CR, \t becomes TAB.
std::string translate_input(std::string text);

// Lower-cases every character (Unicode simple case mapping).
std::string lower(std::string_view utf8);

}  // namespace quorvala::mcp_tools
