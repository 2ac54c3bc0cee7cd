// The application manifest (src/quorvala.conf.json, compiled in) and what the
// shell derives from it: the window, the security policy, the asset scope and
// the page's permission grant.
#pragma once

#include "core/json.hpp"

#include <cstdint>
#include <filesystem>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace quorvala::shell {

struct ManifestError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct WindowConfig {
    std::string label;
    std::string url;
    std::string title;
    int width = 0;
    int height = 0;
    int min_width = 0;
    int min_height = 0;
    bool overlay_title_bar = false;
    bool hidden_title = false;
    bool drag_drop = true;
};

struct Capability {
    std::vector<std::string> windows;  // label patterns ("main", "*")
    bool local_only = true;
    std::set<std::string> operations;  // resolved "plugin:window|set_title" names
};

struct Manifest {
    std::string product_name;
    std::string version;
    std::string identifier;
    std::string description;
    std::string package_name;
    WindowConfig window;
    // The configured directives, in the document's order.
    std::vector<std::pair<std::string, std::string>> csp;
    bool asset_protocol = false;
    std::vector<std::string> asset_scope;  // "$APPDATA/**", ...
    std::vector<Capability> capabilities;
    Json updater;  // the updater plugin's settings, kept for the updater

    // Parses and checks the manifest; throws ManifestError naming the fault.
    static Manifest parse(std::string_view text);
};

// Operations of every permission set the shell knows ("core:default",
// "dialog:default", "core:window:allow-start-dragging", ...). Throws
// ManifestError for an unknown set.
std::vector<std::string> permission_set(const std::string& name);

// The Content-Security-Policy header of an HTML page: the configured
// directives, script-src with 'self', the build's script digests and the
// page's own, and the style nonce in style-src when `style_nonce` is set.
std::string build_csp(const std::vector<std::pair<std::string, std::string>>& configured,
                      const std::vector<std::string>& script_digests, const std::vector<std::string>& page_digests,
                      const std::string& style_nonce);

// The placeholder a page's style element carries for the per-response nonce.
inline constexpr std::string_view kStyleNoncePlaceholder = "__QUORVALA_STYLE_NONCE__";

// Replaces every style-nonce placeholder; returns whether one was found.
bool replace_style_nonce(std::string& html, const std::string& nonce);

// A fresh random nonce (decimal digits of a 64-bit random number).
std::string fresh_nonce();

// The folders the scope variables stand for.
struct ScopeRoots {
    std::filesystem::path app_data;  // $APPDATA
    std::filesystem::path resource;  // $RESOURCE
    std::filesystem::path temp;      // $TEMP
};

// True when `path` may be served by the asset protocol: absolute, no ".."
// component, and (with symbolic links resolved) inside one of the scope
// entries. Entries are "$VAR/**" (everything below the folder) or "$VAR/*"
// (its direct children).
bool asset_scope_allows(const std::string& path, const std::vector<std::string>& scope, const ScopeRoots& roots);

// The opener's rule: only mailto:, tel:, http:// and https:// targets.
bool opener_allows(const std::string& url);

// The page's origin, as served by the window's own scheme.
inline constexpr std::string_view kScheme = "quorvala";
inline constexpr std::string_view kOrigin = "quorvala://localhost";
inline constexpr std::string_view kAssetScheme = "asset";

// True for a URI of the page's own origin.
bool is_own_origin(std::string_view uri);

// Whether a capability set lets the window `label` call `operation` from
// content of the given kind.
bool acl_allows(const std::vector<Capability>& caps, const std::string& label, bool local_content,
                const std::string& operation);

// "Command {} not allowed by ACL".
std::string acl_refusal(const std::string& operation);

}  // namespace quorvala::shell
