// Gemini CLI's local telemetry: the member `telemetry` of
// ~/.gemini/settings.json, pointing its output at ~/.gemini/telemetry.log.
#include "core/fs.hpp"
#include "core/types.hpp"
#include "mcp/agent_files.hpp"
#include "mcp/agent_registration.hpp"

#include <cerrno>
#include <filesystem>

namespace quorvala::agents {

namespace stdfs = std::filesystem;
using agent_files::ReadFailure;

namespace {

stdfs::path gemini_dir() { return types::home_dir() / ".gemini"; }

}  // namespace

bool get_gemini_telemetry_enabled() {
    // A file that cannot be read or parsed, a root that is not an object and a missing `telemetry`
    // member all count as switched off; no error reaches the caller.
    auto doc = agent_files::read_json(gemini_dir() / "settings.json");
    if (!doc || !doc.value().is_object()) return false;
    const Json& root = doc.value();
    auto telemetry = root.find("telemetry");
    if (telemetry == root.end() || !telemetry->is_object()) return false;
    auto enabled = telemetry->find("enabled");
    // The type is checked before the value is taken, so an `enabled` written as the string "true"
    // or as 1 reads as off.
    return enabled != telemetry->end() && enabled->is_boolean() && enabled->get<bool>();
}

Result<void> set_gemini_telemetry_enabled(bool enabled) {
    const stdfs::path dir = gemini_dir();
    const stdfs::path path = dir / "settings.json";

    // Taken before the read and held until return, so a change by another holder of this lock
    // cannot land between read and replace and be overwritten.
    auto lock = fs::lock_path(path);
    auto doc = agent_files::read_json(path);
    if (!doc) {
        if (doc.error().kind == ReadFailure::Kind::Unreadable) return YollError::config(doc.error().text);
        return YollError::config("Invalid gemini config");
    }
    Json root = std::move(doc).value();
    if (enabled) {
        // A null document starts as an empty object when switching on; any other root that is not
        // an object is refused with the file untouched.
        if (root.is_null()) root = Json::object();
        if (!root.is_object()) return YollError::config("Invalid gemini config");
        // Replaces the whole member, so other settings a user kept inside `telemetry` are dropped.
        root["telemetry"] =
            Json{{"enabled", true}, {"outfile", (dir / "telemetry.log").string()}, {"target", "local"}};
    } else if (root.is_object()) {
        root.erase("telemetry");
    }
    // The folder is Gemini CLI's own: without it there is nothing to switch.
    if (auto r = agent_files::replace(path, agent_files::pretty(root)); !r) {
        if (r.error() == ENOENT) return YollError::config("~/.gemini does not exist: Gemini CLI has not run yet");
        return YollError::config(YollError::os_error_text(r.error()));
    }
    return {};
}

}  // namespace quorvala::agents
