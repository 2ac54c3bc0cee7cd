// The desktop's colour preference: how the freedesktop color-scheme and GTK's
// values decide it, and the watcher against a stand-in settings portal on a
// private session bus (no display needed).
#include "shell/desktop_theme.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

using namespace quorvala::shell;

namespace {

// A scheme of 1 or 2 settles the theme whatever GTK says. With 0, an unknown 7 or no scheme, GTK
// decides: dark if its flag is set or the theme name ends in "-dark" in either case, so
// "Yaru-Dark" is dark and "darkroom" is light.
TEST(DesktopTheme, TheAppearanceSettingFirstThenGtk) {
    struct Case {
        std::optional<uint32_t> scheme;
        GtkThemePreference gtk;
        DesktopTheme want;
    };
    const Case cases[] = {
        {1u, {false, "Adwaita"}, DesktopTheme::Dark},
        {2u, {true, "Adwaita-dark"}, DesktopTheme::Light},
        {0u, {false, "Adwaita"}, DesktopTheme::Light},
        {0u, {true, "Adwaita"}, DesktopTheme::Dark},
        {std::nullopt, {false, "Adwaita-dark"}, DesktopTheme::Dark},
        {std::nullopt, {false, "Yaru-Dark"}, DesktopTheme::Dark},
        {std::nullopt, {false, "darkroom"}, DesktopTheme::Light},
        {7u, {false, ""}, DesktopTheme::Light},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.gtk.theme_name + " " + (c.scheme ? std::to_string(*c.scheme) : "none"));
        EXPECT_EQ(resolve_desktop_theme(c.scheme, c.gtk), c.want);
    }
    EXPECT_STREQ(theme_name(DesktopTheme::Dark), "dark");
    EXPECT_STREQ(theme_name(DesktopTheme::Light), "light");
}

TEST(DesktopTheme, ReadsTheSchemeInWhateverWrappingThePortalSends) {
    // Each value arrives floating. Sinking it gives check the one reference it drops at the end,
    // so the calls below can pass freshly built values without keeping them.
    auto check = [](GVariant* v, std::optional<uint32_t> want) {
        g_variant_ref_sink(v);
        EXPECT_EQ(color_scheme_of(v), want) << g_variant_print(v, TRUE);
        g_variant_unref(v);
    };
    check(g_variant_new_uint32(1), 1u);
    check(g_variant_new_variant(g_variant_new_uint32(2)), 2u);
    check(g_variant_new_variant(g_variant_new_variant(g_variant_new_uint32(1))), 1u);
    // A signed value is taken when it is not negative; -1 must give nothing rather than wrap round
    // to a huge unsigned scheme.
    check(g_variant_new_int32(2), 2u);
    check(g_variant_new_int32(-1), std::nullopt);
    check(g_variant_new_string("dark"), std::nullopt);
    // Called directly because check would sink and unref the null.
    EXPECT_EQ(color_scheme_of(nullptr), std::nullopt);
}

// ---- a stand-in portal on a private bus ----

constexpr const char* kIntrospection = R"(
<node>
  <interface name="org.freedesktop.portal.Settings">
    <method name="ReadOne">
      <arg type="s" name="namespace" direction="in"/><arg type="s" name="key" direction="in"/>
      <arg type="v" name="value" direction="out"/>
    </method>
    <method name="Read">
      <arg type="s" name="namespace" direction="in"/><arg type="s" name="key" direction="in"/>
      <arg type="v" name="value" direction="out"/>
    </method>
    <signal name="SettingChanged">
      <arg type="s" name="namespace"/><arg type="s" name="key"/><arg type="v" name="value"/>
    </signal>
  </interface>
</node>)";

struct Portal {
    uint32_t scheme = 0;
    bool read_one = true;  // an old portal has only Read
    std::vector<std::string> calls;
};

// Each test gets its own bus with two connections: the watcher listens on client_ while the portal
// answers on service_. Calls, replies and signals are dispatched from the default main context, so
// they take effect only while a test spins it.
class DesktopThemeWatcherTest : public ::testing::Test {
protected:
    void SetUp() override {
        dbus_ = g_test_dbus_new(G_TEST_DBUS_NONE);
        g_test_dbus_up(dbus_);
        client_ = connect();
        service_ = connect();
    }
    void TearDown() override {
        // Zero means the test never served a portal. The object has to go while service_ is still
        // held, and before portal_, which its handler points to, is destroyed.
        if (registration_) g_dbus_connection_unregister_object(service_, registration_);
        g_object_unref(client_);
        g_object_unref(service_);
        g_test_dbus_down(dbus_);
        g_object_unref(dbus_);
    }

    GDBusConnection* connect() {
        GError* error = nullptr;
        // The message bus flag makes GDBus say Hello to the bus, which gives the connection the
        // unique name that routed calls need. The caller owns the returned connection.
        GDBusConnection* c = g_dbus_connection_new_for_address_sync(
            g_test_dbus_get_bus_address(dbus_),
            GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                 G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &error);
        EXPECT_TRUE(c) << (error ? error->message : "");
        return c;
    }

    void serve_portal() {
        GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
        static const GDBusInterfaceVTable vtable = {
            [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant*,
               GDBusMethodInvocation* invocation, gpointer data) {
                auto* p = static_cast<Portal*>(data);
                // Noted before any refusal, so a ReadOne that is turned down still shows up in
                // calls.
                p->calls.push_back(method);
                const bool read_one = g_strcmp0(method, "ReadOne") == 0;
                if (read_one && !p->read_one) {
                    g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.UnknownMethod",
                                                               "No such method");
                    return;
                }
                // Read, the older method, wraps the value once more.
                GVariant* value = g_variant_new_uint32(p->scheme);
                if (!read_one) value = g_variant_new_variant(value);
                // The "(v)" format boxes the value itself: scheme 1 leaves ReadOne as a variant
                // holding 1, and Read as a variant holding a variant holding 1. The floating
                // values are consumed on the way, so nothing is released here.
                g_dbus_method_invocation_return_value(invocation, g_variant_new("(v)", value));
            },
            nullptr, nullptr, {}};
        // The object is registered before the name is requested, so whoever finds the name on the
        // bus also finds the object behind it.
        registration_ = g_dbus_connection_register_object(service_, "/org/freedesktop/portal/desktop",
                                                          info->interfaces[0], &vtable, &portal_, nullptr, nullptr);
        g_dbus_node_info_unref(info);
        // A blocking call is fine here because the bus daemon answers it, not a handler waiting on
        // this thread's main context.
        GVariant* r = g_dbus_connection_call_sync(service_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "RequestName",
                                                  g_variant_new("(su)", "org.freedesktop.portal.Desktop", 0u),
                                                  nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
        ASSERT_TRUE(r);
        g_variant_unref(r);
    }

    // Broadcasts a change without touching portal_.scheme, so a watcher that follows it must have
    // used the value in the signal, not read the setting again. The flush sends it off before the
    // test starts spinning.
    void change(const char* ns, const char* key, uint32_t scheme) {
        g_dbus_connection_emit_signal(service_, nullptr, "/org/freedesktop/portal/desktop",
                                      "org.freedesktop.portal.Settings", "SettingChanged",
                                      g_variant_new("(ssv)", ns, key, g_variant_new_uint32(scheme)), nullptr);
        g_dbus_connection_flush_sync(service_, nullptr, nullptr);
    }

    // Runs the main context until `done` holds or two seconds pass.
    template <typename F>
    bool spin_until(F done) {
        // The iterations do not block, so the deadline is noticed even when no event arrives.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        while (!done() && std::chrono::steady_clock::now() < end) g_main_context_iteration(nullptr, FALSE);
        return done();
    }
    // Spins for the whole time, for checks that something does not happen, where there is no
    // condition to wait for.
    void spin_for(int ms) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < end) g_main_context_iteration(nullptr, FALSE);
    }

    GTestDBus* dbus_ = nullptr;
    GDBusConnection* client_ = nullptr;
    GDBusConnection* service_ = nullptr;
    guint registration_ = 0;
    Portal portal_;
};

TEST_F(DesktopThemeWatcherTest, FollowsThePortalAndItsChanges) {
    portal_.scheme = 1;
    serve_portal();
    std::vector<DesktopTheme> heard;
    // The first read is asynchronous: its answer cannot be handled before the context runs, so the
    // next line sees GTK's light although the portal holds 1.
    DesktopThemeWatcher w(client_, {false, "Adwaita"}, [&](DesktopTheme t) { heard.push_back(t); });
    EXPECT_EQ(w.current(), DesktopTheme::Light);  // GTK's, until the portal answers
    ASSERT_TRUE(spin_until([&] { return w.current() == DesktopTheme::Dark; }));
    EXPECT_EQ(portal_.calls, std::vector<std::string>{"ReadOne"});

    change("org.freedesktop.appearance", "color-scheme", 2);
    ASSERT_TRUE(spin_until([&] { return w.current() == DesktopTheme::Light; }));
    // Other settings and the same value again change nothing.
    change("org.freedesktop.appearance", "accent-color", 1);
    // This namespace and the accent-color key above are both wrong and both carry 1, so a watcher
    // that matched only half the pair would turn dark and add to heard.
    change("org.gnome.desktop.interface", "color-scheme", 1);
    change("org.freedesktop.appearance", "color-scheme", 2);
    spin_for(200);
    // The starting light was never reported; only the two real changes were.
    EXPECT_EQ(heard, (std::vector<DesktopTheme>{DesktopTheme::Dark, DesktopTheme::Light}));

    // No preference: GTK decides again.
    change("org.freedesktop.appearance", "color-scheme", 0);
    // GTK's light equals the current theme, so this alone shows little. The dark that follows
    // does: had scheme 2 still been in force, the new GTK preference would have been overruled.
    spin_for(100);
    EXPECT_EQ(w.current(), DesktopTheme::Light);
    // Takes effect within the call, with no spinning needed.
    w.set_gtk_preference({false, "Adwaita-dark"});
    EXPECT_EQ(w.current(), DesktopTheme::Dark);
    EXPECT_EQ(heard.back(), DesktopTheme::Dark);
}

TEST_F(DesktopThemeWatcherTest, AnOldPortalIsReadThroughRead) {
    portal_.scheme = 1;
    portal_.read_one = false;
    serve_portal();
    DesktopThemeWatcher w(client_, {}, nullptr);
    ASSERT_TRUE(spin_until([&] { return w.current() == DesktopTheme::Dark; }));
    // The refused ReadOne leads to a second call, Read, whose doubly wrapped 1 still comes out as
    // dark.
    EXPECT_EQ(portal_.calls, (std::vector<std::string>{"ReadOne", "Read"}));
}

TEST_F(DesktopThemeWatcherTest, WithoutAPortalGtkDecides) {
    DesktopThemeWatcher w(client_, {true, "Adwaita"}, nullptr);
    // Leaves time for the unanswerable read to fail, which must not disturb GTK's choice.
    spin_for(200);
    EXPECT_EQ(w.current(), DesktopTheme::Dark);
    // With no connection at all the watcher still works, from GTK's values alone.
    DesktopThemeWatcher none(nullptr, {false, "Adwaita"}, nullptr);
    EXPECT_EQ(none.current(), DesktopTheme::Light);
}

TEST_F(DesktopThemeWatcherTest, AWatcherGoneBeforeTheAnswerIsLeftAlone) {
    portal_.scheme = 1;
    serve_portal();
    int heard = 0;
    { DesktopThemeWatcher w(client_, {}, [&](DesktopTheme) { ++heard; }); }
    // The watcher died before the context ran, so its reply can only be dispatched now. Neither
    // that nor the later signal may reach the callback.
    spin_for(300);
    change("org.freedesktop.appearance", "color-scheme", 2);
    spin_for(100);
    EXPECT_EQ(heard, 0);
}

}  // namespace
