/*
 * Decides between light and dark from two inputs: the portal's color-scheme, which wins when it is
 * 1 or 2, and GTK's preference otherwise. The watcher starts from GTK's preference, subscribes to
 * the portal's change signal and then asks for the current value. Portal answers and signals go
 * through take(), GTK's changes through set_gtk_preference(), and both end in update(), which
 * compares the newly resolved theme with the stored one and reports only a difference.
 */
#include "shell/desktop_theme.hpp"

#include "core/utf8.hpp"

namespace quorvala::shell {

namespace {

constexpr const char* kPortal = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kSettings = "org.freedesktop.portal.Settings";
constexpr const char* kAppearance = "org.freedesktop.appearance";
constexpr const char* kColorScheme = "color-scheme";
// When the portal does not answer in this time the call ends with an error, and GTK's preference
// goes on deciding.
constexpr int kReadTimeoutMs = 3000;

bool ends_with_dark(std::string_view name) {
    constexpr std::string_view suffix = "-dark";
    // The length test comes first because the subtraction would wrap for a name shorter than the
    // suffix.
    return name.size() >= suffix.size() && utf8::ascii_equal_lower(name.substr(name.size() - suffix.size()), suffix);
}

}  // namespace

const char* theme_name(DesktopTheme theme) { return theme == DesktopTheme::Dark ? "dark" : "light"; }

DesktopTheme resolve_desktop_theme(std::optional<uint32_t> color_scheme, const GtkThemePreference& gtk) {
    // An empty optional equals neither 1 nor 2, so a missing portal value takes the same path to
    // GTK's preference as 0 does.
    if (color_scheme == 1u) return DesktopTheme::Dark;
    if (color_scheme == 2u) return DesktopTheme::Light;
    return gtk.prefer_dark || ends_with_dark(gtk.theme_name) ? DesktopTheme::Dark : DesktopTheme::Light;
}

std::optional<uint32_t> color_scheme_of(GVariant* value) {
    if (!value) return std::nullopt;
    // Takes a reference of its own, so that the loop can release each layer as it unwraps it
    // without using up the caller's reference.
    GVariant* v = g_variant_ref(value);
    // At most a few layers: a portal value is v, the old Read answer v of v.
    for (int depth = 0; depth < 4 && g_variant_is_of_type(v, G_VARIANT_TYPE_VARIANT); ++depth) {
        // For a uint32 1 wrapped twice, two rounds reach the number and the result is 1. A value
        // still wrapped after four rounds matches neither integer type below and gives nullopt.
        GVariant* inner = g_variant_get_variant(v);
        g_variant_unref(v);
        v = inner;
    }
    std::optional<uint32_t> out;
    if (g_variant_is_of_type(v, G_VARIANT_TYPE_UINT32)) {
        out = g_variant_get_uint32(v);
    } else if (g_variant_is_of_type(v, G_VARIANT_TYPE_INT32) && g_variant_get_int32(v) >= 0) {
        // Only non-negative values get here; a cast of -1 would turn it into 4294967295.
        out = static_cast<uint32_t>(g_variant_get_int32(v));
    }
    g_variant_unref(v);
    return out;
}

DesktopThemeWatcher::DesktopThemeWatcher(GDBusConnection* bus, GtkThemePreference gtk,
                                         std::function<void(DesktopTheme)> on_change)
    : bus_(bus ? G_DBUS_CONNECTION(g_object_ref(bus)) : nullptr),
      cancel_(g_cancellable_new()),
      gtk_(std::move(gtk)),
      current_(resolve_desktop_theme(std::nullopt, gtk_)),
      on_change_(std::move(on_change)) {
    // Without a bus there is nothing to subscribe to or read, and the theme follows GTK's
    // preference alone.
    if (!bus_) return;
    // Subscribing comes before the first read, so a change made while the read is under way is
    // still heard.
    subscription_ = g_dbus_connection_signal_subscribe(
        bus_, kPortal, kSettings, "SettingChanged", kPortalPath, kAppearance, G_DBUS_SIGNAL_FLAGS_MATCH_ARG0_NAMESPACE,
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* params, gpointer self) {
            const gchar* ns = nullptr;
            const gchar* key = nullptr;
            GVariant* value = nullptr;
            // g_variant_get requires the value to fit its format string, so a signal with other
            // parameters is dropped first.
            if (!g_variant_is_of_type(params, G_VARIANT_TYPE("(ssv)"))) return;
            // The "&s" strings are borrowed from `params` and must not be freed, whereas "v" hands
            // over a new reference, released below.
            g_variant_get(params, "(&s&sv)", &ns, &key, &value);
            // The subscription filters by namespace only, so changes to other appearance keys
            // arrive here too.
            if (g_strcmp0(ns, kAppearance) == 0 && g_strcmp0(key, kColorScheme) == 0) {
                static_cast<DesktopThemeWatcher*>(self)->take(color_scheme_of(value));
            }
            g_variant_unref(value);
        },
        this, nullptr);
    read("ReadOne");
}

DesktopThemeWatcher::~DesktopThemeWatcher() {
    // A read still under way holds a pointer to this object. Cancelling makes its callback finish
    // with G_IO_ERROR_CANCELLED, the case in which it leaves `self` alone.
    g_cancellable_cancel(cancel_);
    if (subscription_) g_dbus_connection_signal_unsubscribe(bus_, subscription_);
    g_object_unref(cancel_);
    if (bus_) g_object_unref(bus_);
}

void DesktopThemeWatcher::read(const char* method) {
    // What the callback needs: the watcher, and whether this was the ReadOne attempt. The flag
    // limits the fallback to one step, since a failed Read does not start another call.
    struct Call {
        DesktopThemeWatcher* self;
        bool read_one;
    };
    g_dbus_connection_call(
        bus_, kPortal, kPortalPath, kSettings, method, g_variant_new("(ss)", kAppearance, kColorScheme),
        G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, kReadTimeoutMs, cancel_,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            // Copied out and deleted at once, so that no return path below can leak it.
            const Call call = *static_cast<Call*>(data);
            delete static_cast<Call*>(data);
            GError* error = nullptr;
            GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
            if (!reply) {
                // A watcher that is gone cancelled its call: touch nothing.
                const bool gone = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
                const bool old_portal = g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD);
                g_error_free(error);
                // Portals before version 2 answer only Read; no portal leaves GTK's preference.
                if (!gone && old_portal && call.read_one) call.self->read("Read");
                // color_scheme_ is left as it was: a failed read does not erase a value that a
                // signal has delivered meanwhile.
                return;
            }
            // The reply is a tuple holding one variant; color_scheme_of unwraps whatever layers
            // the method used.
            GVariant* value = g_variant_get_child_value(reply, 0);
            call.self->take(color_scheme_of(value));
            g_variant_unref(value);
            g_variant_unref(reply);
        },
        new Call{this, g_strcmp0(method, "ReadOne") == 0});
}

void DesktopThemeWatcher::take(std::optional<uint32_t> color_scheme) {
    // nullopt replaces an earlier value as well, which hands the decision back to GTK.
    color_scheme_ = color_scheme;
    update();
}

void DesktopThemeWatcher::set_gtk_preference(GtkThemePreference gtk) {
    // Kept even while the portal's 1 or 2 overrides it, so that it is ready when that value goes
    // away.
    gtk_ = std::move(gtk);
    update();
}

void DesktopThemeWatcher::update() {
    const DesktopTheme next = resolve_desktop_theme(color_scheme_, gtk_);
    if (next == current_) return;
    // Stored before the callback runs, so a handler that asks current() sees the new theme.
    current_ = next;
    if (on_change_) on_change_(next);
}

}  // namespace quorvala::shell
