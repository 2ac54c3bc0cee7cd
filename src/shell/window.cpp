// The window "main": its web context and view, the overlay window buttons,
// the icon, and file drag-and-drop.
#include "core/utf8.hpp"
#include "shell/gl_renderer.hpp"
#include "shell/glib_handles.hpp"
#include "shell/shell_app.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>
#include <epoxy/gl.h>

#include <spdlog/spdlog.h>

#include <cstdlib>

namespace quorvala::shell {

namespace {

// The window icon: the page's logo mark (favicon.svg), when the page has one.
void set_window_icon(GtkWindow* window, const AssetTable& assets) {
    auto svg = assets.body("/favicon.svg");
    if (!svg) return;
    glib::Object<GdkPixbufLoader> loader(gdk_pixbuf_loader_new_with_mime_type("image/svg+xml", nullptr));
    if (!loader) return;
    gdk_pixbuf_loader_set_size(loader.get(), 128, 128);
    if (gdk_pixbuf_loader_write(loader.get(), reinterpret_cast<const guchar*>(svg->data()), svg->size(), nullptr) &&
        gdk_pixbuf_loader_close(loader.get(), nullptr)) {
        if (GdkPixbuf* icon = gdk_pixbuf_loader_get_pixbuf(loader.get())) gtk_window_set_icon(window, icon);
    } else {
        gdk_pixbuf_loader_close(loader.get(), nullptr);
    }
}

// GTK's close, minimise and maximise buttons, floating over the page's
// top-left corner on a transparent header bar.
GtkWidget* window_buttons() {
    GtkWidget* buttons = gtk_header_bar_new();
    gtk_header_bar_set_show_close_button(GTK_HEADER_BAR(buttons), TRUE);
    gtk_header_bar_set_decoration_layout(GTK_HEADER_BAR(buttons), "close,minimize,maximize:");
    gtk_style_context_add_class(gtk_widget_get_style_context(buttons), "quorvala-window-buttons");
    glib::Object<GtkCssProvider> css(gtk_css_provider_new());
    gtk_css_provider_load_from_data(css.get(),
                                    "headerbar.quorvala-window-buttons { background: transparent; border: none;"
                                    " box-shadow: none; min-height: 0; padding: 6px 8px; margin: 0; }"
                                    "headerbar.quorvala-window-buttons button.titlebutton { margin: 0 2px;"
                                    " min-height: 20px; min-width: 20px; padding: 2px; }",
                                    -1, nullptr);
    gtk_style_context_add_provider(gtk_widget_get_style_context(buttons), GTK_STYLE_PROVIDER(css.get()),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    gtk_widget_set_halign(buttons, GTK_ALIGN_START);
    gtk_widget_set_valign(buttons, GTK_ALIGN_START);
    return buttons;
}

// The OpenGL renderer this display's windows would draw with, empty when they
// get no OpenGL at all. It asks through a window of its own, destroyed again:
// in GTK 3 a window that ever made an OpenGL context paints every frame
// through OpenGL from then on, which under a software renderer costs the
// processor at each repaint of the main window.
std::string gl_renderer() {
    GdkWindowAttr attributes{};
    attributes.window_type = GDK_WINDOW_TOPLEVEL;
    attributes.wclass = GDK_INPUT_OUTPUT;
    attributes.width = 1;
    attributes.height = 1;
    GdkWindow* probe = gdk_window_new(nullptr, &attributes, 0);
    std::string renderer;
    {
        GError* raw_err = nullptr;
        glib::Object<GdkGLContext> context(gdk_window_create_gl_context(probe, &raw_err));
        glib::Error err(raw_err);
        raw_err = nullptr;
        if (context && gdk_gl_context_realize(context.get(), &raw_err)) {
            gdk_gl_context_make_current(context.get());
            const auto* text = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
            renderer = text ? text : "";
            gdk_gl_context_clear_current();
        }
        glib::Error realize_err(raw_err);
    }
    gdk_window_destroy(probe);
    return renderer;
}

}  // namespace

void ShellApp::create_window() {
    const WindowConfig& w = ctx_.manifest.window;
    const bool automation = [] {
        const char* a = std::getenv("QUORVALA_AUTOMATION");
        return a && std::string(a) == "1";
    }();

    theme_ = std::make_unique<WindowTheme>(*this);
    web_context_ = webkit_web_context_new();
    register_schemes(*this, web_context_);
    if (automation) {
        webkit_web_context_set_automation_allowed(web_context_, TRUE);
        glib::connect(web_context_, "automation-started", [this](WebKitWebContext*, WebKitAutomationSession* session) {
            WebKitApplicationInfo* info = webkit_application_info_new();
            webkit_application_info_set_name(info, ctx_.manifest.product_name.c_str());
            webkit_automation_session_set_application_info(session, info);
            webkit_application_info_unref(info);
            glib::connect(session, "create-web-view", [this](WebKitAutomationSession*) { return view_; });
        });
    }

    glib::Object<WebKitUserContentManager> ucm(webkit_user_content_manager_new());
    glib::connect(ucm.get(), "script-message-received::quorvala",
                  [this](WebKitUserContentManager*, WebKitJavascriptResult* result) {
                      JSCValue* value = webkit_javascript_result_get_js_value(result);
                      if (!jsc_value_is_string(value)) return;
                      glib::String raw(jsc_value_to_string(value));
                      if (raw) on_page_text(raw.get());
                  });
    webkit_user_content_manager_register_script_message_handler(ucm.get(), "quorvala");
    WebKitUserScript* script =
        webkit_user_script_new(ctx_.bridge_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(ucm.get(), script);
    webkit_user_script_unref(script);

    glib::Object<WebKitSettings> settings(webkit_settings_new_with_settings(
        "enable-developer-extras", FALSE, "javascript-can-access-clipboard", TRUE, "enable-back-forward-navigation-gestures",
        FALSE, "enable-smooth-scrolling", TRUE, nullptr));
    view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_, "user-content-manager",
                                         ucm.get(), "settings", settings.get(), "is-controlled-by-automation",
                                         automation ? TRUE : FALSE, nullptr));
    GdkRGBA dark{0.047, 0.039, 0.024, 1.0};  // the page's own background, shown until it paints
    webkit_web_view_set_background_color(view_, &dark);

    connect_navigation_policy(view_);
    glib::connect(view_, "load-changed", [this](WebKitWebView*, WebKitLoadEvent ev) {
        if (ev == WEBKIT_LOAD_COMMITTED) on_page_committed();
    });
    glib::connect(view_, "web-process-terminated", [this](WebKitWebView* v, WebKitWebProcessTerminationReason) {
        on_web_process_ended(v);
    });
    glib::connect(view_, "button-press-event", [this](GtkWidget*, GdkEventButton* e) -> gboolean {
        remember_button_press(e->button, e->x_root, e->y_root, e->time);
        return FALSE;
    });
    // Automation sessions may ask to close the view; the window stays ours.
    glib::connect(view_, "close", [this](WebKitWebView*) { close_window("main"); });

    // The window: no title bar strip. The page fills the whole window and
    // draws its own title bar; the window buttons float over its top-left
    // corner, as the manifest's overlay title bar asks.
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window_), w.title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(window_), w.width, w.height);
    gtk_window_set_resizable(GTK_WINDOW(window_), TRUE);
    GtkWidget* overlay = gtk_overlay_new();
    overlay_ = overlay;
    gtk_widget_set_size_request(overlay, w.min_width, w.min_height);
    gtk_container_add(GTK_CONTAINER(overlay), GTK_WIDGET(view_));
    if (w.overlay_title_bar) {
        GtkWidget* empty = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
        gtk_widget_set_no_show_all(empty, TRUE);
        gtk_window_set_titlebar(GTK_WINDOW(window_), empty);
        gtk_overlay_add_overlay(GTK_OVERLAY(overlay), window_buttons());
    }
    gtk_container_add(GTK_CONTAINER(window_), overlay);
    set_window_icon(GTK_WINDOW(window_), ctx_.assets);

    // Where OpenGL draws on the processor, the web view paints what changed
    // straight into the window: composited drawing would redraw the window
    // through the software renderer at every frame (a terminal printing fast
    // kept several cores busy that way), and slows the page's own thread.
    const std::string renderer = gl_renderer();
    if (software_gl_renderer(renderer)) {
        webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(view_),
                                                         WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
        spdlog::info("OpenGL draws in software ({}): the page paints without compositing", renderer);
    }

    glib::connect(window_, "delete-event",
                  [this](GtkWidget*, GdkEvent*) -> gboolean { return on_close_requested() ? TRUE : FALSE; });
    glib::connect(window_, "destroy", [this](GtkWidget*) { on_window_destroyed(); });
    if (w.drag_drop) connect_drag_drop(*this);

    std::string start = std::string(kOrigin) + "/" + w.url;
    webkit_web_view_load_uri(view_, start.c_str());
    gtk_widget_show_all(window_);
    gtk_widget_grab_focus(GTK_WIDGET(view_));
}

void ShellApp::on_web_process_ended(WebKitWebView* view) {
    // The page that was there is gone: its channels close and bees go on
    // filling their own buffers until a page attaches again.
    outbox_.reset();
    if (reload_guard_.may_reload(ReloadGuard::Clock::now())) {
        spdlog::error("the page's web process ended; reloading");
        webkit_web_view_reload(view);
        return;
    }
    spdlog::error("the page's web process ended {} times within {} s; not loading it again",
                  ReloadGuard::kMaxReloads + 1, ReloadGuard::kSpan.count());
    if (!overlay_ || page_error_) return;
    // A plain message in place of the page; the window buttons stay on top,
    // and closing the window still stops every bee.
    gtk_widget_hide(GTK_WIDGET(view));
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 12);
    gtk_widget_set_halign(box, GTK_ALIGN_CENTER);
    gtk_widget_set_valign(box, GTK_ALIGN_CENTER);
    GtkWidget* title = gtk_label_new(nullptr);
    gtk_label_set_markup(GTK_LABEL(title), "<big><b>The window's page stopped working</b></big>");
    GtkWidget* text = gtk_label_new(
        "Its web process ended again and again, so it is not loaded any more.\n"
        "Your bees keep running. Close the window to quit Quorvala, then start it again.");
    gtk_label_set_justify(GTK_LABEL(text), GTK_JUSTIFY_CENTER);
    gtk_label_set_line_wrap(GTK_LABEL(text), TRUE);
    gtk_box_pack_start(GTK_BOX(box), title, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(box), text, FALSE, FALSE, 0);
    gtk_overlay_add_overlay(GTK_OVERLAY(overlay_), box);
    gtk_overlay_reorder_overlay(GTK_OVERLAY(overlay_), box, 0);
    gtk_widget_show_all(box);
    page_error_ = box;
}

// Files dragged over the window reach the page as drag-drop events instead
// of being opened by the web view.
void connect_drag_drop(ShellApp& app) {
    struct Dnd {
        ShellApp* app = nullptr;
        bool inside = false;
        bool dropping = false;
        bool leave_pending = false;
        std::vector<std::string> paths;
        double x = 0, y = 0;

        void emit(const char* type) const {
            Json list = Json::array();
            for (const auto& s : paths) list.push_back(utf8::sanitize(s));
            app->emit(kDragDropEvent, Json{{"type", type}, {"paths", list}, {"position", {{"x", x}, {"y", y}}}});
        }
    };
    auto dnd = std::make_shared<Dnd>();  // held by the view's handlers
    dnd->app = &app;
    GtkWidget* view = GTK_WIDGET(app.view());
    static const auto request_uris = [](GtkWidget* w, GdkDragContext* ctx, guint time) {
        gtk_drag_get_data(w, ctx, gdk_atom_intern_static_string("text/uri-list"), time);
    };

    glib::connect(view, "drag-motion", [dnd](GtkWidget* w, GdkDragContext* ctx, gint x, gint y, guint time) -> gboolean {
        dnd->leave_pending = false;
        dnd->x = x;
        dnd->y = y;
        if (!dnd->inside) {
            dnd->inside = true;
            dnd->dropping = false;
            dnd->paths.clear();
            request_uris(w, ctx, time);  // "enter" goes out with the paths
        } else {
            dnd->emit("over");
        }
        gdk_drag_status(ctx, GDK_ACTION_COPY, time);
        return TRUE;
    });
    glib::connect(view, "drag-leave", [dnd](GtkWidget* w, GdkDragContext*, guint) {
        g_signal_stop_emission_by_name(w, "drag-leave");
        // GTK sends a leave just before a drop, in the same turn: decide once
        // this turn is over.
        dnd->leave_pending = true;
        dnd->app->run_on_main([dnd] {
            if (!dnd->leave_pending || dnd->dropping) return;
            dnd->leave_pending = false;
            dnd->inside = false;
            dnd->paths.clear();
            dnd->emit("leave");
        });
    });
    glib::connect(view, "drag-drop", [dnd](GtkWidget* w, GdkDragContext* ctx, gint x, gint y, guint time) -> gboolean {
        dnd->dropping = true;
        dnd->leave_pending = false;
        dnd->x = x;
        dnd->y = y;
        request_uris(w, ctx, time);
        return TRUE;
    });
    glib::connect(view, "drag-data-received",
                  [dnd](GtkWidget* w, GdkDragContext* ctx, gint, gint, GtkSelectionData* sel, guint, guint time) {
                      g_signal_stop_emission_by_name(w, "drag-data-received");
                      dnd->paths.clear();
                      gchar** uris = gtk_selection_data_get_uris(sel);
                      for (gchar** u = uris; u && *u; ++u) {
                          glib::String file(g_filename_from_uri(*u, nullptr, nullptr));
                          if (file) dnd->paths.emplace_back(file.get());
                      }
                      g_strfreev(uris);
                      dnd->emit(dnd->dropping ? "drop" : "enter");
                      if (dnd->dropping) {
                          gtk_drag_finish(ctx, TRUE, FALSE, time);
                          dnd->dropping = false;
                          dnd->inside = false;
                      }
                  });
}

}  // namespace quorvala::shell
