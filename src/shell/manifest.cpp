/*
 * Reads the manifest and answers the permission questions that follow from it. Manifest::parse
 * checks the JSON, throws on bad content and expands each capability's permission names through
 * permission_set into full operation names, which acl_allows later looks up by exact match. The
 * policy directives it collects are the input of build_csp, and its asset scope that of
 * asset_scope_allows. The remaining functions check addresses and fill in the style nonce.
 */
#include "shell/manifest.hpp"

#include <map>
#include <random>
#include <regex>

namespace quorvala::shell {

namespace {

// Every operation the shell and its plugins answer, by plugin, with the
// operations of each plugin's default set first.
struct PluginOps {
    std::vector<std::string> defaults;
    // Operations that the plugin's "default" permission leaves out; each has to be granted by its
    // own "allow-" name.
    std::vector<std::string> others;
};

// The table is built on the first call and shared from then on. An operation missing from it
// cannot be granted by name, because permission_set throws for it.
const std::map<std::string, PluginOps>& plugin_ops() {
    static const std::map<std::string, PluginOps> kOps = {
        {"app", {{"version", "name", "shell_version", "identifier", "bundle_type", "register_listener", "remove_listener"},
                 {"app_show", "app_hide", "set_app_theme"}}},
        {"event", {{"listen", "unlisten", "emit", "emit_to"}, {}}},
        {"image", {{"new", "from_bytes", "from_path", "rgba", "size"}, {}}},
        {"menu",
         {{"new", "append", "prepend", "insert", "remove", "remove_at", "items", "get", "popup", "create_default",
           "set_as_app_menu", "set_as_window_menu", "text", "set_text", "is_enabled", "set_enabled", "set_accelerator",
           "set_as_windows_menu_for_nsapp", "set_as_help_menu_for_nsapp", "is_checked", "set_checked", "set_icon"},
          {}}},
        {"path",
         {{"resolve_directory", "resolve", "normalize", "join", "dirname", "extname", "basename", "is_absolute"}, {}}},
        {"resources", {{"close"}, {}}},
        {"tray",
         {{"new", "get_by_id", "remove_by_id", "set_icon", "set_menu", "set_tooltip", "set_title", "set_visible",
           "set_temp_dir_path", "set_icon_as_template", "set_show_menu_on_left_click"},
          {}}},
        {"webview",
         {{"get_all_webviews", "webview_position", "webview_size", "internal_toggle_devtools"},
          {"create_webview", "create_webview_window", "set_webview_size", "set_webview_position", "set_webview_focus",
           "webview_close", "print", "set_webview_zoom"}}},
        {"window",
         {{"get_all_windows", "scale_factor", "inner_position", "outer_position", "inner_size", "outer_size",
           "is_fullscreen", "is_minimized", "is_maximized", "is_focused", "is_decorated", "is_resizable",
           "is_maximizable", "is_minimizable", "is_closable", "is_visible", "is_enabled", "title", "current_monitor",
           "primary_monitor", "monitor_from_point", "available_monitors", "cursor_position", "theme",
           "is_always_on_top", "internal_toggle_maximize"},
          {"start_dragging", "set_title", "set_focus", "show", "set_theme", "create", "close", "destroy", "hide",
           "minimize", "unminimize", "maximize", "unmaximize", "toggle_maximize", "set_size", "set_min_size",
           "set_max_size", "set_position", "set_fullscreen", "set_decorations", "set_always_on_top",
           "set_resizable", "center", "request_user_attention", "set_icon", "set_cursor_position"}}},
        {"dialog", {{"message", "save", "open"}, {"ask", "confirm"}}},
        {"notification",
         {{"is_permission_granted", "request_permission", "notify", "register_action_types", "register_listener",
           "cancel", "get_pending", "remove_active", "get_active", "check_permissions", "show", "batch",
           "list_channels", "delete_channel", "create_channel", "permission_state"},
          {}}},
        {"process", {{"exit", "restart"}, {}}},
        {"shell", {{"open"}, {"execute", "spawn", "kill", "stdin_write"}}},
        {"updater", {{"check", "download", "install", "download_and_install"}, {}}},
    };
    return kOps;
}

// Gives the form in which operations are stored and compared: "window" and "set_title" make
// "plugin:window|set_title".
std::string op_name(const std::string& plugin, const std::string& op) { return "plugin:" + plugin + "|" + op; }

// Returns a reference into `obj`, so the result is valid only while the document lives. `where`
// names the section in the error message.
const Json& need(const Json& obj, const char* key, const char* where) {
    if (!obj.is_object() || !obj.contains(key)) throw ManifestError(std::string(where) + ": missing \"" + key + "\"");
    return obj.at(key);
}

std::string need_string(const Json& obj, const char* key, const char* where) {
    const Json& v = need(obj, key, where);
    if (!v.is_string()) throw ManifestError(std::string(where) + ": \"" + key + "\" must be a string");
    return v.get<std::string>();
}

int need_size(const Json& obj, const char* key, const char* where) {
    const Json& v = need(obj, key, where);
    // The unsigned test turns away negative numbers, fractions and strings before get() is called.
    // The upper bound keeps the cast to int below from overflowing.
    if (!v.is_number_unsigned() || v.get<uint64_t>() == 0 || v.get<uint64_t>() > 100000)
        throw ManifestError(std::string(where) + ": \"" + key + "\" must be a positive size");
    return static_cast<int>(v.get<uint64_t>());
}

bool opt_bool(const Json& obj, const char* key, bool fallback) {
    // Only an absent key takes the fallback; a value of the wrong type is an error, so that
    // "false" in quotes does not pass unnoticed.
    if (!obj.contains(key)) return fallback;
    if (!obj.at(key).is_boolean()) throw ManifestError(std::string("\"") + key + "\" must be a boolean");
    return obj.at(key).get<bool>();
}

bool has_parent_component(const std::filesystem::path& p) {
    // Compares whole components, so a file named "a..b" is not taken for a step upwards.
    for (const auto& part : p)
        if (part == "..") return true;
    return false;
}

// True when `path` is strictly below `root` (component-wise).
bool strictly_below(const std::filesystem::path& path, const std::filesystem::path& root, bool direct_only) {
    // Both paths are walked together until the root is used up. Comparing components and not
    // characters keeps "/database/x" from counting as below "/data".
    auto r = root.begin(), p = path.begin();
    for (; r != root.end(); ++r, ++p) {
        if (r->empty()) continue;  // trailing separator of the root
        if (p == path.end() || *p != *r) return false;
    }
    // What is left of `path` after the root: for "/data" and "/data/a/b" that is 2, enough for a
    // recursive scope but not for a direct child. A path equal to the root leaves 0 and is refused
    // either way.
    size_t rest = 0;
    for (; p != path.end(); ++p)
        if (!p->empty()) ++rest;
    return direct_only ? rest == 1 : rest >= 1;
}

}  // namespace

// Expands one permission name into operation names, and throws ManifestError for a name it does
// not know.
std::vector<std::string> permission_set(const std::string& name) {
    const auto& ops = plugin_ops();
    std::vector<std::string> out;
    auto add_defaults = [&](const std::string& plugin) {
        for (const auto& op : ops.at(plugin).defaults) out.push_back(op_name(plugin, op));
    };
    if (name == "core:default") {
        // The dialog, notification, process, shell and updater plugins are not part of this set
        // and need permissions of their own.
        for (const char* p : {"app", "event", "image", "menu", "path", "resources", "tray", "webview", "window"})
            add_defaults(p);
        return out;
    }
    // "core:window:default", "dialog:default", "core:window:allow-set-title", "shell:allow-open".
    std::string rest = name;
    // The prefix is simply dropped, so "core:window:default" and "window:default" mean the same.
    if (rest.rfind("core:", 0) == 0) rest = rest.substr(5);
    const size_t colon = rest.find(':');
    if (colon == std::string::npos) throw ManifestError("unknown permission \"" + name + "\"");
    const std::string plugin = rest.substr(0, colon);
    const std::string what = rest.substr(colon + 1);
    auto it = ops.find(plugin);
    if (it == ops.end()) throw ManifestError("unknown permission \"" + name + "\"");
    if (what == "default") {
        add_defaults(plugin);
        return out;
    }
    if (what.rfind("allow-", 0) == 0) {
        // "core:window:allow-set-title" arrives here as plugin "window" and "allow-set-title"; the
        // operation becomes "set_title" and the result "plugin:window|set_title".
        std::string op = what.substr(6);
        for (char& c : op)
            if (c == '-') c = '_';
        // The operation must be listed for this plugin. A misspelt name therefore stops the
        // loading of the manifest instead of granting nothing in silence.
        for (const auto* list : {&it->second.defaults, &it->second.others})
            for (const auto& known : *list)
                if (known == op) return {op_name(plugin, op)};
    }
    throw ManifestError("unknown permission \"" + name + "\"");
}

// Throws on the first problem found, so a returned Manifest has passed every check below. An
// absent optional setting falls back to the default given at its line.
Manifest Manifest::parse(std::string_view text) {
    std::string err;
    auto ordered = json::parse_ordered(text, &err);
    if (!ordered || !ordered->is_object()) throw ManifestError("manifest is not a JSON object: " + err);
    // The document is held twice: the policy is read from the ordered form, so that its directives
    // keep the order in which they were written, and everything else from this one.
    const Json doc = Json::parse(ordered->dump());
    Manifest m;
    m.product_name = need_string(doc, "productName", "manifest");
    m.version = need_string(doc, "version", "manifest");
    // Three numbers without leading zeros, then an optional pre-release and build part: "1.2.3"
    // and "1.2.3-beta.1+5" match, "1.2" and "01.2.3" do not.
    static const std::regex kSemver(R"(^(0|[1-9]\d*)\.(0|[1-9]\d*)\.(0|[1-9]\d*)(-[0-9A-Za-z.-]+)?(\+[0-9A-Za-z.-]+)?$)");
    if (!std::regex_match(m.version, kSemver)) throw ManifestError("manifest: version is not a semantic version");
    m.identifier = need_string(doc, "identifier", "manifest");
    const Json& pkg = need(doc, "package", "manifest");
    m.description = need_string(pkg, "description", "package");
    m.package_name = need_string(pkg, "name", "package");

    const Json& app = need(doc, "app", "manifest");
    const Json& windows = need(app, "windows", "app");
    if (!windows.is_array() || windows.size() != 1) throw ManifestError("app: exactly one window is expected");
    const Json& w = windows.at(0);
    m.window.label = need_string(w, "label", "window");
    m.window.url = need_string(w, "url", "window");
    m.window.title = need_string(w, "title", "window");
    m.window.width = need_size(w, "width", "window");
    m.window.height = need_size(w, "height", "window");
    m.window.min_width = need_size(w, "minWidth", "window");
    m.window.min_height = need_size(w, "minHeight", "window");
    // Any string other than "Overlay" means the ordinary title bar, and so does a missing key.
    m.window.overlay_title_bar = w.value("titleBarStyle", std::string("Visible")) == "Overlay";
    m.window.hidden_title = opt_bool(w, "hiddenTitle", false);
    m.window.drag_drop = opt_bool(w, "dragDropEnabled", true);

    const Json& security = need(app, "security", "app");
    // The need() calls above have established that "app" and "security" exist; a missing "csp"
    // makes at() throw the JSON library's own exception.
    const OrderedJson& csp = ordered->at("app").at("security").at("csp");
    if (!csp.is_object()) throw ManifestError("security: \"csp\" must be an object of directives");
    for (const auto& [directive, sources] : csp.items()) {
        // A directive may be one string or a list; a list is joined with spaces, so ["'self'",
        // "data:"] becomes "'self' data:". An empty list leaves an empty value, which build_csp
        // writes as the bare directive name.
        std::string value;
        if (sources.is_string()) {
            value = sources.get<std::string>();
        } else if (sources.is_array()) {
            for (const auto& s : sources) {
                if (!s.is_string()) throw ManifestError("security: csp sources must be strings");
                if (!value.empty()) value += ' ';
                value += s.get<std::string>();
            }
        } else {
            throw ManifestError("security: csp directive \"" + directive + "\" must be a string or a list");
        }
        m.csp.emplace_back(directive, value);
    }
    const Json& asset = need(security, "assetProtocol", "security");
    m.asset_protocol = opt_bool(asset, "enable", false);
    // Without a scope the list stays empty, and asset_scope_allows then refuses every path.
    if (asset.contains("scope")) {
        for (const auto& s : asset.at("scope")) {
            if (!s.is_string()) throw ManifestError("security: asset scope entries must be strings");
            m.asset_scope.push_back(s.get<std::string>());
        }
    }
    const Json& caps = need(security, "capabilities", "security");
    if (!caps.is_array()) throw ManifestError("security: \"capabilities\" must be a list");
    for (const auto& c : caps) {
        Capability cap;
        for (const auto& wl : need(c, "windows", "capability")) cap.windows.push_back(wl.get<std::string>());
        // Defaults to the narrower meaning: unless the manifest says false, the capability applies
        // to local content only.
        cap.local_only = opt_bool(c, "local", true);
        for (const auto& p : need(c, "permissions", "capability")) {
            if (!p.is_string()) throw ManifestError("capability: permissions must be strings");
            // The operations go into one set, so permissions that overlap, such as a default set
            // and one of its members, do no harm.
            for (auto& op : permission_set(p.get<std::string>())) cap.operations.insert(std::move(op));
        }
        m.capabilities.push_back(std::move(cap));
    }
    // The updater's settings are optional and kept as raw JSON, without a check here.
    if (doc.contains("plugins") && doc.at("plugins").contains("updater")) m.updater = doc.at("plugins").at("updater");
    return m;
}

std::string build_csp(const std::vector<std::pair<std::string, std::string>>& configured,
                      const std::vector<std::string>& script_digests, const std::vector<std::string>& page_digests,
                      const std::string& style_nonce) {
    // Works on a copy, so the configured policy stays unchanged and can serve for every page. With
    // "default-src 'self'" configured, no digests and the nonce 42, the result is "default-src
    // 'self'; script-src 'self'; style-src 'nonce-42'".
    std::vector<std::pair<std::string, std::string>> d = configured;
    // The pointer returned leads into the vector `d` and is invalid once an emplace_back makes the
    // vector grow.
    auto find = [&](const std::string& name) -> std::string* {
        for (auto& [k, v] : d)
            if (k == name) return &v;
        return nullptr;
    };
    auto append = [](std::string& v, const std::string& src) {
        if (!v.empty()) v += ' ';
        v += src;
    };
    std::string* script = find("script-src");
    // A browser ignores default-src for scripts as soon as script-src exists, so a script-src
    // added here has to name its sources itself.
    if (!script) {
        d.emplace_back("script-src", "");
        script = &d.back().second;
    }
    if (script->find("'self'") == std::string::npos) append(*script, "'self'");
    // Digests are appended as they stand, so each must already be a complete source expression
    // with its quotes.
    for (const auto& h : script_digests) append(*script, h);
    for (const auto& h : page_digests) append(*script, h);
    if (!style_nonce.empty()) {
        // Looked up only after script-src is finished, since adding style-src may move the
        // elements and leave `script` dangling.
        std::string* style = find("style-src");
        if (!style) {
            d.emplace_back("style-src", "");
            style = &d.back().second;
        }
        // The nonce is added to the configured sources and does not replace them.
        append(*style, "'nonce-" + style_nonce + "'");
    }
    std::string out;
    for (const auto& [k, v] : d) {
        if (!out.empty()) out += "; ";
        out += k;
        // `v` may be empty, as for a directive that takes no sources; no trailing space is written
        // then.
        if (!v.empty()) out += ' ' + v;
    }
    return out;
}

bool replace_style_nonce(std::string& html, const std::string& nonce) {
    bool found = false;
    size_t pos = 0;
    while ((pos = html.find(kStyleNoncePlaceholder, pos)) != std::string::npos) {
        html.replace(pos, kStyleNoncePlaceholder.size(), nonce);
        // Continues behind the inserted text, so the nonce itself is not searched and the loop
        // ends whatever it contains.
        pos += nonce.size();
        found = true;
    }
    return found;
}

std::string fresh_nonce() {
    static thread_local std::mt19937_64 rng{std::random_device{}() ^ (uint64_t(std::random_device{}()) << 32)};
    return std::to_string(rng());
}

// Allows a path only if its real location lies below one of the scope's roots. Every doubtful
// case, such as a file that does not exist or a root that is not set, ends in a refusal or in
// trying the next entry.
bool asset_scope_allows(const std::string& path, const std::vector<std::string>& scope, const ScopeRoots& roots) {
    namespace fs = std::filesystem;
    if (path.empty() || path[0] != '/') return false;
    // System calls stop at a NUL character, so the file opened could differ from the path that was
    // checked.
    if (path.find('\0') != std::string::npos) return false;
    const fs::path requested(path);
    // Tested on the path as requested, because canonical() resolves ".." and would leave nothing
    // to find.
    if (has_parent_component(requested)) return false;
    std::error_code ec;
    // Resolves symbolic links and fails for a missing file. A link inside a root that points
    // elsewhere is thus judged by its target.
    const fs::path real = fs::canonical(requested, ec);
    if (ec) return false;
    for (const auto& entry : scope) {
        bool direct_only;
        std::string base;
        if (entry.size() > 3 && entry.compare(entry.size() - 3, 3, "/**") == 0) {
            direct_only = false;
            base = entry.substr(0, entry.size() - 3);
        } else if (entry.size() > 2 && entry.compare(entry.size() - 2, 2, "/*") == 0) {
            direct_only = true;
            base = entry.substr(0, entry.size() - 2);
        } else {
            // An entry without one of the two wildcards grants nothing.
            continue;
        }
        fs::path root;
        if (base == "$APPDATA") root = roots.app_data;
        else if (base == "$RESOURCE") root = roots.resource;
        else if (base == "$TEMP") root = roots.temp;
        else continue;
        if (root.empty() || !root.is_absolute()) continue;
        // The root is resolved like the file, or a root reached through a symbolic link would
        // never match. The weak form also accepts a folder that does not exist yet.
        const fs::path real_root = fs::weakly_canonical(root, ec);
        if (ec) continue;
        if (strictly_below(real, real_root, direct_only)) return true;
    }
    return false;
}

bool opener_allows(const std::string& url) {
    static const std::regex kRule(R"(^((mailto:\w+)|(tel:\w+)|(https?://\w+)).+)");
    return std::regex_search(url, kRule);
}

bool is_own_origin(std::string_view uri) {
    if (uri.size() < kOrigin.size() || uri.compare(0, kOrigin.size(), kOrigin) != 0) return false;
    // The origin must end right there or be followed by a path, query or fragment; otherwise a
    // longer host name that starts with the same text would pass. The size comparison comes first,
    // so the index is never past the end.
    return uri.size() == kOrigin.size() || uri[kOrigin.size()] == '/' || uri[kOrigin.size()] == '?' ||
           uri[kOrigin.size()] == '#';
}

// One capability has to satisfy the content, window and operation tests together; grants are not
// combined across capabilities. An empty list allows nothing.
bool acl_allows(const std::vector<Capability>& caps, const std::string& label, bool local_content,
                const std::string& operation) {
    for (const auto& cap : caps) {
        if (cap.local_only && !local_content) continue;
        bool window_matches = false;
        // "*" stands for every window; other labels must match in full, without patterns.
        for (const auto& w : cap.windows) window_matches = window_matches || w == "*" || w == label;
        if (window_matches && cap.operations.count(operation)) return true;
    }
    return false;
}

std::string acl_refusal(const std::string& operation) { return "Command " + operation + " not allowed by ACL"; }

}  // namespace quorvala::shell
