// What goes to the page: the outbox's batches, each one call of the page's
// delivery function with its two arguments as values.
#include "shell/shell_app.hpp"

#include "shell/glib_handles.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>

namespace quorvala::shell {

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
                std::unique_ptr<Pending> done(static_cast<Pending*>(p));
                GError* raw_err = nullptr;
                glib::Object<JSCValue> value(
                    webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &raw_err));
                glib::Error err(raw_err);
                // Run or failed (page gone): either way the batch no longer counts.
                done->app->outbox().delivered(done->token);
            },
            pending);
        g_variant_unref(arguments);
    }
}

}  // namespace quorvala::shell
