// What the back end asks of the desktop through the shell: the OK/Cancel
// dialog, desktop notifications (libnotify, shown one after another by the
// notifier's thread) and the clipboard's text and images.
#include "shell/glib_handles.hpp"
#include "shell/shell_app.hpp"

#include <gtk/gtk.h>
#include <libnotify/notify.h>

#include <spdlog/spdlog.h>

#include <cstring>
#include <future>

namespace quorvala::shell {

// Blocks the caller until the user has answered, and returns true for OK. The answer travels
// through a promise shared with the response handler, which outlives the `show` lambda; the shared
// pointer keeps the promise alive for as long as either needs it.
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
        // Any response other than OK, such as Cancel or closing the dialog's window, counts as
        // false. The promise takes one value only, so the dialog is destroyed in the same handler
        // that sets it.
        glib::connect(dlg, "response", [answer](GtkDialog* d, gint response) {
            answer->set_value(response == GTK_RESPONSE_OK);
            gtk_widget_destroy(GTK_WIDGET(d));
        });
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

Result<void, std::string> ShellApp::notify(const std::string& title, const std::string& body) {
    return notifier_.show(title, body);
}

void ShellApp::notify_async(std::string title, std::string body, Notifier::Done done) {
    notifier_.post(std::move(title), std::move(body), std::move(done));
}

namespace {

// Whether the notification server interprets the body as markup; asked once.
bool server_reads_markup() {
    // A static local is initialised once, even when several threads arrive together, so the
    // server's answer holds for the rest of the process. A server that reports no capabilities
    // counts as one that reads plain text.
    static const bool markup = [] {
        bool found = false;
        GList* caps = notify_get_server_caps();
        for (GList* c = caps; c; c = c->next) {
            if (g_strcmp0(static_cast<const char*>(c->data), "body-markup") == 0) found = true;
        }
        // The caller owns both the list and its strings, so both are released here.
        g_list_free_full(caps, g_free);
        return found;
    }();
    return markup;
}

}  // namespace

Result<void, std::string> ShellApp::show_notification(const std::string& title, const std::string& text) {
    // The library is initialised on the first notification and left that way; later calls pass the
    // first test and skip notify_init.
    if (!notify_is_initted() && !notify_init(ctx_.manifest.product_name.c_str()))
        return std::string("desktop notifications are not available");
    // Titles and bodies are plain text: a server that reads the body as
    // markup gets it escaped, so "<b>" or "&amp;" show as typed.
    std::string body = text;
    if (server_reads_markup()) {
        // With markup read by the server, "a < b & c" has to be sent as "a &lt; b &amp; c" to show
        // as typed. The title is passed on unescaped in either case.
        glib::String esc(g_markup_escape_text(body.c_str(), static_cast<gssize>(body.size())));
        body = esc.get();
    }
    glib::Object<NotifyNotification> n(notify_notification_new(title.c_str(), body.c_str(), nullptr));
    GError* raw_err = nullptr;
    if (!notify_notification_show(n.get(), &raw_err)) {
        // The handle takes over the error, so it is freed when this branch returns. `why` is a
        // copy of the message and stays valid after that.
        glib::Error err(raw_err);
        const std::string why = err ? err->message : "the notification service refused it";
        spdlog::warn("failed to show a notification: {}", why);
        return why;
    }
    return {};
}

Result<std::optional<std::string>, std::string> ShellApp::clipboard_text() {
    std::optional<std::string> out;
    // The lambda fills a local of this function by reference, so the call must have finished
    // before the function returns. The same holds for the other clipboard methods.
    call_on_main_sync([&] {
        glib::String t(gtk_clipboard_wait_for_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD)));
        // A null pointer means that the clipboard holds no text: the result is then a success with
        // an empty optional, not an error.
        if (t) out = std::string(t.get());
    });
    return out;
}

Result<std::optional<RgbaImage>, std::string> ShellApp::clipboard_image() {
    std::optional<RgbaImage> out;
    call_on_main_sync([&] {
        glib::Object<GdkPixbuf> pb(gtk_clipboard_wait_for_image(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD)));
        if (!pb) return;
        // Brings every image to four channels, so the copying below can count on 4 bytes a pixel.
        // FALSE means that no colour is turned into transparency; a picture without alpha becomes
        // opaque.
        glib::Object<GdkPixbuf> rgba(gdk_pixbuf_add_alpha(pb.get(), FALSE, 0, 0, 0));
        if (!rgba) return;
        RgbaImage img;
        img.width = static_cast<uint32_t>(gdk_pixbuf_get_width(rgba.get()));
        img.height = static_cast<uint32_t>(gdk_pixbuf_get_height(rgba.get()));
        const int stride = gdk_pixbuf_get_rowstride(rgba.get());
        const guchar* px = gdk_pixbuf_read_pixels(rgba.get());
        // The first factor is widened before multiplying: in 32 bits, 65536 by 65536 pixels would
        // wrap to 0.
        img.rgba.resize(size_t(img.width) * img.height * 4);
        // Rows in the pixbuf start `stride` bytes apart, which may be more than width * 4, while
        // RgbaImage is tightly packed. Copying row by row leaves any padding behind.
        for (uint32_t y = 0; y < img.height; ++y)
            std::memcpy(img.rgba.data() + size_t(y) * img.width * 4, px + size_t(y) * stride, size_t(img.width) * 4);
        out = std::move(img);
    });
    return out;
}

Result<void, std::string> ShellApp::set_clipboard_image(const RgbaImage& image) {
    // The pixbuf will read width * 4 bytes for each row, so the buffer must match exactly: a 2 by
    // 3 image needs 24 bytes.
    if (image.width == 0 || image.height == 0 || image.rgba.size() != size_t(image.width) * image.height * 4)
        return std::string("the image has no pixels or the wrong size");
    std::string error;
    call_on_main_sync([&] {
        // g_bytes_new copies the pixels, so the clipboard's image does not depend on the caller's
        // buffer. The pixbuf holds its own reference to the bytes, which is why ours can be
        // dropped right after.
        GBytes* bytes = g_bytes_new(image.rgba.data(), image.rgba.size());
        glib::Object<GdkPixbuf> pb(gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8,
                                                             static_cast<int>(image.width),
                                                             static_cast<int>(image.height),
                                                             static_cast<int>(image.width * 4)));
        g_bytes_unref(bytes);
        if (!pb) {
            error = "could not make an image of the pixels";
            return;
        }
        GtkClipboard* cb = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
        gtk_clipboard_set_image(cb, pb.get());
        // Asks for the data to be handed to a clipboard manager, so that the image can still be
        // pasted after the application has quit.
        gtk_clipboard_store(cb);
    });
    if (!error.empty()) return error;
    return {};
}

}  // namespace quorvala::shell
