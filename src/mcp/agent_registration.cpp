// The MCP server's entry in the agent CLIs' configuration: ~/.claude.json and
// ~/.gemini/settings.json (JSON, member mcpServers.quorvala) and
// ~/.codex/config.toml (text, section [mcp_servers.quorvala]).
#include "mcp/agent_registration.hpp"

#include "core/fs.hpp"
#include "core/logging.hpp"
#include "core/notices.hpp"
#include "core/types.hpp"
#include "core/utf8.hpp"
#include "mcp/agent_files.hpp"

#include <spdlog/spdlog.h>

#include <filesystem>

namespace quorvala::agents {

namespace stdfs = std::filesystem;
using agent_files::ReadFailure;

namespace {

constexpr const char* kServerName = "quorvala";
// Both written by codex_section() and searched for when a section is replaced. With another
// spelling, sections already in users' files would no longer be found and a second one would be
// appended.
constexpr const char* kTomlHeader = "[mcp_servers.quorvala]";

// Looks only at whether the member exists, not at its value. A true result also proves that the
// root and mcpServers are objects, which the callers rely on when they index both without further
// checks.
bool is_registered(const Json& root) {
    if (!root.is_object()) return false;
    auto servers = root.find("mcpServers");
    return servers != root.end() && servers->is_object() && servers->contains(kServerName);
}

// Sets mcpServers.quorvala when the root and mcpServers are objects (inserting
// mcpServers when missing); any other shape is left as it is.
void put_entry(Json& root, uint16_t port) {
    if (!root.is_object()) return;
    auto servers = root.find("mcpServers");
    if (servers == root.end()) servers = root.emplace("mcpServers", Json::object()).first;
    // Replaces the whole entry; members of an older one are not merged in.
    if (servers->is_object()) (*servers)[kServerName] = mcp_entry(port);
}

void remove_entry(Json& root) {
    if (!root.is_object()) return;
    auto servers = root.find("mcpServers");
    // Erasing a missing key does nothing, so disabling twice is fine. mcpServers itself stays,
    // even when it ends up empty.
    if (servers != root.end() && servers->is_object()) servers->erase(kServerName);
}

Result<void> set_json_registration(const std::string& file, bool enabled, uint16_t port, uint16_t server_port,
                                   const char* invalid_text) {
    // Settled before the lock and the read, so a refused port leaves the file untouched.
    auto resolved = resolve_port(port, server_port);
    if (!resolved) return resolved.error();
    const stdfs::path path(file);

    // Held to the end of the function, so that the value read is still the current one when the
    // replace writes it back with our change.
    auto lock = fs::lock_path(path);
    auto doc = agent_files::read_json(path);
    if (!doc) {
        // An I/O failure passes on the system's text, whereas unparsable content gets the caller's
        // fixed message naming the config concerned.
        if (doc.error().kind == ReadFailure::Kind::Unreadable) return YollError::io_text(doc.error().text);
        return YollError::config(invalid_text);
    }
    Json root = std::move(doc).value();
    // put_entry() and remove_entry() silently skip a root that is not an object; without this
    // check the call would report success for a change it never made.
    if (!root.is_object()) return YollError::config(invalid_text);
    if (enabled) put_entry(root, resolved.value());
    else remove_entry(root);

    // A missing file was read as {}, so its folder may not exist either.
    if (auto r = agent_files::create_parent(path); !r) return r.error();
    if (auto r = agent_files::replace(path, agent_files::pretty(root)); !r) return YollError::io(r.error());
    return {};
}

Json json_status(const std::string& file, uint16_t server_port) {
    auto doc = agent_files::read_json(file);
    // A file that is unreadable or not JSON reads as "not enabled". The port in the answer is the
    // server's, not the one written in the file.
    bool enabled = doc && is_registered(doc.value());
    return Json{{"enabled", enabled}, {"port", server_port}};
}

// The section enabling appends: a blank line, the header and the url line.
std::string codex_section(uint16_t port) {
    // The header must start on its own line, so the text in front has to end in a line feed;
    // remove_toml_section() sees to that for any text it returns that is not empty.
    return std::string("\n") + kTomlHeader + "\nurl = \"http://localhost:" + std::to_string(port) + "/mcp\"\n";
}

// True when a line of the text, trimmed, is the section header (a commented
// header is somebody's note, not our section).
bool has_toml_section(std::string_view text) {
    size_t pos = 0;
    while (pos < text.size()) {
        size_t nl = text.find('\n', pos);
        std::string_view line = text.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
        // Tested before the check for a missing line feed, so a header on an unterminated last
        // line is found too.
        if (utf8::trim(line) == kTomlHeader) return true;
        if (nl == std::string_view::npos) break;
        pos = nl + 1;
    }
    return false;
}

void refresh_gemini(uint16_t port) {
    const std::string file = gemini_config_path();
    const stdfs::path path(file);
    auto lock = fs::lock_path(path);
    auto doc = agent_files::read_json(path);
    if (!doc) return;  // not ours to rewrite
    Json root = std::move(doc).value();
    // Only an existing registration is updated. A missing file arrives here as {} and ends the
    // call, so a user who never enabled Gemini CLI gets no file.
    if (!is_registered(root)) return;
    Json entry = mcp_entry(port);
    // An entry that already has this port and shape is left alone, which spares the user's file a
    // rewrite and reformatting.
    if (root["mcpServers"][kServerName] == entry) return;
    root["mcpServers"][kServerName] = std::move(entry);
    if (auto r = agent_files::replace(path, agent_files::pretty(root)); !r) {
        spdlog::error("Zudar MCP: failed to update {}: {}", file, YollError::os_error_text(r.error()));
        return;
    }
    spdlog::info("Zudar MCP: updated port to {} in {}", port, file);
}

void refresh_codex(uint16_t port) {
    const std::string file = codex_config_path();
    const stdfs::path path(file);
    auto lock = fs::lock_path(path);
    auto text = agent_files::read_text(path);
    if (!text || !text.value() || !has_toml_section(*text.value())) return;
    const std::string& before = *text.value();
    // Removing and appending moves the section to the end of the file. Once it is there the result
    // is stable: "a = 1", a blank line and the section are cut to "a = 1" with its line feed, and
    // the same port appends exactly what was removed. The comparison below then skips the write.
    std::string out = remove_toml_section(before) + codex_section(port);
    if (out == before) return;
    if (auto r = agent_files::replace(path, out); !r) {
        spdlog::error("Zudar MCP: failed to update {}: {}", file, YollError::os_error_text(r.error()));
        return;
    }
    spdlog::info("Zudar MCP: updated port to {} in {}", port, file);
}

}  // namespace

std::string claude_config_path() { return (types::home_dir() / ".claude.json").string(); }
std::string gemini_config_path() { return (types::home_dir() / ".gemini" / "settings.json").string(); }
std::string codex_config_path() { return (types::home_dir() / ".codex" / "config.toml").string(); }

Json mcp_entry(uint16_t port) {
    return Json{{"type", "sse"}, {"url", "http://localhost:" + std::to_string(port) + "/sse"}};
}

Result<uint16_t> resolve_port(uint16_t port, uint16_t server_port) {
    // 0 stands for "the port the server uses": (0, 9000) gives 9000, and (80, 9000) is refused.
    // The upper limit needs no test because uint16_t ends at 65535.
    uint16_t p = port == 0 ? server_port : port;
    if (p < 1024) return YollError::invalid_input("Port " + std::to_string(p) + " out of valid range (1024-65535)");
    return p;
}

Result<void> set_queen_mcp(bool enabled, uint16_t port, uint16_t server_port) {
    return set_json_registration(claude_config_path(), enabled, port, server_port, "Invalid claude config");
}

Result<void> set_gemini_mcp(bool enabled, uint16_t port, uint16_t server_port) {
    return set_json_registration(gemini_config_path(), enabled, port, server_port, "Invalid gemini config");
}

Json get_queen_mcp_status(uint16_t server_port) { return json_status(claude_config_path(), server_port); }
Json get_gemini_mcp_status(uint16_t server_port) { return json_status(gemini_config_path(), server_port); }

void auto_register_mcp(uint16_t port) {
    const std::string file = claude_config_path();
    const stdfs::path path(file);
    // Logged, and said in the page: agents started now run without the server.
    auto failed = [&](const std::string& reason, const std::string& logged) {
        spdlog::error("Zudar MCP: failed to auto-register: {}", logged);
        notices::add("Could not register the MCP server in " + file + ": " + reason +
                     ". Agents started now cannot reach it.");
    };
    auto lock = fs::lock_path(path);
    auto doc = agent_files::read_json(path);
    // The page is given the full error text, the log the text that logging::without_values returns
    // for it.
    if (!doc) return failed(doc.error().text, logging::without_values(doc.error().text));
    Json root = std::move(doc).value();
    // An entry that is already there proves that the file exists, so this branch can do without
    // create_parent().
    if (is_registered(root)) {
        root["mcpServers"][kServerName] = mcp_entry(port);
        if (auto r = agent_files::replace(path, agent_files::pretty(root)); !r) {
            const std::string reason = YollError::os_error_text(r.error());
            return failed(reason, reason);
        }
        spdlog::info("Zudar MCP: updated port to {} in {}", port, file);
        return;
    }
    // A root of another type is somebody else's file format: keep it as it is.
    if (!root.is_object()) return failed("Invalid claude config", "Invalid claude config");
    put_entry(root, port);
    if (auto r = agent_files::create_parent(path); !r) return failed(r.error().message(), r.error().message());
    if (auto r = agent_files::replace(path, agent_files::pretty(root)); !r) {
        const std::string reason = YollError::os_error_text(r.error());
        return failed(reason, reason);
    }
    spdlog::info("Zudar MCP: auto-registered on port {} in {}", port, file);
}

// Claude Code's file is not handled here; auto_register_mcp() writes it. The other two are changed
// only if they already hold our entry, and a failure in one does not keep the other from being
// updated.
void refresh_registrations(uint16_t port) {
    refresh_codex(port);
    refresh_gemini(port);
}

// Copies the text line by line without our section. For "a = 1", our header, "url = x", "[other]"
// and "b = 2", the header switches inside on, the url line is dropped, "[other]" switches it off,
// and "a = 1", "[other]" and "b = 2" remain.
std::string remove_toml_section(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    bool inside = false;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t nl = text.find('\n', pos);
        std::string_view line;
        if (nl == std::string_view::npos) {
            line = text.substr(pos);
            pos = text.size();
        } else {
            line = text.substr(pos, nl - pos);
            // Kept lines are written back with a plain line feed, so a file with CRLF line ends
            // comes out with LF.
            if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
            pos = nl + 1;
        }
        std::string_view trimmed = utf8::trim(line);
        // Tested ahead of the inside check, so a second copy of the section directly after the
        // first is dropped as well.
        if (trimmed == kTomlHeader) {
            inside = true;
            continue;
        }
        // Blank lines and comments below our header count as part of the section; the next line
        // starting with "[" ends it and is itself kept.
        if (inside && (trimmed.empty() || trimmed.front() != '[')) continue;
        inside = false;
        out.append(line);
        out.push_back('\n');
    }
    while (out.size() > 1 && out.ends_with("\n\n")) out.pop_back();
    // Surplus blank lines at the end are gone by now, so repeated enabling does not pile them up
    // before the appended section.
    return out;
}

Result<void> set_codex_mcp(bool enabled, uint16_t port, uint16_t server_port) {
    auto resolved = resolve_port(port, server_port);
    if (!resolved) return resolved.error();
    const stdfs::path path(codex_config_path());

    auto lock = fs::lock_path(path);
    auto text = agent_files::read_text(path);
    if (!text) return text.error();
    // A missing file counts as empty text. The old section goes in both cases, so enabling again
    // with another port leaves one section, not two.
    std::string out = remove_toml_section(text.value().value_or(std::string()));
    if (enabled) out += codex_section(resolved.value());
    if (auto r = agent_files::create_parent(path); !r) return r.error();
    if (auto r = agent_files::replace(path, out); !r) return YollError::io(r.error());
    return {};
}

Json get_codex_mcp_status(uint16_t server_port) {
    auto text = agent_files::read_text(codex_config_path());
    bool enabled = text && text.value() && text.value()->find(kTomlHeader) != std::string::npos;
    return Json{{"enabled", enabled}, {"port", server_port}};
}

}  // namespace quorvala::agents
