// The shell's plugins and its own operations for the page: opener ("shell"),
// dialog, updater (updater_plugin.cpp), notification, process, and app
// information, events and window.
#include "core/logging.hpp"
#include "core/process.hpp"
#include "core/utf8.hpp"
#include "shell/file_filters.hpp"
#include "shell/glib_handles.hpp"
#include "shell/shell_app.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <spdlog/spdlog.h>

namespace quorvala::shell {

namespace {

// A missing key and a value of another type both give the fallback, so a wrongly typed argument
// counts as absent and raises no error. An empty string that is present is returned as it is, not
// replaced by the fallback.
std::string str(const Json& args, const char* key, const std::string& fallback = "") {
    auto it = args.find(key);
    return it != args.end() && it->is_string() ? it->get<std::string>() : fallback;
}

// Only a JSON true counts: a missing key, the number 1 or the text "true" all read as false.
bool flag(const Json& args, const char* key) {
    auto it = args.find(key);
    return it != args.end() && it->is_boolean() && it->get<bool>();
}

// handle_plugin_call sends no answer of its own when an operation returns normally, so each path
// through an operation has to end in ok, fail or a later reply; otherwise the page's call stays
// unanswered.
void ok(PluginCall& c, const Json& v = nullptr) { c.reply(true, json::dump(v)); }
void fail(PluginCall& c, const std::string& text) { c.reply(false, json::dump(Json(text))); }

// Null when there is no window; GTK takes a null parent for a dialog, so the dialogs below can use
// this without checking.
GtkWindow* win(ShellApp& app) { return app.window() ? GTK_WINDOW(app.window()) : nullptr; }

// Checks that the call names the one window there is.
bool main_window(ShellApp& app, PluginCall& c) {
    // A call without a label means the main window.
    const std::string label = str(c.args, "label", app.context().manifest.window.label);
    // The window itself is checked too, so after a true result callers can use win() and window()
    // without a null check. On false the failure has already been answered, and the caller must
    // just return, or the call would be answered twice.
    if (label != app.context().manifest.window.label || !app.window()) {
        fail(c, "window not found");
        return false;
    }
    return true;
}

void add_filters(GtkFileChooser* chooser, const Json& filters) {
    // Null arrives here when the page sent no filters; the chooser then has none.
    if (!filters.is_array()) return;
    for (const auto& f : filters) {
        if (!f.is_object()) continue;
        GtkFileFilter* filter = gtk_file_filter_new();
        gtk_file_filter_set_name(filter, str(f, "name").c_str());
        if (f.contains("extensions") && f["extensions"].is_array())
            for (const auto& e : f["extensions"])
                if (e.is_string()) gtk_file_filter_add_pattern(filter, extension_glob(e.get<std::string>()).c_str());
        // The new filter starts with a floating reference, which the chooser takes over here, so
        // nothing is released in this function.
        gtk_file_chooser_add_filter(chooser, filter);
    }
}

// A file or folder chooser; answers a path, a list of paths, or null.
void file_dialog(ShellApp& app, PluginCall& c, bool save) {
    // Without an options object an empty one stands in, and each lookup below falls back to its
    // default.
    const Json options = c.args.contains("options") && c.args["options"].is_object() ? c.args["options"] : Json::object();
    const bool directory = flag(options, "directory");
    const bool multiple = flag(options, "multiple");
    // Saving wins over "directory": a save call with both set still asks for a file name.
    const GtkFileChooserAction action = save        ? GTK_FILE_CHOOSER_ACTION_SAVE
                                        : directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                                    : GTK_FILE_CHOOSER_ACTION_OPEN;
    const std::string title = str(options, "title", save ? "Save" : directory ? "Choose a folder" : "Open");
    GtkWidget* dlg = gtk_file_chooser_dialog_new(title.c_str(), win(app), action, "_Cancel", GTK_RESPONSE_CANCEL,
                                                 save ? "_Save" : "_Open", GTK_RESPONSE_ACCEPT, nullptr);
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dlg);
    // GTK does not support multiple selection in a save chooser, so the option is dropped there.
    gtk_file_chooser_set_select_multiple(chooser, multiple && !save);
    if (save) gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    const std::string def = str(options, "defaultPath");
    if (!def.empty()) {
        std::error_code ec;
        // The error code form does not throw, so a path that is missing or unreadable simply
        // counts as not being a folder.
        if (std::filesystem::is_directory(def, ec)) {
            gtk_file_chooser_set_current_folder(chooser, def.c_str());
        } else if (save) {
            const std::filesystem::path p(def);
            // For a save, "/tmp/notes/a.txt" opens the folder "/tmp/notes" with "a.txt" as the
            // suggested name. A bare "a.txt" has no parent, so only the name is set and the
            // chooser picks the folder.
            if (p.has_parent_path()) gtk_file_chooser_set_current_folder(chooser, p.parent_path().c_str());
            gtk_file_chooser_set_current_name(chooser, p.filename().c_str());
        } else {
            gtk_file_chooser_set_filename(chooser, def.c_str());
        }
    }
    add_filters(chooser, options.value("filters", Json()));
    // The response comes after this function has returned and the PluginCall, a local of
    // handle_plugin_call, is gone. The handler therefore holds its own copy of the reply and must
    // not capture c by reference.
    glib::connect(dlg, "response", [reply = c.reply, list_all = multiple && !save](GtkDialog* d, gint response) {
        Json result = nullptr;
        // Cancel, Escape and closing the dialog all skip this block and answer null.
        if (response == GTK_RESPONSE_ACCEPT) {
            // The list and its strings belong to the caller: each string is freed once copied,
            // then the list cells.
            GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(d));
            Json list = Json::array();
            for (GSList* l = files; l; l = l->next) {
                // A file name on Linux can be any bytes, but the answer is JSON text, which has to
                // be UTF-8.
                list.push_back(utf8::sanitize(static_cast<const char*>(l->data)));
                g_free(l->data);
            }
            g_slist_free(files);
            // With multiple selection even one file comes as a list, ["/tmp/a"]; otherwise the
            // answer is the bare string "/tmp/a".
            if (list_all) result = list;
            else if (!list.empty()) result = list[0];
        }
        reply(true, json::dump(result));
        gtk_widget_destroy(GTK_WIDGET(d));
    });
    gtk_window_set_modal(GTK_WINDOW(dlg), TRUE);
    // Showing the dialog instead of running it in a nested loop lets this function return at once;
    // the answer follows from the response handler.
    gtk_widget_show(dlg);
}

// A message, or a two-button question; answers true for OK/Yes.
void message_dialog(ShellApp& app, PluginCall& c) {
    // A kind other than "warning" or "error" is shown as information.
    const std::string kind = str(c.args, "kind", "info");
    const GtkMessageType type = kind == "warning" ? GTK_MESSAGE_WARNING
                                : kind == "error" ? GTK_MESSAGE_ERROR
                                                  : GTK_MESSAGE_INFO;
    const std::string buttons = str(c.args, "buttons", "Ok");
    const std::string title = str(c.args, "title", app.context().manifest.product_name);
    // The message is passed through "%s" so that a percent sign in the page's text is not read as
    // a format. No stock buttons are asked for, because they are added below with the page's
    // labels.
    GtkWidget* dlg = gtk_message_dialog_new(win(app), GTK_DIALOG_MODAL, type, GTK_BUTTONS_NONE, "%s",
                                            str(c.args, "message").c_str());
    gtk_window_set_title(GTK_WINDOW(dlg), title.c_str());
    const bool yes_no = buttons == "YesNo";
    // Any value other than "OkCancel" and "YesNo" leaves a single OK button.
    if (buttons == "OkCancel" || yes_no) {
        gtk_dialog_add_button(GTK_DIALOG(dlg), str(c.args, "cancelLabel", yes_no ? "_No" : "_Cancel").c_str(),
                              GTK_RESPONSE_CANCEL);
    }
    // Yes and OK share one response code, so the handler below needs a single comparison for both
    // kinds of question.
    gtk_dialog_add_button(GTK_DIALOG(dlg), str(c.args, "okLabel", yes_no ? "_Yes" : "_OK").c_str(), GTK_RESPONSE_OK);
    gtk_dialog_set_default_response(GTK_DIALOG(dlg), GTK_RESPONSE_OK);
    glib::connect(dlg, "response", [reply = c.reply](GtkDialog* d, gint response) {
        // Closing the dialog or pressing Escape gives another response code and so answers false,
        // even for a message with only an OK button.
        reply(true, response == GTK_RESPONSE_OK ? "true" : "false");
        gtk_widget_destroy(GTK_WIDGET(d));
    });
    gtk_widget_show(dlg);
}

}  // namespace

bool open_external(const std::string& url, std::string* error) {
    // The check has to come before the spawn, since xdg-open by itself would also open local files
    // and other schemes.
    if (!opener_allows(url)) {
        if (error)
            *error = "Not allowed to open " + logging::redact_url(url) +
                     ": only mailto:, tel:, http:// and https:// addresses open";
        return false;
    }
    process::SpawnOptions opts;
    opts.argv = {"xdg-open", url};
    opts.new_session = true;
    auto child = process::spawn(opts);
    if (!child) {
        if (error) *error = "Failed to open " + logging::redact_url(url) + ": " + YollError::os_error_text(child.error());
        return false;
    }
    // True means only that xdg-open was started. Its exit status is not looked at, so an address
    // without a handler still counts as opened.
    process::reap_detached(child.value().pid);
    return true;
}

// Must run before the page can call in; run() does so before it creates the window. The operations
// run on the main thread, after the permission check in handle_plugin_call, so they may use GTK
// directly but must not block. A std::exception they throw there becomes a failed answer.
void register_plugins(ShellApp& app) {
    // The operations keep this plain pointer, so they must not be called after the app is gone.
    ShellApp* a = &app;

    // The opener: the page's addresses go to the system's default handler.
    app.register_plugin("shell", {
        {"open", [](PluginCall& c) {
             std::string err;
             if (open_external(str(c.args, "path"), &err)) ok(c);
             else fail(c, err);
         }},
    });

    // File and message dialogs.
    app.register_plugin("dialog", {
        {"open", [a](PluginCall& c) { file_dialog(*a, c, false); }},
        {"save", [a](PluginCall& c) { file_dialog(*a, c, true); }},
        {"message", [a](PluginCall& c) { message_dialog(*a, c); }},
    });

    // The updater (updater_plugin.cpp).
    register_updater_plugin(app);

    // Notifications: permission is always granted on Linux.
    app.register_plugin("notification", {
        {"is_permission_granted", [](PluginCall& c) { ok(c, true); }},
        {"request_permission", [](PluginCall& c) { ok(c, "granted"); }},
        {"permission_state", [](PluginCall& c) { ok(c, "granted"); }},
        {"check_permissions", [](PluginCall& c) { ok(c, "granted"); }},
        {"notify", [a](PluginCall& c) {
             // Answered once the notification service has taken it, or with
             // the reason it could not be shown; the main thread never waits.
             const Json o = c.args.contains("options") && c.args["options"].is_object() ? c.args["options"] : c.args;
             // The title and body are taken from "options" when that is an object, otherwise from
             // the arguments themselves.
             a->notify_async(str(o, "title"), str(o, "body"), [reply = c.reply](Result<void, std::string> r) {
                 if (r) reply(true, json::dump(Json(nullptr)));
                 else reply(false, json::dump(Json(r.error())));
             });
         }},
    });

    // The process: exit with a status, relaunch.
    app.register_plugin("process", {
        {"exit", [a](PluginCall& c) {
             int code = 0;
             // A missing or non-integer code leaves the status at 0.
             if (c.args.contains("code") && c.args["code"].is_number_integer()) code = c.args["code"].get<int>();
             ok(c);
             a->exit(code);
         }},
        {"restart", [a](PluginCall& c) {
             // A restart ends every bee as quitting does, so while bees run
             // the user is asked the same question first; "Cancel" keeps
             // this run going (an installed update then starts next time).
             ok(c);
             // The relaunch is requested before the exit, because run() looks at that request once
             // the main loop has ended.
             auto restart = [a] {
                 a->request_relaunch();
                 a->exit(0);
             };
             // False means nothing held the restart back, so it runs here; otherwise it is left to
             // the callback. The page has had its answer by then and is not told of a "Cancel".
             if (!a->on_close_requested(restart)) restart();
         }},
    });

    // The shell's own operations.
    const Manifest& m = app.context().manifest;
    // The manifest strings are copied into the operations, so the reference m is needed only
    // during registration.
    app.register_plugin("app", {
        {"version", [v = m.version](PluginCall& c) { ok(c, v); }},
        {"name", [n = m.product_name](PluginCall& c) { ok(c, n); }},
        {"identifier", [i = m.identifier](PluginCall& c) { ok(c, i); }},
        {"shell_version", [](PluginCall& c) {
             // The version of the WebKitGTK library loaded at run time, not the application's own.
             ok(c, std::to_string(webkit_get_major_version()) + "." + std::to_string(webkit_get_minor_version()) + "." +
                       std::to_string(webkit_get_micro_version()));
         }},
        {"bundle_type", [](PluginCall& c) { ok(c); }},
    });

    app.register_plugin("event", {
        // Listeners live in the page; the shell broadcasts every event.
        {"listen", [](PluginCall& c) { ok(c); }},
        {"unlisten", [](PluginCall& c) { ok(c); }},
        {"emit", [a](PluginCall& c) {
             // The payload travels on as JSON text; a missing one is sent as null.
             a->emit_text(str(c.args, "event"), json::dump(c.args.value("payload", Json())));
             ok(c);
         }},
        {"emit_to", [a](PluginCall& c) {
             // No target is read from the arguments: this does the same as "emit".
             a->emit_text(str(c.args, "event"), json::dump(c.args.value("payload", Json())));
             ok(c);
         }},
    });

    app.register_plugin("window", {
        {"set_title", [a](PluginCall& c) {
             if (!main_window(*a, c)) return;
             gtk_window_set_title(win(*a), str(c.args, "value").c_str());
             ok(c);
         }},
        {"title", [a](PluginCall& c) {
             if (!main_window(*a, c)) return;
             const char* t = gtk_window_get_title(win(*a));
             ok(c, std::string(t ? t : ""));
         }},
        // "light" or "dark" forces the window's theme; null forces none, so
        // that the window follows the desktop.
        {"set_theme", [a](PluginCall& c) {
             if (!main_window(*a, c)) return;
             // A null value is not a string, so str hands its fallback to force.
             a->window_theme()->force(str(c.args, "value"));
             ok(c);
         }},
        // The desktop's colour preference, "light" or "dark".
        {"theme", [a](PluginCall& c) {
             if (!main_window(*a, c)) return;
             ok(c, a->window_theme()->desktop());
         }},
        {"start_dragging", [a](PluginCall& c) {
             if (!main_window(*a, c)) return;
             const auto& p = a->last_press();
             // The request arrives as a message, after the mouse event that caused it, so the
             // recorded press supplies the button, position and time GTK needs. Without a recorded
             // button the left one, 1, is assumed.
             gtk_window_begin_move_drag(win(*a), p.button ? static_cast<gint>(p.button) : 1, static_cast<gint>(p.x),
                                        static_cast<gint>(p.y), p.time ? p.time : GDK_CURRENT_TIME);
             ok(c);
         }},
        {"internal_toggle_maximize", [a](PluginCall& c) {
             if (!main_window(*a, c)) return;
             // Maximizing is a request to the window manager; the answer does not wait for it to
             // happen.
             if (gtk_window_is_maximized(win(*a))) gtk_window_unmaximize(win(*a));
             else gtk_window_maximize(win(*a));
             ok(c);
         }},
        {"set_focus", [a](PluginCall& c) {
             if (!main_window(*a, c)) return;
             gtk_window_present(win(*a));
             ok(c);
         }},
        {"show", [a](PluginCall& c) {
             if (!main_window(*a, c)) return;
             gtk_widget_show(a->window());
             ok(c);
         }},
        {"is_maximized", [a](PluginCall& c) {
             if (!main_window(*a, c)) return;
             // GTK's gboolean is an int, so without the cast the page would get 1 or 0 instead of
             // true or false. The same holds for the two queries below.
             ok(c, static_cast<bool>(gtk_window_is_maximized(win(*a))));
         }},
        {"is_focused", [a](PluginCall& c) {
             if (!main_window(*a, c)) return;
             ok(c, static_cast<bool>(gtk_window_is_active(win(*a))));
         }},
        {"is_visible", [a](PluginCall& c) {
             if (!main_window(*a, c)) return;
             ok(c, static_cast<bool>(gtk_widget_get_visible(a->window())));
         }},
        {"scale_factor", [a](PluginCall& c) {
             if (!main_window(*a, c)) return;
             ok(c, gtk_widget_get_scale_factor(a->window()));
         }},
        {"inner_size", [a](PluginCall& c) {
             if (!main_window(*a, c)) return;
             // The size is that of the window's child, which leaves out the window's own
             // decorations.
             GtkWidget* content = gtk_bin_get_child(GTK_BIN(a->window()));
             const int scale = gtk_widget_get_scale_factor(a->window());
             // GTK measures in logical pixels, and the scale turns them into device pixels: 800 by
             // 600 at scale 2 is answered as 1600 by 1200.
             ok(c, Json{{"width", gtk_widget_get_allocated_width(content) * scale},
                        {"height", gtk_widget_get_allocated_height(content) * scale}});
         }},
        {"get_all_windows", [a](PluginCall& c) { ok(c, Json::array({a->context().manifest.window.label})); }},
    });
}

}  // namespace quorvala::shell
