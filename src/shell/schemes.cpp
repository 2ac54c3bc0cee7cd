// The page's own schemes and the navigation policy: the embedded page is
// served from quorvala://localhost, local files inside the manifest's scope
// from asset://localhost, and the view goes nowhere else.
#include "core/fs.hpp"
#include "core/logging.hpp"
#include "shell/glib_handles.hpp"
#include "shell/shell_app.hpp"

#include <webkit2/webkit2.h>

#include <spdlog/spdlog.h>

#include <cerrno>

namespace quorvala::shell {

namespace {

void finish_with_error(WebKitURISchemeRequest* request, int code, const char* message) {
    glib::Error err(g_error_new_literal(g_quark_from_static_string("quorvala-scheme"), code, message));
    webkit_uri_scheme_request_finish_error(request, err.get());
}

void finish_with_body(WebKitURISchemeRequest* request, std::string body, const std::string& type,
                      const std::string& csp) {
    auto* heap = new std::string(std::move(body));
    const gint64 size = static_cast<gint64>(heap->size());
    GBytes* bytes = g_bytes_new_with_free_func(heap->data(), heap->size(),
                                               [](gpointer p) { delete static_cast<std::string*>(p); }, heap);
    glib::Object<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes));
    g_bytes_unref(bytes);
    glib::Object<WebKitURISchemeResponse> response(webkit_uri_scheme_response_new(stream.get(), size));
    webkit_uri_scheme_response_set_status(response.get(), 200, "OK");
    webkit_uri_scheme_response_set_content_type(response.get(), type.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", type.c_str());
    soup_message_headers_append(headers, "Cache-Control", "no-store");
    if (!csp.empty()) soup_message_headers_append(headers, "Content-Security-Policy", csp.c_str());
    webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes ownership
    webkit_uri_scheme_request_finish_with_response(request, response.get());
}

std::string unescape_path(const char* path) {
    if (!path) return "/";
    glib::String raw(g_uri_unescape_string(path, nullptr));
    if (!raw) return {};
    return raw.get();
}

void serve_page(WebKitURISchemeRequest* request, gpointer data) {
    auto* app = static_cast<ShellApp*>(data);
    const Context& ctx = app->context();
    if (webkit_uri_scheme_request_get_web_view(request) != app->view()) {
        finish_with_error(request, 403, "not the main window");
        return;
    }
    const std::string path = unescape_path(webkit_uri_scheme_request_get_path(request));
    auto served = path.empty() ? std::nullopt : ctx.assets.resolve(path);
    if (!served) {
        finish_with_error(request, 404, "not found");
        return;
    }
    auto body = ctx.assets.body(*served);
    if (!body) {
        finish_with_error(request, 500, "corrupt asset");
        return;
    }
    const std::string type = content_type_for(*served);
    std::string csp;
    if (type == "text/html") {
        std::string nonce;
        if (body->find(kStyleNoncePlaceholder) != std::string::npos) {
            nonce = fresh_nonce();
            replace_style_nonce(*body, nonce);
        }
        csp = build_csp(ctx.manifest.csp, ctx.assets.script_digests(), ctx.assets.page_digests(*served), nonce);
    }
    finish_with_body(request, std::move(*body), type + (type.rfind("text/", 0) == 0 ? ";charset=utf-8" : ""), csp);
}

// The largest local file the asset scheme serves.
constexpr size_t kAssetLimit = 64u << 20;

// One asset read, done on GLib's worker threads: the path in, the bytes or
// the errno out.
struct AssetRead {
    std::string path;
    Result<std::string, int> bytes = ENOENT;
};

// Main thread: answers the request the task holds with what was read.
void finish_asset(GObject* source, GAsyncResult* result, gpointer) {
    auto* request = WEBKIT_URI_SCHEME_REQUEST(source);
    auto* read = static_cast<AssetRead*>(g_task_get_task_data(G_TASK(result)));
    if (!read->bytes) {
        switch (read->bytes.error()) {
            case EFBIG: finish_with_error(request, 413, "file too large"); return;
            case EINVAL: finish_with_error(request, 403, "not a regular file"); return;
            default: finish_with_error(request, 404, "not found"); return;
        }
    }
    finish_with_body(request, std::move(read->bytes.value()), content_type_for(read->path), "");
}

// asset://localhost/<percent-encoded absolute path>: local files inside the
// manifest's scope. Only regular files up to the limit are served, and they
// are read off the main thread, so a FIFO, a device or a slow disk under the
// temporary folder never holds up the window.
void serve_asset(WebKitURISchemeRequest* request, gpointer data) {
    auto* app = static_cast<ShellApp*>(data);
    const Context& ctx = app->context();
    const std::string path = unescape_path(webkit_uri_scheme_request_get_path(request));
    if (!ctx.manifest.asset_protocol || !asset_scope_allows(path, ctx.manifest.asset_scope, ctx.scope_roots)) {
        finish_with_error(request, 403, "path is outside the asset scope");
        return;
    }
    // The task holds the request (its source object) until it is answered;
    // finish_asset runs on the main thread.
    GTask* task = g_task_new(request, nullptr, finish_asset, nullptr);
    g_task_set_task_data(task, new AssetRead{path}, [](gpointer p) { delete static_cast<AssetRead*>(p); });
    g_task_run_in_thread(task, [](GTask* t, gpointer, gpointer task_data, GCancellable*) {
        auto* read = static_cast<AssetRead*>(task_data);
        read->bytes = fs::read_regular_file(read->path, kAssetLimit);
        g_task_return_boolean(t, TRUE);
    });
    g_object_unref(task);
}

gboolean decide_policy(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
    auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
    WebKitURIRequest* req = webkit_navigation_action_get_request(action);
    const std::string uri = req ? webkit_uri_request_get_uri(req) : "";
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        // target="_blank" links to the outside go through the opener's rule.
        for (const char* scheme : {"http://", "https://", "mailto:", "tel:"}) {
            if (uri.rfind(scheme, 0) == 0) {
                std::string err;
                if (!open_external(uri, &err)) spdlog::warn("{}", err);  // the error names the address redacted
                break;
            }
        }
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    if (is_own_origin(uri) || uri == "about:blank") {
        webkit_policy_decision_use(decision);
    } else {
        spdlog::warn("refused navigation to {}", logging::redact_url(uri));
        webkit_policy_decision_ignore(decision);
    }
    return TRUE;
}

}  // namespace

void register_schemes(ShellApp& app, WebKitWebContext* context) {
    webkit_web_context_register_uri_scheme(context, std::string(kScheme).c_str(), serve_page, &app, nullptr);
    webkit_web_context_register_uri_scheme(context, std::string(kAssetScheme).c_str(), serve_asset, &app, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    for (std::string_view scheme : {kScheme, kAssetScheme}) {
        webkit_security_manager_register_uri_scheme_as_secure(security, std::string(scheme).c_str());
        webkit_security_manager_register_uri_scheme_as_cors_enabled(security, std::string(scheme).c_str());
    }
}

void connect_navigation_policy(WebKitWebView* view) {
    glib::connect(view, "decide-policy", [](WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type) {
        return decide_policy(decision, type);
    });
    glib::connect(view, "create", [](WebKitWebView*, WebKitNavigationAction*) -> GtkWidget* {
        return nullptr;  // the page opens no windows
    });
}

}  // namespace quorvala::shell
