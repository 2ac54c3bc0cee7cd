// The Claude Code Notification hook: the script that forwards Claude Code's
// notifications and session names to the MCP server, and its matcher group in
// ~/.claude/settings.json.
#include "core/fs.hpp"
#include "core/types.hpp"
#include "mcp/agent_files.hpp"
#include "mcp/agent_registration.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

namespace quorvala::agents {

namespace stdfs = std::filesystem;
using agent_files::ReadFailure;

namespace {

// Every value taken from the hook input or the session index reaches jq as
// data (standard input or --arg) and curl as a request body on standard
// input; the shell never splices input text into JSON or a command line.
const char* const kScript = R"SCRIPT(#!/bin/bash
# Quorvala notification hook for Claude Code.
#
# Claude Code runs this script on its Notification event and writes one JSON
# object to standard input (cwd, session_id, transcript_path, title, message).
# The script forwards the notification to the Quorvala MCP server (/notify)
# and, when Claude Code's session index has a summary for the session, the
# session's name (/rename). It never fails Claude Code: without a port it
# exits quietly, and failed requests are ignored.

# The server's port: QUORVALA_PORT, else the port of Quorvala's own entry in
# ~/.claude.json (written at each start with the port of that run, which is
# not the chosen one when another program held that), else queenMcpPort of
# the settings document.
PORT="$QUORVALA_PORT"
if [ -z "$PORT" ] && [ -f "$HOME/.claude.json" ] && command -v jq >/dev/null 2>&1; then
  PORT="$(jq -r '.mcpServers.quorvala.url // empty' 2>/dev/null < "$HOME/.claude.json" |
    sed -n 's|^http://localhost:\([0-9][0-9]*\)/.*$|\1|p')"
fi
if [ -z "$PORT" ]; then
  SETTINGS="$HOME/.quorvala/settings.json"
  if [ -f "$SETTINGS" ] && command -v jq >/dev/null 2>&1; then
    PORT="$(jq -r '.queenMcpPort // 0' 2>/dev/null < "$SETTINGS")"
  fi
  if [ -z "$PORT" ] || [ "$PORT" = "0" ] || [ "$PORT" = "null" ]; then
    exit 0
  fi
fi

INPUT="$(cat)"

CWD="$(printf '%s' "$INPUT" | jq -r '.cwd // empty' 2>/dev/null)"
SESSION_ID="$(printf '%s' "$INPUT" | jq -r '.session_id // empty' 2>/dev/null)"
TRANSCRIPT_PATH="$(printf '%s' "$INPUT" | jq -r '.transcript_path // empty' 2>/dev/null)"

# Title and body, built and escaped by jq.
NOTIFY_PAYLOAD="$(printf '%s' "$INPUT" | jq -c '{
  title: (.title // "Claude Code"),
  body: (.message // ("Notification in " + ((((.cwd // "") | split("/")) | last) // "project")))
}' 2>/dev/null)"

printf '%s' "$NOTIFY_PAYLOAD" | curl -s "http://localhost:${PORT}/notify" \
  -H "Content-Type: application/json" --data-binary @- >/dev/null 2>&1

# The session's name, from the index Claude Code keeps beside the transcript.
if [ -n "$TRANSCRIPT_PATH" ] && [ -n "$SESSION_ID" ] && [ -n "$CWD" ]; then
  INDEX_FILE="$(dirname -- "$TRANSCRIPT_PATH")/sessions-index.json"
  if [ -f "$INDEX_FILE" ]; then
    NAME="$(jq -r --arg sid "$SESSION_ID" \
      '.entries[] | select(.sessionId == $sid) | .summary // empty' 2>/dev/null < "$INDEX_FILE")"
    if [ -n "$NAME" ]; then
      RENAME_PAYLOAD="$(jq -n -c --arg cwd "$CWD" --arg name "$NAME" '{cwd: $cwd, name: $name}')"
      printf '%s' "$RENAME_PAYLOAD" | curl -s "http://localhost:${PORT}/rename" \
        -H "Content-Type: application/json" --data-binary @- >/dev/null 2>&1
    fi
  fi
fi
)SCRIPT";

// A Notification matcher group belongs to us when one of its hooks runs the script.
bool runs_script(const Json& group, const std::string& script) {
    // Entries of an unexpected shape are skipped, not reported, because users and other tools
    // write to this file too. The command must equal the script path exactly; the same path
    // followed by an argument does not match.
    if (!group.is_object()) return false;
    auto hooks = group.find("hooks");
    if (hooks == group.end() || !hooks->is_array()) return false;
    for (const auto& h : *hooks) {
        if (!h.is_object()) continue;
        auto cmd = h.find("command");
        if (cmd != h.end() && cmd->is_string() && cmd->get_ref<const std::string&>() == script) return true;
    }
    return false;
}

Json hook_entry(const std::string& script) {
    // Json::array makes the one-element list an array explicitly, instead of leaving the choice to
    // the initializer-list rules. runs_script() must recognize what is built here, or add_hook()
    // would append another group on each call.
    return Json{{"matcher", ""}, {"hooks", Json::array({Json{{"type", "command"}, {"command", script}}})}};
}

Result<void> write_script() {
    const stdfs::path script = hook_script_path();
    // The folder has to exist before the replace, which writes its temporary file beside the
    // script.
    if (auto r = agent_files::create_parent(script); !r) return r.error();
    // Held until this function returns, and so released before set_claude_hook() locks the
    // settings file; the two locks are not held together.
    auto lock = fs::lock_path(script);
    if (auto r = agent_files::replace(script, hook_script_text(), 0755); !r) return YollError::io(r.error());
    // A script that was already there keeps its bits through the replace.
    if (::chmod(script.c_str(), 0755) != 0) return YollError::io(errno);
    return {};
}

// Adds the group, unless one already runs the script. Fails on a shape that
// is not object → hooks object → Notification array.
Result<void> add_hook(Json& root, const std::string& script) {
    // A failure can come after "hooks" was already inserted into root. That does no harm because
    // root is only the caller's copy in memory, and set_claude_hook() returns on the error without
    // writing it.
    if (!root.is_object()) return YollError::config("Invalid claude settings: root is not an object");
    auto hooks = root.find("hooks");
    // emplace returns the position of the new member, so the code below works the same for a found
    // and a fresh object.
    if (hooks == root.end()) hooks = root.emplace("hooks", Json::object()).first;
    if (!hooks->is_object()) return YollError::config("Invalid claude settings: hooks is not an object");
    auto list = hooks->find("Notification");
    if (list == hooks->end()) list = hooks->emplace("Notification", Json::array()).first;
    if (!list->is_array()) return YollError::config("Invalid claude settings: hooks.Notification is not an array");
    for (const auto& group : *list) {
        // Finding the group makes the call repeatable: enabling twice leaves one group, not two
        // that would each forward the same notification.
        if (runs_script(group, script)) return {};
    }
    list->push_back(hook_entry(script));
    return {};
}

void remove_hook(Json& root, const std::string& script) {
    // Unlike add_hook(), an unexpected shape is no error here: where there is no Notification
    // array, there is no group of ours to take out.
    if (!root.is_object()) return;
    auto hooks = root.find("hooks");
    if (hooks == root.end() || !hooks->is_object()) return;
    auto list = hooks->find("Notification");
    if (list == hooks->end() || !list->is_array()) return;
    // The groups to keep are moved to a new array in their old order, so [A, ours, B] becomes [A,
    // B]. Moving out of the list is fine because the whole list is overwritten right after the
    // loop.
    Json kept = Json::array();
    for (auto& group : *list) {
        if (!runs_script(group, script)) kept.push_back(std::move(group));
    }
    *list = std::move(kept);
}

}  // namespace

// This path is also the key by which runs_script() finds our group. If it changes, a group written
// with the old path is no longer recognized, neither for removal nor as a duplicate.
std::string hook_script_path() { return (types::quorvala_dir() / "hooks" / "on-agent-stop.sh").string(); }

const std::string& hook_script_text() {
    // Built once, on the first call, and kept until the program ends, so the returned reference
    // stays valid. The text starts directly with the #! line, which must be the first bytes of the
    // file for the system to find the interpreter.
    static const std::string text(kScript);
    return text;
}

Result<void> set_claude_hook(bool enabled) {
    const auto home = types::home_env();
    if (!home) return YollError::config("HOME not set");

    // The script comes before the settings, so that a group written below names a script that is
    // already in place and executable. If this step fails, the settings are not touched.
    if (auto r = write_script(); !r) return r;

    const std::string script = hook_script_path();
    const stdfs::path path = *home / ".claude" / "settings.json";
    // Covers the read, the change and the replace as one step; a writer taking the same lock in
    // between would otherwise have its change overwritten by our older copy.
    auto lock = fs::lock_path(path);
    auto text = agent_files::read_text(path);
    if (!text) return text.error();
    // The starting value when the file does not exist yet. Only then may the folder be missing
    // too, hence the create_parent() in the other branch.
    Json root = Json::object();
    if (text.value()) {
        auto parsed = json::parse(*text.value());
        // Text that does not parse ends the call with the file as it was; going on with {} would
        // wipe the user's settings.
        if (!parsed) return YollError::config("Invalid claude settings: not valid JSON");
        root = std::move(*parsed);
    } else if (auto r = agent_files::create_parent(path); !r) {
        return r.error();
    }

    if (enabled) {
        if (auto r = add_hook(root, script); !r) return r;
    } else {
        remove_hook(root, script);
    }
    if (auto r = agent_files::replace(path, agent_files::pretty(root)); !r) return YollError::io(r.error());
    return {};
}

// Checks both halves, the script and the group that runs it, and changes nothing. Whatever cannot
// be read or has an unexpected shape counts as not installed.
bool claude_hook_installed() {
    const auto home = types::home_env();
    if (!home) return false;
    auto script = fs::read_file(hook_script_path());
    // The content is compared in full, so a script left with different text counts as not
    // installed and ensure_claude_hook() writes it anew.
    if (!script || script.value() != hook_script_text() || ::access(hook_script_path().c_str(), X_OK) != 0) return false;
    auto root = agent_files::read_json(*home / ".claude" / "settings.json");
    if (!root || !root.value().is_object()) return false;
    auto hooks = root.value().find("hooks");
    if (hooks == root.value().end() || !hooks->is_object()) return false;
    auto list = hooks->find("Notification");
    if (list == hooks->end() || !list->is_array()) return false;
    for (const auto& group : *list) {
        if (runs_script(group, hook_script_path())) return true;
    }
    return false;
}

Result<void> ensure_claude_hook() {
    // With everything in place, neither file is rewritten. Otherwise both steps run again, which
    // is harmless for the half that was fine: the script is replaced by the same text and
    // add_hook() finds its group. A broken settings file surfaces as the error of
    // set_claude_hook().
    if (claude_hook_installed()) return {};
    return set_claude_hook(true);
}

}  // namespace quorvala::agents
