// Small ownership helpers for the GTK half of the shell: unique_ptr aliases
// for what GLib hands over (strings, object references, errors) and a typed
// signal connect whose handler may hold state, released with the connection.
#pragma once

#include <glib-object.h>

#include <memory>
#include <utility>

namespace quorvala::shell::glib {

struct FreeDeleter {
    void operator()(gpointer p) const { g_free(p); }
};
struct ObjectDeleter {
    void operator()(gpointer p) const {
        if (p) g_object_unref(p);
    }
};
struct ErrorDeleter {
    void operator()(GError* e) const {
        if (e) g_error_free(e);
    }
};

// A string to be released with g_free.
using String = std::unique_ptr<gchar, FreeDeleter>;
// One reference to a GObject.
template <typename T>
using Object = std::unique_ptr<T, ObjectDeleter>;
// An error a GLib call reported.
using Error = std::unique_ptr<GError, ErrorDeleter>;

namespace detail {

template <typename Method>
struct Handler;

// A handler `R(Args...)`: GLib calls R(Args..., gpointer data), and data is
// the handler itself.
template <typename C, typename R, typename... Args>
struct Handler<R (C::*)(Args...) const> {
    template <typename Fn>
    static R call(Args... args, gpointer data) {
        return (*static_cast<Fn*>(data))(args...);
    }
};

}  // namespace detail

// Connects `fn` to `signal` of `instance`. The handler's parameters are the
// signal's own, without the final user-data pointer; whatever it captures
// lives until the signal is disconnected or the instance is finalized.
template <typename Fn>
gulong connect(gpointer instance, const char* signal, Fn fn) {
    using H = detail::Handler<decltype(&Fn::operator())>;
    return g_signal_connect_data(
        instance, signal, G_CALLBACK(&H::template call<Fn>), new Fn(std::move(fn)),
        [](gpointer data, GClosure*) { delete static_cast<Fn*>(data); }, GConnectFlags(0));
}

}  // namespace quorvala::shell::glib
