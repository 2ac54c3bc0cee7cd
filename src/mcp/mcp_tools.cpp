/*
 * Describes the MCP tools to agents and carries them out on the process registry and the app. A
 * call arrives by name either at execute_tool, which answers with a Json value, or at
 * execute_tool_text, which writes the read-only tools' answers straight into text and hands the
 * others to execute_tool. Refusals such as a missing argument come back as a ToolError whose text
 * the caller can show. Spawning reserves an id, starts the process, works out a parent and then
 * emits events. Two things outlive a call: the set of reserved ids, guarded by a mutex, and each
 * thread's text of its last bee list.
 */
#include "mcp/mcp_tools.hpp"

#include "core/base64.hpp"
#include "core/fs.hpp"
#include "core/types.hpp"
#include "core/utf8.hpp"
#include "projects/config.hpp"

#include <spdlog/spdlog.h>

#include <locale.h>
#include <wctype.h>

#include <chrono>
#include <mutex>
#include <set>
#include <thread>

namespace quorvala::mcp_tools {

namespace {

// ---- tool table ----

Json prop(const char* type, const char* description) {
    Json p = Json::object();
    p["type"] = type;
    p["description"] = description;
    return p;
}

Json prop_enum(const char* type, const char* description, std::initializer_list<const char*> values) {
    Json p = prop(type, description);
    p["enum"] = Json::array();
    for (const char* v : values) p["enum"].push_back(v);
    return p;
}

// Wraps the properties in an object schema and leaves "required" out altogether when no argument
// is required, as for list_bees.
Json tool(const char* name, const char* description, Json properties, std::initializer_list<const char*> required) {
    Json schema = Json::object();
    schema["type"] = "object";
    schema["properties"] = std::move(properties);
    if (required.size()) {
        schema["required"] = Json::array();
        for (const char* r : required) schema["required"].push_back(r);
    }
    Json t = Json::object();
    t["name"] = name;
    t["description"] = description;
    t["inputSchema"] = std::move(schema);
    return t;
}

// ---- letters and case ----

// The C.UTF-8 character classes; null when the C library has no such locale,
// in which case only ASCII is classified and mapped.
locale_t utf8_locale() {
    // Set up once, on first use, and kept for the rest of the run; C++ makes this safe when
    // several threads arrive together. The second name is tried because systems differ in how they
    // spell the locale. The handle is passed to the _l functions, so the process's own locale is
    // neither read nor changed.
    static locale_t loc = [] {
        locale_t l = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
        if (!l) l = newlocale(LC_CTYPE_MASK, "C.utf8", static_cast<locale_t>(nullptr));
        return l;
    }();
    return loc;
}

// Decides which code points slug keeps. ASCII is settled by range checks without touching the
// locale; above it the C library's classes decide. So "é" counts as a letter when the locale was
// found and as none otherwise, and undecodable bytes never count.
bool is_letter_or_number(uint32_t cp) {
    if (cp == utf8::kInvalid) return false;
    if (cp < 0x80) return (cp >= '0' && cp <= '9') || (cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z');
    locale_t l = utf8_locale();
    if (!l) return false;
    return iswalnum_l(static_cast<wint_t>(cp), l) || iswdigit_l(static_cast<wint_t>(cp), l);
}

// ---- argument reading ----

const std::string* str_arg(const Json& args, const char* key) {
    // Null stands for three cases alike: arguments that are no object, a missing key, and a value
    // that is no string. Callers therefore treat a number given for bee_id as a missing one. An
    // empty string is present, not missing. The pointer leads into args, so it must not outlive
    // it.
    if (!args.is_object()) return nullptr;
    auto it = args.find(key);
    if (it == args.end() || !it->is_string()) return nullptr;
    return it->get_ptr<const std::string*>();
}

ToolError fail(std::string text) { return ToolError{std::move(text)}; }

Json success() {
    Json r = Json::object();
    r["success"] = true;
    return r;
}

Json pid_or_null(const std::optional<uint32_t>& pid) { return pid ? Json(*pid) : Json(nullptr); }

// One pass from left to right into a new string; text put in is not searched again, so a
// replacement containing `from` cannot loop. `from` must not be empty: find would hit at pos each
// time, pos would not move, and the loop would never end.
void replace_all(std::string& s, std::string_view from, std::string_view to) {
    std::string out;
    out.reserve(s.size());
    size_t pos = 0;
    while (true) {
        size_t hit = s.find(from, pos);
        if (hit == std::string::npos) break;
        out.append(s, pos, hit - pos);
        out.append(to);
        pos = hit + from.size();
    }
    out.append(s, pos, std::string::npos);
    s = std::move(out);
}

std::string trim_trailing_slashes(std::string s) {
    while (!s.empty() && s.back() == '/') s.pop_back();
    return s;
}

bool starts_with_queen(const std::string& id) { return id.rfind("queen/", 0) == 0; }

uint64_t now_millis() {
    auto d = std::chrono::system_clock::now().time_since_epoch();
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
    // A clock set before 1970 gives a negative count, which the unsigned cast would turn into a
    // huge number; it becomes 0 instead.
    return ms < 0 ? 0 : static_cast<uint64_t>(ms);
}

std::mutex& ids_mutex() {
    static std::mutex m;
    return m;
}
// Ids handed out by reserve_bee_id and not yet released. Hold ids_mutex for every read and change,
// since tool calls can run on several threads at once.
std::set<std::string>& ids_in_flight() {
    static std::set<std::string> s;
    return s;
}

// ---- tools ----

ToolResult tool_kill_bee(const Json& args, ProcessManager& pm, App& app) {
    const std::string* id = str_arg(args, "bee_id");
    if (!id) return fail("missing 'bee_id'");
    pm.kill_bee(*id);
    // The event goes out once kill_bee has returned and carries the id as the caller gave it.
    Json ev = Json::object();
    ev["beeId"] = *id;
    app.emit("queen:bee-killed", ev);
    return success();
}

ToolResult tool_restart_bee(const Json& args, ProcessManager& pm, const std::shared_ptr<App>& app) {
    const std::string* id = str_arg(args, "bee_id");
    if (!id) return fail("missing 'bee_id'");
    // Taken before the kill because the respawn needs the name, command, directory and group from
    // it. An unknown id ends the call here, with nothing killed.
    auto info = pm.get_bee_status(*id);
    if (!info) return fail(info.error().display());
    pm.kill_bee(*id);
    // Holds up the calling thread for at least 200 ms between the kill and the respawn under the
    // same id, so this tool must not run on a thread that serves connections.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    BeeConfig cfg;
    cfg.command = info.value().command;
    cfg.working_dir = info.value().working_dir;
    cfg.group = info.value().group;
    cfg.type = "command";
    auto spawned = pm.spawn_bee_headless(*id, info.value().name, cfg, app);
    if (!spawned) return fail(spawned.error().display());
    Json r = Json::object();
    r["beeId"] = spawned.value().id;
    r["pid"] = pid_or_null(spawned.value().pid);
    r["status"] = "running";
    return r;
}

// The three tools that only read the registry work out their answer here,
// then write it either as a Json value or straight into its pretty text.

Result<ProcessInfo, ToolError> bee_status(const Json& args, ProcessManager& pm) {
    const std::string* id = str_arg(args, "bee_id");
    if (!id) return fail("missing 'bee_id'");
    auto info = pm.get_bee_status(*id);
    if (!info) return fail(info.error().display());
    return std::move(info).value();
}

// What output_read found, before it is put into either form of answer. The byte count is that of
// the raw data, not of `output`: three raw bytes in base64 give bytes = 3 and four characters of
// output.
struct OutputRead {
    uint64_t bytes = 0;  // raw bytes read
    bool base64 = false;
    std::string output;  // in the chosen encoding
};

// Shared by tool_read_output and execute_tool_text, so that both read the arguments alike. Only
// bee_id can be refused for its form: a last_n_bytes such as -1, 1.5 or "10" is passed over as if
// absent, and an encoding other than exactly "base64" means utf8.
Result<OutputRead, ToolError> output_read(const Json& args, ProcessManager& pm) {
    const std::string* id = str_arg(args, "bee_id");
    if (!id) return fail("missing 'bee_id'");
    std::optional<size_t> count;
    if (args.is_object()) {
        auto it = args.find("last_n_bytes");
        if (it != args.end()) {
            if (auto n = read_count(*it)) count = static_cast<size_t>(*n);
        }
    }
    const std::string* enc = str_arg(args, "encoding");
    OutputRead r;
    r.base64 = enc && *enc == "base64";
    auto bytes = pm.read_output(*id, count);
    if (!bytes) return fail(bytes.error().display());
    const auto& b = bytes.value();
    r.bytes = b.size();
    // Terminal output is raw bytes, and a limit of N bytes may cut a multi-byte character in two,
    // while a JSON string has to be valid UTF-8; hence the cleaning on the text path. Base64
    // carries the bytes unchanged.
    r.output = r.base64 ? base64::encode(b)
                        : utf8::sanitize(std::string_view(reinterpret_cast<const char*>(b.data()), b.size()));
    return r;
}

// Builds the list anew on each call. execute_tool_text does not come through here: it answers
// list_bees from list_bees_text.
ToolResult tool_list_bees(ProcessManager& pm) {
    Json r = Json::array();
    for (const auto& info : pm.list_bees()) r.push_back(info.to_json());
    return r;
}

ToolResult tool_get_bee_status(const Json& args, ProcessManager& pm) {
    auto info = bee_status(args, pm);
    if (!info) return info.error();
    return info.value().to_json();
}

ToolResult tool_read_output(const Json& args, ProcessManager& pm) {
    auto read = output_read(args, pm);
    if (!read) return read.error();
    Json r = Json::object();
    r["bytes"] = read.value().bytes;
    r["encoding"] = read.value().base64 ? "base64" : "utf8";
    r["output"] = std::move(read.value().output);
    return r;
}

ToolResult tool_write_input(const Json& args, ProcessManager& pm) {
    const std::string* id = str_arg(args, "bee_id");
    if (!id) return fail("missing 'bee_id'");
    const std::string* text = str_arg(args, "data");
    // "data" wins when both are strings; "input" counts only when "data" is missing or no string.
    // An empty string is accepted and leads to a write of no bytes.
    if (!text) text = str_arg(args, "input");
    if (!text) return fail("missing 'data'");
    std::string translated = translate_input(*text);
    auto r = pm.write_pty(*id, std::vector<uint8_t>(translated.begin(), translated.end()));
    if (!r) return fail(r.error().display());
    return success();
}

ToolResult tool_notify(const Json& args, App& app) {
    const std::string* title = str_arg(args, "title");
    if (!title) return fail("missing 'title'");
    const std::string* body = str_arg(args, "body");
    if (!body) return fail("missing 'body'");
    Json ev = Json::object();
    ev["title"] = *title;
    ev["body"] = *body;
    // Both texts have been checked by now, so a refused call emits nothing. The event precedes the
    // desktop notification: when the latter fails, the caller gets an error although the event has
    // already gone out.
    app.emit("notification:send", ev);
    auto shown = app.notify(*title, *body);
    if (!shown) return fail("Failed to send notification: " + shown.error());
    return success();
}

}  // namespace

// The schemas only tell agents what to send; the handlers here do not consult them and check their
// arguments themselves. A tool or argument renamed here must also be renamed in execute_tool and
// in the handler's str_arg calls, and for list_bees, get_bee_status and read_output in
// execute_tool_text too.
Json tool_definitions() {
    Json tools = Json::array();

    Json spawn_props = Json::object();
    spawn_props["name"] = prop("string", "Display name for the process");
    spawn_props["command"] = prop(
        "string",
        R"(Shell command to run. For agents, omit to use the configured Agent Tool command. To pass an initial task: claude --dangerously-skip-permissions "task description" (do NOT use -p, it exits after one response))");
    spawn_props["working_dir"] = prop("string", "Working directory (absolute path)");
    spawn_props["type"] = prop_enum("string", "Process type (default: command)", {"agent", "command"});
    Json env = prop("object", "Environment variables");
    // Tells clients that the values are strings; tool_spawn_bee drops entries of another kind
    // without an error.
    env["additionalProperties"] = Json{{"type", "string"}};
    spawn_props["env"] = std::move(env);
    spawn_props["project_id"] =
        prop("string", "Project ID to add the bee to. If omitted, auto-detects from working_dir or uses 'queen'.");
    spawn_props["parent_id"] = prop("string",
                                    "Bee ID of the parent agent. ALWAYS pass $QUORVALA_BEE_ID from your environment "
                                    "to create the correct tree hierarchy in the sidebar.");
    tools.push_back(tool(
        "spawn_bee",
        R"(Spawn a new process in Quorvala. It appears in the sidebar and its output is captured. For agents: set type to 'agent', use a descriptive name based on the task (e.g. 'Code Reviewer', 'Test Runner'), and omit command to use the user's configured agent tool. To give an agent an initial task, append it as a quoted argument: 'claude --dangerously-skip-permissions "your task here"'. Do NOT use -p/--print (that exits after one response) or --prompt (doesn't exist).)",
        std::move(spawn_props), {"name"}));

    tools.push_back(tool("kill_bee", "Kill a running process by ID.",
                         Json{{"bee_id", prop("string", "The bee ID to kill")}}, {"bee_id"}));
    tools.push_back(tool("restart_bee", "Restart a process by ID (kill + respawn with same config).",
                         Json{{"bee_id", prop("string", "The bee ID to restart")}}, {"bee_id"}));
    tools.push_back(tool("list_bees", "List all processes across all projects with their status.", Json::object(), {}));
    tools.push_back(tool("get_bee_status", "Get detailed status of a specific process.",
                         Json{{"bee_id", prop("string", "The bee ID")}}, {"bee_id"}));

    Json read_props = Json::object();
    read_props["bee_id"] = prop("string", "The bee ID");
    read_props["last_n_bytes"] = prop("integer", "Only return the last N bytes");
    read_props["encoding"] = prop_enum("string", "Output encoding (default: utf8)", {"utf8", "base64"});
    tools.push_back(tool("read_output",
                         "Read recent PTY output from a process. Returns up to 256KB of buffered output.",
                         std::move(read_props), {"bee_id"}));

    Json write_props = Json::object();
    write_props["bee_id"] = prop("string", "The bee ID");
    write_props["data"] = prop("string", "Text to send to stdin");
    // The escapes are the three UTF-8 bytes of an em dash. The space after the last one also ends
    // it: a hex digit there would be read as part of the escape.
    write_props["input"] = prop("string", "Alias for data \xE2\x80\x94 text to send to stdin");
    tools.push_back(tool(
        "write_input",
        R"(Write raw text to a process's PTY stdin. Use \n or \r for Enter. IMPORTANT: This only works reliably for Claude Code. Multi-line CLIs like Codex and Gemini treat Enter as new line (not submit), so write_input CANNOT submit prompts to them. For Codex/Gemini, the ONLY way to send a prompt is via the command argument at spawn time: spawn_bee(name: 'Codex', command: 'codex "your prompt"', type: 'agent'). Do NOT use write_input for Codex or Gemini.)",
        std::move(write_props), {"bee_id", "data"}));

    Json notify_props = Json::object();
    notify_props["title"] = prop("string", "Notification title (e.g. 'Task Complete', 'Build Failed')");
    notify_props["body"] = prop("string", "Notification body with details");
    tools.push_back(tool("notify",
                         "Send a desktop notification to the user. Use this to alert the user when a long-running "
                         "task completes, when something needs attention, or to provide a status update. The "
                         "notification appears as a native OS notification.",
                         std::move(notify_props), {"title", "body"}));
    return tools;
}

// Matches the name exactly, case included, and runs the tool to its end on the calling thread.
// Both pointers are dereferenced unchecked and must not be null. Handlers that start a process
// take the shared pointer to the app, because spawn_bee_headless is given it; the others make do
// with a reference.
ToolResult execute_tool(const std::string& name, const Json& arguments, const std::shared_ptr<ProcessManager>& processes,
                        const std::shared_ptr<App>& app) {
    ProcessManager& pm = *processes;
    if (name == "spawn_bee") return tool_spawn_bee(arguments, pm, app);
    if (name == "kill_bee") return tool_kill_bee(arguments, pm, *app);
    if (name == "restart_bee") return tool_restart_bee(arguments, pm, app);
    if (name == "list_bees") return tool_list_bees(pm);
    if (name == "get_bee_status") return tool_get_bee_status(arguments, pm);
    if (name == "read_output") return tool_read_output(arguments, pm);
    if (name == "write_input") return tool_write_input(arguments, pm);
    if (name == "notify") return tool_notify(arguments, *app);
    return fail("Unknown tool: " + name);
}

std::shared_ptr<const std::string> list_bees_text(const std::shared_ptr<ProcessManager>& processes) {
    // An agent asks again and again while little changes: the last list's
    // text is kept (one per thread) with the list's stamp, and answered as it
    // is while the registry's stamp stays.
    struct Last {
        uint64_t stamp = 0;
        std::shared_ptr<const std::string> text;
    };
    static thread_local Last last;
    // Being thread_local, the kept text needs no lock. The first call on a thread finds no text
    // and falls through to build one, whatever the stamp is.
    if (last.text && processes->list_stamp() == last.stamp) return last.text;
    uint64_t stamp = 0;
    // The stamp comes from the same call as the list. Asking list_stamp separately could pair an
    // older list with a newer stamp, and the outdated text would then be answered until the next
    // change.
    auto bees = processes->list_bees(stamp);
    json::PrettyWriter w(true);
    w.begin_array();
    for (const auto& info : bees) info.write_json(w);
    w.end_array();
    last.text = std::make_shared<const std::string>(w.take());
    last.stamp = stamp;
    return last.text;
}

// Gives the tool's pretty-printed JSON already escaped for use inside a JSON string, without the
// surrounding quotes, so the caller must add those and must not escape it again. The three reading
// tools skip the Json tree; every other name, unknown ones included, goes through execute_tool.
ToolText execute_tool_text(const std::string& name, const Json& arguments,
                           const std::shared_ptr<ProcessManager>& processes, const std::shared_ptr<App>& app) {
    if (name == "list_bees") return *list_bees_text(processes);
    json::PrettyWriter w(true);
    if (name == "get_bee_status") {
        auto info = bee_status(arguments, *processes);
        if (!info) return info.error();
        info.value().write_json(w);
        return w.take();
    }
    if (name == "read_output") {
        auto read = output_read(arguments, *processes);
        if (!read) return read.error();
        // The same members as tool_read_output sets, in alphabetical order. The two must be
        // changed together, or the text and the Json value of one tool would differ.
        w.begin_object();
        w.key("bytes");
        w.number(read.value().bytes);
        w.key("encoding");
        w.string(read.value().base64 ? "base64" : "utf8");
        w.key("output");
        w.string(read.value().output);
        w.end_object();
        return w.take();
    }
    auto r = execute_tool(name, arguments, processes, app);
    if (!r) return r.error();
    std::string text;
    // append_string adds the quotes around the escaped text, and the substr takes them off again:
    // an escaped text of 10 characters arrives as 12, and the 10 from index 1 are returned.
    json::append_string(text, json::dump_pretty(r.value()));
    return text.substr(1, text.size() - 2);
}

// Every argument but the name may be missing. The command is settled first, since a failure there
// ends the call before an id is reserved or a process started; the parent and the events come only
// after the spawn has succeeded.
ToolResult tool_spawn_bee(const Json& args, ProcessManager& pm, const std::shared_ptr<App>& app) {
    const std::string* name = str_arg(args, "name");
    if (!name) return fail("missing 'name'");
    const std::string* command_arg = str_arg(args, "command");
    const std::string* wd_arg = str_arg(args, "working_dir");
    const std::string* project_arg = str_arg(args, "project_id");
    const std::string* parent_arg = str_arg(args, "parent_id");
    const std::string* type_arg = str_arg(args, "type");
    const std::string type = type_arg ? *type_arg : "command";

    std::string command;
    if (command_arg) {
        command = *command_arg;
    } else if (type == "agent") {
        auto resolved = resolve_agent_command(*name);
        if (!resolved) return resolved.error();
        command = std::move(resolved.value());
    } else {
        return fail("missing 'command'");
    }

    std::optional<std::string> working_dir;
    if (wd_arg) {
        working_dir = *wd_arg;
    } else {
        // Without a directory of its own the bee takes that of the first running bee whose id is
        // not under "queen/". The search ends at that bee even if it has no directory, and
        // working_dir then stays empty.
        for (const auto& b : pm.list_bees()) {
            if (b.status == BeeStatus::Running && !starts_with_queen(b.id)) {
                working_dir = b.working_dir;
                break;
            }
        }
    }

    // In order of preference: the project given, the working directory (given or borrowed above),
    // "queen". With no project_id and a working_dir of "/src/a", the project is "/src/a".
    const std::string project_id = project_arg ? *project_arg : working_dir ? *working_dir : std::string("queen");

    BeeConfig cfg;
    cfg.command = command;
    cfg.working_dir = working_dir;
    cfg.type = type;
    if (args.is_object()) {
        auto it = args.find("env");
        if (it != args.end() && it->is_object()) {
            for (auto& [k, v] : it->items())
                if (v.is_string()) cfg.env[k] = v.get<std::string>();
        }
    }

    const std::string bee_id = reserve_bee_id(*name, now_millis(), pm);
    auto spawned = pm.spawn_bee_headless(bee_id, *name, cfg, app);
    // Released before the result is looked at, so that a failed spawn does not leave the id
    // reserved. It must not move above the spawn: until that returns, the reservation is what
    // keeps a second call with the same name and millisecond off this id.
    release_bee_id(bee_id);
    if (!spawned) return fail(spawned.error().display());
    const ProcessInfo& info = spawned.value();

    std::optional<std::string> parent;
    if (parent_arg) {
        parent = *parent_arg;
    } else if (working_dir) {
        // Without a parent_id, the first other running bee in the same directory becomes the
        // parent, again leaving out ids under "queen/". Slashes at the end are ignored, so
        // "/src/a/" and "/src/a" match; apart from that the paths are compared as text, with no
        // links or ".." resolved. A parent_id that was given is taken as it is, with no look at
        // the registry.
        const std::string mine = trim_trailing_slashes(*working_dir);
        for (const auto& b : pm.list_bees()) {
            if (b.status != BeeStatus::Running || b.id == bee_id || starts_with_queen(b.id) || !b.working_dir) continue;
            if (trim_trailing_slashes(*b.working_dir) == mine) {
                parent = b.id;
                break;
            }
        }
    }

    // Checked first because the line lists every bee, which would be wasted work with info logging
    // off.
    if (spdlog::should_log(spdlog::level::info)) {
        std::string all = "[";
        bool first = true;
        for (const auto& b : pm.list_bees()) {
            if (!first) all += ", ";
            first = false;
            all += "(" + b.id + ", " + b.working_dir.value_or("None") + ", " + to_string(b.status) + ")";
        }
        all += "]";
        spdlog::info("MCP spawn_bee: bee_id={}, wd={}, effective_parent={}, all_bees={}", bee_id,
                     working_dir.value_or("None"), parent.value_or("None"), all);
    }

    // The parent's promotion is emitted before the event for the new bee that names it as parent.
    // Without a parent only the second event goes out, with a null parentBeeId.
    if (parent) {
        Json ev = Json::object();
        ev["beeId"] = *parent;
        app->emit("queen:promote-orchestrator", ev);
    }
    Json ev = Json::object();
    ev["beeId"] = info.id;
    ev["command"] = info.command;
    ev["name"] = info.name;
    ev["parentBeeId"] = parent ? Json(*parent) : Json(nullptr);
    ev["pid"] = pid_or_null(info.pid);
    ev["projectId"] = project_id;
    ev["status"] = "running";
    ev["type"] = type;
    ev["workingDir"] = info.working_dir ? Json(*info.working_dir) : Json(nullptr);
    app->emit("queen:bee-spawned", ev);

    Json r = Json::object();
    r["beeId"] = bee_id;
    r["pid"] = pid_or_null(info.pid);
    r["status"] = "running";
    return r;
}

// Keeps "-", letters and digits as they are, case included, and puts one "_" for each other code
// point or undecodable piece, not for each byte. "Code Reviewer" becomes "Code_Reviewer" and "a/b"
// becomes "a_b", so a name cannot add a further slash to the id.
std::string slug(std::string_view name) {
    std::string out;
    out.reserve(name.size());
    for (size_t i = 0; i < name.size();) {
        const size_t start = i;
        const uint32_t cp = utf8::next(name, i);
        if (cp == '-' || is_letter_or_number(cp)) out.append(name.substr(start, i - start));
        else out += '_';
    }
    return out;
}

// Returns an id that neither the registry nor another spawn under way holds, and marks it as
// taken. The caller must hand it back with release_bee_id whether or not the spawn succeeds.
std::string reserve_bee_id(std::string_view name, uint64_t now_ms, const ProcessManager& processes) {
    const std::string prefix = "queen/" + slug(name) + "-";
    std::lock_guard g(ids_mutex());
    auto& taken = ids_in_flight();
    // Counts up from the given time until an id is free: if "queen/Test-1000" is taken,
    // "queen/Test-1001" is tried next. Check and insert happen under one lock, otherwise two
    // threads could both find the same id free.
    for (uint64_t ms = now_ms;; ++ms) {
        std::string id = prefix + std::to_string(ms);
        if (taken.count(id) || processes.get_bee_status(id).ok()) continue;
        taken.insert(id);
        return id;
    }
}

// Ends a reservation; an id that is not in the set is ignored.
void release_bee_id(const std::string& id) {
    std::lock_guard g(ids_mutex());
    ids_in_flight().erase(id);
}

// Turns a bee's name into the command line of a configured agent tool. The settings are read anew
// on each call, so a change to them counts from the next spawn on without a restart.
Result<std::string, ToolError> resolve_agent_command(const std::string& name) {
    auto text = fs::read_file(types::quorvala_dir() / "settings.json");
    if (!text || !utf8::valid(text.value()))
        return fail("Could not read Quorvala settings. Configure Agent Tools in Settings > Agents.");
    auto doc = json::parse(text.value());
    if (!doc) return fail("Invalid settings file");
    if (!doc->is_object()) return fail("No agent tools configured in Quorvala settings");
    auto tools_it = doc->find("agentTools");
    if (tools_it == doc->end() || !tools_it->is_array()) return fail("No agent tools configured in Quorvala settings");

    // A tool counts only when "enabled" is the boolean true; a missing field or the string "true"
    // leaves it out.
    auto enabled = [](const Json& t) {
        if (!t.is_object()) return false;
        auto e = t.find("enabled");
        return e != t.end() && e->is_boolean() && e->get<bool>();
    };
    // Called only on tools that enabled() has let through, which are therefore objects. The
    // pointer leads into doc and holds only while doc lives.
    auto member = [](const Json& t, const char* key) -> const std::string* {
        auto it = t.find(key);
        return it != t.end() && it->is_string() ? it->get_ptr<const std::string*>() : nullptr;
    };

    const Json* found = nullptr;
    // First pass: the first enabled tool, in the order of the settings, whose name or detectedType
    // equals the bee's name regardless of case. The whole name must match, so "Claude" finds a
    // tool of type "claude" but "Claude 2" does not.
    const std::string wanted = lower(name);
    for (const auto& t : *tools_it) {
        if (!enabled(t)) continue;
        const std::string* n = member(t, "name");
        const std::string* d = member(t, "detectedType");
        if ((n && lower(*n) == wanted) || (d && lower(*d) == wanted)) {
            found = &t;
            break;
        }
    }
    if (!found) {
        // Second pass, for descriptive names such as "Code Reviewer" that match no tool: the first
        // enabled one of type "claude", this time compared with case.
        for (const auto& t : *tools_it) {
            if (!enabled(t)) continue;
            const std::string* d = member(t, "detectedType");
            if (d && *d == "claude") {
                found = &t;
                break;
            }
        }
    }
    if (!found) return fail("No matching enabled agent tool found. Configure in Settings > Agents.");
    const std::string* cmd = member(*found, "command");
    std::string command = cmd ? *cmd : "claude";
    const std::string* extra = member(*found, "defaultArgs");
    // The arguments are joined on as plain text without quoting: "claude" with "--verbose" gives
    // "claude --verbose".
    if (extra && !extra->empty()) command += " " + *extra;
    return command;
}

std::optional<uint64_t> read_count(const Json& v) {
    // The reader keeps integers written without a sign as unsigned; a minus
    // sign, a fraction, an exponent or a value past 2^64 - 1 gives another kind.
    if (!v.is_number_unsigned()) return std::nullopt;
    return v.get<uint64_t>();
}

// Turns line ends, whether real newlines or a backslash and a letter typed out, into the carriage
// return a terminal sends for Enter: the four characters l, s, backslash, n become "ls" and a
// return. No replacement brings in a backslash or a newline, so a later step cannot match what an
// earlier one wrote.
std::string translate_input(std::string text) {
    replace_all(text, "\\n", "\r");
    replace_all(text, "\\r", "\r");
    replace_all(text, "\n", "\r");
    replace_all(text, "\\t", "\t");
    return text;
}

// Lower-cases by code point, for comparing names. Bytes that do not decode are copied unchanged,
// and without the UTF-8 locale so is everything beyond ASCII; "É" then no longer equals "é".
std::string lower(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    locale_t l = utf8_locale();
    for (size_t i = 0; i < s.size();) {
        const size_t start = i;
        const uint32_t cp = utf8::next(s, i);
        if (cp == utf8::kInvalid) {
            out.append(s.substr(start, i - start));
        } else if (cp < 0x80) {
            out += static_cast<char>(cp >= 'A' && cp <= 'Z' ? cp + 32 : cp);
        } else if (l) {
            // Encoded afresh rather than changed in place, since a letter's lower-case form may
            // take a different number of bytes.
            utf8::append(out, static_cast<uint32_t>(towlower_l(static_cast<wint_t>(cp), l)));
        } else {
            out.append(s.substr(start, i - start));
        }
    }
    return out;
}

}  // namespace quorvala::mcp_tools
