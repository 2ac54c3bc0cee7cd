// The desktop's colour preference, for the "system" theme: the freedesktop
// appearance setting (org.freedesktop.appearance color-scheme, read through
// the settings portal on the session bus), else GTK's own preference. GIO
// only: the GTK half hands in GTK's values and hears the changes.
#pragma once

#include <gio/gio.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace quorvala::shell {

enum class DesktopTheme { Light, Dark };

const char* theme_name(DesktopTheme theme);  // "light" or "dark"

// GTK's preference: the application's prefer-dark flag as the desktop set it,
// and the GTK theme's name ("Adwaita-dark" is a dark theme).
struct GtkThemePreference {
    bool prefer_dark = false;
    std::string theme_name;
};

// The freedesktop color-scheme: 1 prefers dark, 2 prefers light; anything
// else (0, no preference, or no portal) leaves it to GTK.
DesktopTheme resolve_desktop_theme(std::optional<uint32_t> color_scheme, const GtkThemePreference& gtk);

// The color-scheme in a portal value: a "u" (or "i"), possibly wrapped in
// variants (the older Read method wraps it twice); nullopt for anything else.
std::optional<uint32_t> color_scheme_of(GVariant* value);

// Follows the desktop's preference: reads the portal's color-scheme once
// (asynchronously; until it answers, or without a portal, GTK's preference
// decides) and hears its SettingChanged signal. `on_change` runs on the
// thread whose main context was current at construction, whenever the
// resolved theme changes.
class DesktopThemeWatcher {
public:
    DesktopThemeWatcher(GDBusConnection* bus, GtkThemePreference gtk, std::function<void(DesktopTheme)> on_change);
    ~DesktopThemeWatcher();
    DesktopThemeWatcher(const DesktopThemeWatcher&) = delete;
    DesktopThemeWatcher& operator=(const DesktopThemeWatcher&) = delete;

    DesktopTheme current() const { return current_; }
    void set_gtk_preference(GtkThemePreference gtk);

private:
    void read(const char* method);
    void take(std::optional<uint32_t> color_scheme);
    void update();

    GDBusConnection* bus_ = nullptr;
    GCancellable* cancel_ = nullptr;
    guint subscription_ = 0;
    std::optional<uint32_t> color_scheme_;
    GtkThemePreference gtk_;
    DesktopTheme current_;
    std::function<void(DesktopTheme)> on_change_;
};

}  // namespace quorvala::shell
