// What the back end needs of the window shell, as an interface: broadcasting
// events, output channels, the hop to the main loop, dialogs, notifications,
// the clipboard and exiting. The shell (src/shell) implements it; tests use a
// recording fake (tests/support/fake_app.hpp).
#pragma once

#include "core/error.hpp"
#include "core/json.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quorvala {

// One page-created output channel. Messages arrive at the page in the order
// they were sent.
class OutputChannel {
public:
    virtual ~OutputChannel() = default;
    // Sends one chunk (at most 4096 bytes). Applies flow control: blocks while
    // the page has too much unconsumed output queued, so a fast producer is
    // held back instead of growing memory. Returns false once the channel is
    // gone (page reloaded, window closed); the caller drops the chunk.
    virtual bool send(const uint8_t* data, size_t len) = 0;
    virtual uint64_t id() const = 0;
};

struct RgbaImage {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint8_t> rgba;  // width * height * 4 bytes, row-major
};

enum class DialogLevel { Info, Warning, Error };

class App {
public:
    virtual ~App() = default;

    // Broadcasts an event to the page. Thread-safe; events reach the page in
    // the order they were emitted. `payload_json` is the payload's JSON text.
    virtual void emit_text(const std::string& event, std::string payload_json) = 0;
    void emit(const std::string& event, const Json& payload) { emit_text(event, json::dump(payload)); }
    void emit(const std::string& event, const OrderedJson& payload) { emit_text(event, json::dump(payload)); }

    // Runs `fn` on the main (GTK) thread, later, in posting order.
    virtual void run_on_main(std::function<void()> fn) = 0;

    // Resolves a channel handle id that the page sent; nullptr when unknown.
    virtual std::shared_ptr<OutputChannel> channel(uint64_t id) = 0;

    // Asks the shell to end the event loop; the process then exits with `code`.
    virtual void exit(int code) = 0;

    // Closes the window with this label; false when there is none.
    virtual bool close_window(const std::string& label) = 0;

    // Shows a modal message dialog with OK and Cancel and waits for the
    // answer; true for OK. Must not be called on the main thread.
    virtual bool confirm_dialog(DialogLevel level, const std::string& title, const std::string& text) = 0;

    // Shows a desktop notification (title and body are plain text) and waits,
    // a bounded time, for the notification service to take it; the reason as
    // text when it cannot be shown (no service, no answer, too many waiting).
    // Must not be called on the main thread.
    virtual Result<void, std::string> notify(const std::string& title, const std::string& body) = 0;

    // Clipboard. Each call hops to the main thread and waits for the answer.
    // Errors are message texts ("Clipboard error: ..." is added by callers).
    virtual Result<std::optional<std::string>, std::string> clipboard_text() = 0;
    virtual Result<std::optional<RgbaImage>, std::string> clipboard_image() = 0;
    virtual Result<void, std::string> set_clipboard_image(const RgbaImage& image) = 0;
};

}  // namespace quorvala
