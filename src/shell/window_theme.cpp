// The window's theme. The page forces light or dark for an explicit choice;
// for "system" it forces none, and the window follows the desktop's
// preference (desktop_theme.hpp): GTK's prefer-dark flag, which WebKit also
// reads for the page's colour-scheme preference, is set from it and kept in
// step, and the page hears each change as kThemeChangedEvent.
#include "shell/desktop_theme.hpp"
#include "shell/glib_handles.hpp"
#include "shell/shell_app.hpp"

#include <gtk/gtk.h>

#include <spdlog/spdlog.h>

#include <optional>

namespace quorvala::shell {

namespace {

// GTK's own preference as the desktop left it: read before the window forces
// anything, the theme name again whenever the desktop changes it.
GtkThemePreference gtk_preference(GtkSettings* settings, bool prefer_dark) {
    glib::String name;
    gchar* raw = nullptr;
    g_object_get(settings, "gtk-theme-name", &raw, nullptr);
    name.reset(raw);
    return GtkThemePreference{prefer_dark, name ? name.get() : ""};
}

GDBusConnection* session_bus() {
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus) {
        spdlog::info("no session bus ({}): the desktop's colour preference comes from GTK",
                     error ? error->message : "unknown");
        if (error) g_error_free(error);
    }
    return bus;
}

}  // namespace

struct WindowTheme::State {
    ShellApp* app = nullptr;
    GtkSettings* settings = nullptr;
    bool desktop_prefers_dark = false;
    std::optional<DesktopTheme> forced;
    std::unique_ptr<DesktopThemeWatcher> watcher;
    gulong theme_name_handler = 0;

    void apply() const {
        const DesktopTheme shown = forced ? *forced : watcher->current();
        g_object_set(settings, "gtk-application-prefer-dark-theme", shown == DesktopTheme::Dark ? TRUE : FALSE,
                     nullptr);
    }
};

WindowTheme::WindowTheme(ShellApp& app) : s_(std::make_unique<State>()) {
    s_->app = &app;
    s_->settings = gtk_settings_get_default();
    gboolean prefer_dark = FALSE;
    g_object_get(s_->settings, "gtk-application-prefer-dark-theme", &prefer_dark, nullptr);
    s_->desktop_prefers_dark = prefer_dark;
    glib::Object<GDBusConnection> bus(session_bus());
    State* s = s_.get();
    s_->watcher = std::make_unique<DesktopThemeWatcher>(
        bus.get(), gtk_preference(s_->settings, prefer_dark), [s](DesktopTheme theme) {
            if (!s->forced) s->apply();
            s->app->emit(kThemeChangedEvent, Json(theme_name(theme)));
        });
    s_->theme_name_handler = glib::connect(s_->settings, "notify::gtk-theme-name", [s](GtkSettings*, GParamSpec*) {
        s->watcher->set_gtk_preference(gtk_preference(s->settings, s->desktop_prefers_dark));
    });
}

WindowTheme::~WindowTheme() {
    if (s_->theme_name_handler) g_signal_handler_disconnect(s_->settings, s_->theme_name_handler);
}

void WindowTheme::force(const std::string& theme) {
    if (theme == "dark") s_->forced = DesktopTheme::Dark;
    else if (theme == "light") s_->forced = DesktopTheme::Light;
    else s_->forced.reset();
    s_->apply();
}

const char* WindowTheme::desktop() const { return theme_name(s_->watcher->current()); }

}  // namespace quorvala::shell
