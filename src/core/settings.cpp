#include "core/settings.hpp"

#include "core/fs.hpp"
#include "core/json.hpp"
#include "core/types.hpp"
#include "core/utf8.hpp"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <filesystem>
#include <system_error>

namespace quorvala::settings {

namespace stdfs = std::filesystem;

std::string settings_path() { return utf8::sanitize((types::quorvala_dir() / "settings.json").string()); }

Result<std::string> load_settings() {
    auto text = fs::read_file(settings_path());
    if (!text) return YollError::config("Failed to read settings: " + YollError::os_error_text(text.error()));
    if (!utf8::valid(text.value()))
        return YollError::config("Failed to read settings: stream did not contain valid UTF-8");
    return std::move(text).value();
}

Result<void> save_settings(const std::string& text) {
    std::string error;
    if (!json::parse(text, &error)) return YollError::invalid_input("Invalid JSON: " + error);

    const stdfs::path path = settings_path();
    if (path.has_parent_path()) {
        std::error_code ec;
        stdfs::create_directories(path.parent_path(), ec);
        if (ec) return YollError::io(ec.value());
    }
    auto lock = fs::lock_path(path);
    auto existing = fs::read_file(path);
    // A document that is there but cannot be read (no permission, an I/O
    // error) is the user's, whatever it holds: the page never saw it, so what
    // it sends would replace it. It stays until it can be read again.
    if (!existing && existing.error() != ENOENT) return YollError::io(existing.error());
    // Keep a document that is not a settings object (hand-edited, half-written
    // by an older version, the target of a link to some other file) before
    // the first save replaces it.
    if (auto doc = existing ? json::parse(existing.value()) : std::nullopt; existing && !(doc && doc->is_object())) {
        stdfs::path bak = path;
        bak += ".bak";
        if (auto r = fs::atomic_write(bak, existing.value(), {0600, ".tmp"}); !r) return YollError::io(r.error());
    }
    if (auto r = fs::atomic_write(path, text, {0644, ".tmp"}); !r) return YollError::io(r.error());
    return {};
}

uint16_t saved_mcp_port(const std::string& document_text) {
    auto doc = json::parse(document_text);
    if (!doc || !doc->is_object()) return 0;
    auto it = doc->find("queenMcpPort");
    if (it == doc->end() || !it->is_number()) return 0;
    // Held as the page holds it: up to 512 is nearer to 0 than to 1024.
    const double v = it->get<double>();
    if (!(v > 512)) return 0;
    if (v >= 65535) return 65535;
    return static_cast<uint16_t>(std::max(1024.0, std::round(v)));
}

uint16_t read_saved_mcp_port() {
    auto text = fs::read_file(settings_path());
    if (!text) return 0;
    return saved_mcp_port(text.value());
}

bool saved_flag(const std::string& document_text, const std::string& key, bool fallback) {
    auto doc = json::parse(document_text);
    if (!doc || !doc->is_object()) return fallback;
    auto it = doc->find(key);
    return it != doc->end() && it->is_boolean() ? it->get<bool>() : fallback;
}

bool read_saved_flag(const std::string& key, bool fallback) {
    auto text = fs::read_file(settings_path());
    if (!text) return fallback;
    return saved_flag(text.value(), key, fallback);
}

}  // namespace quorvala::settings
