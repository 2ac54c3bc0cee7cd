#include "shell/shell_app.hpp"

#include "core/fs.hpp"
#include "core/thread.hpp"
#include "core/types.hpp"
#include "shell/embedded.hpp"

#include <gtk/gtk.h>
#include <libnotify/notify.h>
#include <webkit2/webkit2.h>

#include <spdlog/spdlog.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <future>

namespace quorvala::shell {

namespace {

// The command whose invocation is being run on this thread, by page generation,
// so that a channel handle names a channel of the page that sent it.
thread_local uint64_t tl_generation = 0;

std::filesystem::path exe_dir() {
    std::error_code ec;
    auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::filesystem::path() : p.parent_path();
}

std::string json_string(const std::string& s) { return json::dump(Json(s)); }

void finish_with_error(WebKitURISchemeRequest* request, int code, const char* message) {
    GError* err = g_error_new_literal(g_quark_from_static_string("quorvala-scheme"), code, message);
    webkit_uri_scheme_request_finish_error(request, err);
    g_error_free(err);
}

void finish_with_body(WebKitURISchemeRequest* request, std::string body, const std::string& type,
                      const std::string& csp) {
    auto* heap = new std::string(std::move(body));
    GBytes* bytes = g_bytes_new_with_free_func(heap->data(), heap->size(),
                                               [](gpointer p) { delete static_cast<std::string*>(p); }, heap);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    g_bytes_unref(bytes);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(heap->size()));
    webkit_uri_scheme_response_set_status(response, 200, "OK");
    webkit_uri_scheme_response_set_content_type(response, type.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", type.c_str());
    soup_message_headers_append(headers, "Cache-Control", "no-store");
    if (!csp.empty()) soup_message_headers_append(headers, "Content-Security-Policy", csp.c_str());
    webkit_uri_scheme_response_set_http_headers(response, headers);  // takes ownership
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
}

std::string unescape_path(const char* path) {
    if (!path) return "/";
    char* raw = g_uri_unescape_string(path, nullptr);
    if (!raw) return {};
    std::string out(raw);
    g_free(raw);
    return out;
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

// asset://localhost/<percent-encoded absolute path>: local files inside the
// manifest's scope.
void serve_asset(WebKitURISchemeRequest* request, gpointer data) {
    auto* app = static_cast<ShellApp*>(data);
    const Context& ctx = app->context();
    const std::string path = unescape_path(webkit_uri_scheme_request_get_path(request));
    if (!ctx.manifest.asset_protocol || !asset_scope_allows(path, ctx.manifest.asset_scope, ctx.scope_roots)) {
        finish_with_error(request, 403, "path is outside the asset scope");
        return;
    }
    auto bytes = fs::read_file(path);
    if (!bytes) {
        finish_with_error(request, 404, "not found");
        return;
    }
    finish_with_body(request, std::move(bytes.value()), content_type_for(path), "");
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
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
                if (!open_external(uri, &err)) spdlog::warn("{}", err);
                break;
            }
        }
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    if (is_own_origin(uri) || uri == "about:blank") {
        webkit_policy_decision_use(decision);
    } else {
        spdlog::warn("refused navigation to {}", uri);
        webkit_policy_decision_ignore(decision);
    }
    return TRUE;
}

// The window icon: the page's logo mark (favicon.svg), when the page has one.
void set_window_icon(GtkWindow* window, const AssetTable& assets) {
    auto svg = assets.body("/favicon.svg");
    if (!svg) return;
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_mime_type("image/svg+xml", nullptr);
    if (!loader) return;
    gdk_pixbuf_loader_set_size(loader, 128, 128);
    if (gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(svg->data()), svg->size(), nullptr) &&
        gdk_pixbuf_loader_close(loader, nullptr)) {
        if (GdkPixbuf* icon = gdk_pixbuf_loader_get_pixbuf(loader)) gtk_window_set_icon(window, icon);
    } else {
        gdk_pixbuf_loader_close(loader, nullptr);
    }
    g_object_unref(loader);
}

}  // namespace

Context build_context() {
    Context ctx{Manifest::parse(embedded::manifest()), AssetTable(embedded::assets()), {}, embedded::bridge_script()};
    const char* xdg_data = std::getenv("XDG_DATA_HOME");
    const auto home = types::home_env();
    std::filesystem::path data_home = xdg_data && *xdg_data   ? std::filesystem::path(xdg_data)
                                      : home && !home->empty() ? *home / ".local" / "share"
                                                               : std::filesystem::path();
    if (!data_home.empty()) ctx.scope_roots.app_data = data_home / ctx.manifest.identifier;
    ctx.scope_roots.resource = exe_dir();
    const char* tmp = std::getenv("TMPDIR");
    ctx.scope_roots.temp = tmp && *tmp ? std::filesystem::path(tmp) : std::filesystem::path("/tmp");
    return ctx;
}

ShellApp::ShellApp(Context ctx, std::shared_ptr<const Dispatcher> dispatcher,
                   std::function<bool(std::shared_ptr<App>)> close_requested)
    : ctx_(std::move(ctx)),
      dispatcher_(std::move(dispatcher)),
      close_requested_(std::move(close_requested)),
      outbox_([this] {
          g_idle_add_full(
              G_PRIORITY_DEFAULT,
              [](gpointer p) -> gboolean {
                  static_cast<ShellApp*>(p)->flush_outbox();
                  return G_SOURCE_REMOVE;
              },
              this, nullptr);
      }),
      main_thread_(std::this_thread::get_id()) {
    // The shell lives until the process ends, so its two threads may hold it
    // by a plain pointer. Without them no command is ever answered and no
    // notification shown: the application cannot go on.
    thread::start_detached_or_abort("ipc-commands", [this] { worker_loop(); });
    thread::start_detached_or_abort("notifications", [this] { notifier_loop(); });
}

ShellApp::~ShellApp() = default;

void ShellApp::register_plugin(const std::string& plugin, std::map<std::string, PluginOp> ops) {
    for (auto& [op, fn] : ops) plugin_ops_["plugin:" + plugin + "|" + op] = std::move(fn);
}

void ShellApp::create_window() {
    const WindowConfig& w = ctx_.manifest.window;
    const bool automation = [] {
        const char* a = std::getenv("QUORVALA_AUTOMATION");
        return a && std::string(a) == "1";
    }();

    web_context_ = webkit_web_context_new();
    webkit_web_context_register_uri_scheme(web_context_, std::string(kScheme).c_str(), serve_page, this, nullptr);
    webkit_web_context_register_uri_scheme(web_context_, std::string(kAssetScheme).c_str(), serve_asset, this, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context_);
    for (std::string_view scheme : {kScheme, kAssetScheme}) {
        webkit_security_manager_register_uri_scheme_as_secure(security, std::string(scheme).c_str());
        webkit_security_manager_register_uri_scheme_as_cors_enabled(security, std::string(scheme).c_str());
    }
    if (automation) {
        webkit_web_context_set_automation_allowed(web_context_, TRUE);
        g_signal_connect(web_context_, "automation-started",
                         G_CALLBACK(+[](WebKitWebContext*, WebKitAutomationSession* session, gpointer p) {
                             auto* self = static_cast<ShellApp*>(p);
                             WebKitApplicationInfo* info = webkit_application_info_new();
                             webkit_application_info_set_name(info, self->context().manifest.product_name.c_str());
                             webkit_automation_session_set_application_info(session, info);
                             webkit_application_info_unref(info);
                             g_signal_connect(session, "create-web-view",
                                              G_CALLBACK(+[](WebKitAutomationSession*, gpointer q) -> WebKitWebView* {
                                                  return static_cast<ShellApp*>(q)->view();
                                              }),
                                              p);
                         }),
                         this);
    }

    WebKitUserContentManager* ucm = webkit_user_content_manager_new();
    g_signal_connect(ucm, "script-message-received::quorvala",
                     G_CALLBACK(+[](WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer p) {
                         JSCValue* value = webkit_javascript_result_get_js_value(result);
                         char* raw = jsc_value_is_string(value) ? jsc_value_to_string(value) : nullptr;
                         if (raw) {
                             static_cast<ShellApp*>(p)->on_script_message(raw);
                             g_free(raw);
                         }
                     }),
                     this);
    webkit_user_content_manager_register_script_message_handler(ucm, "quorvala");
    WebKitUserScript* script =
        webkit_user_script_new(ctx_.bridge_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(ucm, script);
    webkit_user_script_unref(script);

    WebKitSettings* settings = webkit_settings_new_with_settings(
        "enable-developer-extras", FALSE, "javascript-can-access-clipboard", TRUE, "enable-back-forward-navigation-gestures",
        FALSE, "enable-smooth-scrolling", TRUE, nullptr);
    view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_, "user-content-manager", ucm,
                                         "settings", settings, "is-controlled-by-automation", automation ? TRUE : FALSE,
                                         nullptr));
    g_object_unref(settings);
    g_object_unref(ucm);
    GdkRGBA dark{0.047, 0.039, 0.024, 1.0};  // the page's own background, shown until it paints
    webkit_web_view_set_background_color(view_, &dark);

    g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
    g_signal_connect(view_, "create", G_CALLBACK(+[](WebKitWebView*, WebKitNavigationAction*, gpointer) -> GtkWidget* {
                         return nullptr;  // the page opens no windows
                     }),
                     nullptr);
    g_signal_connect(view_, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent ev, gpointer p) {
                         if (ev == WEBKIT_LOAD_COMMITTED) static_cast<ShellApp*>(p)->on_page_committed();
                     }),
                     this);
    g_signal_connect(view_, "web-process-terminated",
                     G_CALLBACK(+[](WebKitWebView* v, WebKitWebProcessTerminationReason, gpointer p) {
                         spdlog::error("the page's web process ended; reloading");
                         static_cast<ShellApp*>(p)->outbox().reset();
                         webkit_web_view_reload(v);
                     }),
                     this);
    g_signal_connect(view_, "button-press-event", G_CALLBACK(+[](GtkWidget*, GdkEventButton* e, gpointer p) -> gboolean {
                         static_cast<ShellApp*>(p)->remember_button_press(e->button, e->x_root, e->y_root, e->time);
                         return FALSE;
                     }),
                     this);
    // Automation sessions may ask to close the view; the window stays ours.
    g_signal_connect(view_, "close", G_CALLBACK(+[](WebKitWebView*, gpointer p) {
                         static_cast<ShellApp*>(p)->close_window("main");
                     }),
                     this);

    // The window: no title bar strip. The page fills the whole window and
    // draws its own title bar; the window buttons float over its top-left
    // corner, as the manifest's overlay title bar asks.
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window_), w.title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(window_), w.width, w.height);
    gtk_window_set_resizable(GTK_WINDOW(window_), TRUE);
    GtkWidget* overlay = gtk_overlay_new();
    gtk_widget_set_size_request(overlay, w.min_width, w.min_height);
    gtk_container_add(GTK_CONTAINER(overlay), GTK_WIDGET(view_));
    if (w.overlay_title_bar) {
        GtkWidget* empty = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
        gtk_widget_set_no_show_all(empty, TRUE);
        gtk_window_set_titlebar(GTK_WINDOW(window_), empty);

        GtkWidget* buttons = gtk_header_bar_new();
        gtk_header_bar_set_show_close_button(GTK_HEADER_BAR(buttons), TRUE);
        gtk_header_bar_set_decoration_layout(GTK_HEADER_BAR(buttons), "close,minimize,maximize:");
        gtk_style_context_add_class(gtk_widget_get_style_context(buttons), "quorvala-window-buttons");
        GtkCssProvider* css = gtk_css_provider_new();
        gtk_css_provider_load_from_data(css,
                                        "headerbar.quorvala-window-buttons { background: transparent; border: none;"
                                        " box-shadow: none; min-height: 0; padding: 6px 8px; margin: 0; }"
                                        "headerbar.quorvala-window-buttons button.titlebutton { margin: 0 2px;"
                                        " min-height: 20px; min-width: 20px; padding: 2px; }",
                                        -1, nullptr);
        gtk_style_context_add_provider(gtk_widget_get_style_context(buttons), GTK_STYLE_PROVIDER(css),
                                       GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
        g_object_unref(css);
        gtk_widget_set_halign(buttons, GTK_ALIGN_START);
        gtk_widget_set_valign(buttons, GTK_ALIGN_START);
        gtk_overlay_add_overlay(GTK_OVERLAY(overlay), buttons);
    }
    gtk_container_add(GTK_CONTAINER(window_), overlay);
    set_window_icon(GTK_WINDOW(window_), ctx_.assets);

    g_signal_connect(window_, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer p) -> gboolean {
                         return static_cast<ShellApp*>(p)->on_close_requested() ? TRUE : FALSE;
                     }),
                     this);
    g_signal_connect(window_, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer p) {
                         static_cast<ShellApp*>(p)->on_window_destroyed();
                     }),
                     this);
    if (w.drag_drop) connect_drag_drop(*this);

    std::string start = std::string(kOrigin) + "/" + w.url;
    webkit_web_view_load_uri(view_, start.c_str());
    gtk_widget_show_all(window_);
    gtk_widget_grab_focus(GTK_WIDGET(view_));
}

void ShellApp::quit(int code) {
    if (quitting_) return;
    quitting_ = true;
    exit_code_ = code;
    outbox_.reset();
    gtk_main_quit();
}

bool ShellApp::on_close_requested() {
    if (quitting_ || !close_requested_) return false;
    return close_requested_(shared_from_this());
}

void ShellApp::on_window_destroyed() {
    window_ = nullptr;
    view_ = nullptr;
    quit(exit_code_);
}

void ShellApp::on_page_committed() {
    // The page that was there is gone: its channels close and its pending
    // answers are dropped; the new page starts a new generation.
    outbox_.reset();
}

void ShellApp::remember_button_press(unsigned button, double root_x, double root_y, uint32_t time) {
    last_press_ = Press{button, root_x, root_y, time};
}

void ShellApp::on_script_message(const std::string& raw) {
    // Only our own page in the main window may call in.
    if (!view_ || !is_own_origin(webkit_web_view_get_uri(view_) ? webkit_web_view_get_uri(view_) : "")) {
        spdlog::warn("ignored an IPC message from a page of another origin");
        return;
    }
    auto msg = parse_message(raw);
    if (!msg) {
        spdlog::warn("ignored a malformed IPC message");
        return;
    }
    const uint64_t gen = outbox_.generation();
    if (msg->kind == IncomingMessage::Kind::Channel) {
        outbox_.open_channel(msg->id);
        return;
    }
    if (msg->error) {
        outbox_.push_answer(gen, msg->id, false, json_string(*msg->error));
        return;
    }
    if (msg->command.rfind("plugin:", 0) == 0) {
        handle_plugin_call(gen, msg->id, msg->command, msg->payload ? std::move(*msg->payload) : Json());
        return;
    }
    {
        std::lock_guard g(work_m_);
        jobs_.push_back(Job{gen, msg->id, std::move(msg->command), std::move(msg->payload)});
    }
    work_cv_.notify_one();
}

void ShellApp::handle_plugin_call(uint64_t generation, uint64_t callback, const std::string& op, Json args) {
    auto reply = [this, generation, callback](bool ok, std::string json) {
        outbox_.push_answer(generation, callback, ok, std::move(json));
    };
    if (!acl_allows(ctx_.manifest.capabilities, ctx_.manifest.window.label, true, op)) {
        reply(false, json_string(acl_refusal(op)));
        return;
    }
    auto it = plugin_ops_.find(op);
    if (it == plugin_ops_.end()) {
        const Answer a = command_not_found(op);
        reply(a.ok, a.json);
        return;
    }
    PluginCall call{op, args.is_object() ? std::move(args) : Json::object(), reply};
    try {
        it->second(call);
    } catch (const std::exception& e) {
        reply(false, json_string(std::string("invalid args for command `") + op + "`: " + e.what()));
    }
}

void ShellApp::worker_loop() {
    for (;;) {
        Job job;
        {
            std::unique_lock l(work_m_);
            work_cv_.wait(l, [&] { return !jobs_.empty(); });
            job = std::move(jobs_.front());
            jobs_.pop_front();
        }
        tl_generation = job.generation;
        Invocation inv{job.command, job.payload ? &*job.payload : nullptr, this, shared_from_this()};
        std::optional<Answer> answer;
        try {
            answer = dispatcher_->dispatch(inv);
        } catch (const std::exception& e) {
            answer = Answer{false, json_string(std::string("Internal error: ") + e.what())};
        }
        if (!answer) answer = command_not_found(job.command);
        outbox_.push_answer(job.generation, job.callback, answer->ok, std::move(answer->json));
        tl_generation = 0;
    }
}

namespace {

// A string argument for the page that owns `text` without copying it. The
// outbox only makes valid UTF-8 (base64, and JSON whose answers it sanitizes),
// so the variant is built as trusted.
GVariant* string_argument(std::string text) {
    auto* heap = new std::string(std::move(text));
    return g_variant_new_from_data(G_VARIANT_TYPE_STRING, heap->c_str(), heap->size() + 1, TRUE,
                                   [](gpointer p) { delete static_cast<std::string*>(p); }, heap);
}

// The page's side of a batch: the arguments arrive as values, so the bytes
// are never parsed as script, and this body compiles once.
constexpr const char kDeliverBody[] = "const q = window.__QUORVALA__; if (q) q.__deliver(h, d);";

}  // namespace

void ShellApp::flush_outbox() {
    while (auto batch = outbox_.take()) {
        if (!view_) {
            outbox_.delivered(batch->token);
            continue;
        }
        struct Pending {
            ShellApp* app;
            uint64_t token;
        };
        GVariantBuilder args;
        g_variant_builder_init(&args, G_VARIANT_TYPE_VARDICT);
        g_variant_builder_add(&args, "{sv}", "h", string_argument(std::move(batch->header)));
        g_variant_builder_add(&args, "{sv}", "d", string_argument(std::move(batch->data)));
        // WebKit reads the arguments during the call and leaves the floating
        // reference alone: hold it here and let it go right after.
        GVariant* arguments = g_variant_ref_sink(g_variant_builder_end(&args));
        auto* pending = new Pending{this, batch->token};
        webkit_web_view_call_async_javascript_function(
            view_, kDeliverBody, -1, arguments, nullptr, nullptr, nullptr,
            [](GObject* source, GAsyncResult* result, gpointer p) {
                auto* done = static_cast<Pending*>(p);
                GError* err = nullptr;
                JSCValue* v = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &err);
                if (v) g_object_unref(v);
                if (err) g_error_free(err);
                // Run or failed (page gone): either way the batch no longer counts.
                done->app->outbox().delivered(done->token);
                delete done;
            },
            pending);
        g_variant_unref(arguments);
    }
}

void ShellApp::drain_main_queue() {
    std::deque<std::function<void()>> fns;
    {
        std::lock_guard g(main_m_);
        fns.swap(main_queue_);
        main_scheduled_ = false;
    }
    for (auto& fn : fns) {
        try {
            fn();
        } catch (const std::exception& e) {
            spdlog::error("main-thread task failed: {}", e.what());
        }
    }
}

void ShellApp::emit_text(const std::string& event, std::string payload_json) {
    outbox_.push_event(event, std::move(payload_json));
}

void ShellApp::run_on_main(std::function<void()> fn) {
    bool schedule = false;
    {
        std::lock_guard g(main_m_);
        main_queue_.push_back(std::move(fn));
        if (!main_scheduled_) main_scheduled_ = schedule = true;
    }
    if (schedule) {
        g_idle_add_full(
            G_PRIORITY_DEFAULT,
            [](gpointer p) -> gboolean {
                static_cast<ShellApp*>(p)->drain_main_queue();
                return G_SOURCE_REMOVE;
            },
            this, nullptr);
    }
}

void ShellApp::call_on_main_sync(const std::function<void()>& fn) {
    if (on_main_thread()) {
        fn();
        return;
    }
    auto done = std::make_shared<std::promise<void>>();
    auto fut = done->get_future();
    run_on_main([fn, done] {
        try {
            fn();
        } catch (...) {
        }
        done->set_value();
    });
    fut.wait();
}

std::shared_ptr<OutputChannel> ShellApp::channel(uint64_t id) {
    return outbox_.find_channel(tl_generation ? tl_generation : outbox_.generation(), id);
}

void ShellApp::exit(int code) {
    run_on_main([this, code] { quit(code); });
}

bool ShellApp::close_window(const std::string& label) {
    if (label != ctx_.manifest.window.label) return false;
    bool found = false;
    call_on_main_sync([&] {
        if (!window_) return;
        found = true;
        gtk_window_close(GTK_WINDOW(window_));
    });
    return found;
}

bool ShellApp::confirm_dialog(DialogLevel level, const std::string& title, const std::string& text) {
    auto answer = std::make_shared<std::promise<bool>>();
    auto fut = answer->get_future();
    auto show = [this, level, title, text, answer] {
        const GtkMessageType type = level == DialogLevel::Warning ? GTK_MESSAGE_WARNING
                                    : level == DialogLevel::Error ? GTK_MESSAGE_ERROR
                                                                  : GTK_MESSAGE_INFO;
        GtkWidget* dlg = gtk_message_dialog_new(window_ ? GTK_WINDOW(window_) : nullptr, GTK_DIALOG_MODAL, type,
                                                GTK_BUTTONS_OK_CANCEL, "%s", title.c_str());
        gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dlg), "%s", text.c_str());
        gtk_window_set_title(GTK_WINDOW(dlg), title.c_str());
        auto* slot = new std::shared_ptr<std::promise<bool>>(answer);
        g_signal_connect(dlg, "response", G_CALLBACK(+[](GtkDialog* d, gint response, gpointer p) {
                             auto* s = static_cast<std::shared_ptr<std::promise<bool>>*>(p);
                             (*s)->set_value(response == GTK_RESPONSE_OK);
                             delete s;
                             gtk_widget_destroy(GTK_WIDGET(d));
                         }),
                         slot);
        gtk_widget_show(dlg);
    };
    if (on_main_thread()) {
        // Not meant for the main thread; answer without blocking it forever.
        show();
        while (fut.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready) gtk_main_iteration();
        return fut.get();
    }
    run_on_main(show);
    return fut.get();
}

void ShellApp::notify(const std::string& title, const std::string& body) {
    {
        std::lock_guard g(note_m_);
        notes_.emplace_back(title, body);
    }
    note_cv_.notify_one();
}

// Whether the notification server interprets the body as markup; asked once.
static bool server_reads_markup() {
    static const bool markup = [] {
        bool found = false;
        GList* caps = notify_get_server_caps();
        for (GList* c = caps; c; c = c->next) {
            if (g_strcmp0(static_cast<const char*>(c->data), "body-markup") == 0) found = true;
        }
        g_list_free_full(caps, g_free);
        return found;
    }();
    return markup;
}

void ShellApp::notifier_loop() {
    bool ready = false;
    for (;;) {
        std::pair<std::string, std::string> note;
        {
            std::unique_lock l(note_m_);
            note_cv_.wait(l, [&] { return !notes_.empty(); });
            note = std::move(notes_.front());
            notes_.pop_front();
        }
        if (!ready) ready = notify_init(ctx_.manifest.product_name.c_str());
        if (!ready) {
            spdlog::warn("desktop notifications are not available");
            continue;
        }
        // Titles and bodies are plain text: a server that reads the body as
        // markup gets it escaped, so "<b>" or "&amp;" show as typed.
        std::string body = note.second;
        if (server_reads_markup()) {
            gchar* esc = g_markup_escape_text(body.c_str(), static_cast<gssize>(body.size()));
            body = esc;
            g_free(esc);
        }
        NotifyNotification* n = notify_notification_new(note.first.c_str(), body.c_str(), nullptr);
        GError* err = nullptr;
        if (!notify_notification_show(n, &err)) {
            spdlog::warn("failed to show a notification: {}", err ? err->message : "unknown error");
            if (err) g_error_free(err);
        }
        g_object_unref(n);
    }
}

Result<std::optional<std::string>, std::string> ShellApp::clipboard_text() {
    std::optional<std::string> out;
    call_on_main_sync([&] {
        gchar* t = gtk_clipboard_wait_for_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD));
        if (t) {
            out = std::string(t);
            g_free(t);
        }
    });
    return out;
}

Result<std::optional<RgbaImage>, std::string> ShellApp::clipboard_image() {
    std::optional<RgbaImage> out;
    call_on_main_sync([&] {
        GdkPixbuf* pb = gtk_clipboard_wait_for_image(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD));
        if (!pb) return;
        GdkPixbuf* rgba = gdk_pixbuf_add_alpha(pb, FALSE, 0, 0, 0);
        g_object_unref(pb);
        if (!rgba) return;
        RgbaImage img;
        img.width = static_cast<uint32_t>(gdk_pixbuf_get_width(rgba));
        img.height = static_cast<uint32_t>(gdk_pixbuf_get_height(rgba));
        const int stride = gdk_pixbuf_get_rowstride(rgba);
        const guchar* px = gdk_pixbuf_read_pixels(rgba);
        img.rgba.resize(size_t(img.width) * img.height * 4);
        for (uint32_t y = 0; y < img.height; ++y)
            std::memcpy(img.rgba.data() + size_t(y) * img.width * 4, px + size_t(y) * stride, size_t(img.width) * 4);
        g_object_unref(rgba);
        out = std::move(img);
    });
    return out;
}

Result<void, std::string> ShellApp::set_clipboard_image(const RgbaImage& image) {
    if (image.width == 0 || image.height == 0 || image.rgba.size() != size_t(image.width) * image.height * 4)
        return std::string("the image has no pixels or the wrong size");
    std::string error;
    call_on_main_sync([&] {
        GBytes* bytes = g_bytes_new(image.rgba.data(), image.rgba.size());
        GdkPixbuf* pb = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(image.width),
                                                  static_cast<int>(image.height), static_cast<int>(image.width * 4));
        g_bytes_unref(bytes);
        if (!pb) {
            error = "could not make an image of the pixels";
            return;
        }
        GtkClipboard* cb = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
        gtk_clipboard_set_image(cb, pb);
        gtk_clipboard_store(cb);
        g_object_unref(pb);
    });
    if (!error.empty()) return error;
    return {};
}

}  // namespace quorvala::shell
