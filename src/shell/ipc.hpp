// The page bridge's wire format and the outbound queue to the page.
//
// Page → shell: one string per message, a JSON header line and a body:
//   {"id":7,"cmd":"load_settings","kind":"json"}\n{...payload...}
//   {"id":8,"cmd":"write_pty","kind":"bytes"}\n<base64>
//   {"id":3,"kind":"channel"}\n            (registers output channel 3)
// Shell → page: batches, each one call of the page's
//   window.__QUORVALA__.__deliver(h, d)
// with two string arguments (passed as values, never parsed as script):
//   h  the JSON array of the batch's items, in the order in which they were
//      queued: answers {"t":"r","id":7,"ok":true,"v":...}, events
//      {"t":"e","n":"name","p":...} and channel runs {"t":"c","id":3,"l":[len,...]}
//   d  the base64 of the bytes of every channel run of the batch, one after
//      another; each run takes the sum of its lengths from it, in item order.
// Flow control: a channel may have `window` bytes queued or on their way
// before its sender blocks; a batch carries at most `batch_bytes` channel
// bytes (a larger single run goes alone); at most `max_inflight` batches are
// on their way at once, so the page decodes one while the next travels.
#pragma once


#include "core/app.hpp"
#include "core/json.hpp"

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvala::shell {

// Payloads above this size are answered with an error instead of parsed.
inline constexpr size_t kMaxPayloadBytes = 64u * 1024 * 1024;

struct IncomingMessage {
    enum class Kind { Invoke, Channel };
    Kind kind = Kind::Invoke;
    uint64_t id = 0;  // the invocation's callback id, or the channel id
    std::string command;
    // The payload: an object for named arguments; nullopt for a bytes payload.
    std::optional<Json> payload;
    // Set when the invocation must be rejected with this text unanswered by
    // any command (unparsable or oversized payload).
    std::optional<std::string> error;
};

// Parses one message. nullopt when even the header is unusable (there is no
// invocation id to answer); every other fault comes back as `error`.
std::optional<IncomingMessage> parse_message(std::string_view raw);

// The queue of everything the page is to receive, with the output channels
// and their flow control. Thread-safe; take() and delivered() belong to the
// main thread.
class Outbox {
public:
    // Measured with bench/pty_channel_e2e.mjs: larger batches gain little
    // speed but leave the web process more garbage between collections.
    static constexpr size_t kWindow = 2 * 1024 * 1024;
    static constexpr size_t kBatchBytes = 64 * 1024;
    static constexpr size_t kMaxInflight = 4;

    // `schedule` asks the main loop to call take() soon; it is called at most
    // once until the next take(). `window` is how many bytes a channel may have
    // queued or on their way before send() blocks.
    explicit Outbox(std::function<void()> schedule, size_t window = kWindow, size_t batch_bytes = kBatchBytes,
                    size_t max_inflight = kMaxInflight);
    ~Outbox();
    Outbox(const Outbox&) = delete;
    Outbox& operator=(const Outbox&) = delete;

    // The current page's generation; a reload starts a new one.
    uint64_t generation() const;

    void push_answer(uint64_t generation, uint64_t callback, bool ok, std::string json);
    void push_event(const std::string& name, std::string payload_json);

    // Registers the page's channel `id` for the current generation.
    std::shared_ptr<OutputChannel> open_channel(uint64_t id);
    // The channel `id` of the page of `generation`; nullptr when unknown.
    std::shared_ptr<OutputChannel> find_channel(uint64_t generation, uint64_t id) const;

    // The page is gone (reload, close): every channel is closed so blocked
    // senders return false, and whatever was queued is dropped.
    void reset();

    struct Batch {
        std::string header;  // `h`: the JSON array of the items
        std::string data;    // `d`: base64 of the batch's channel bytes
        uint64_t token = 0;
    };
    // The next batch, from the front of the queue; nullopt when nothing is
    // queued, or while `max_inflight` batches are on their way (delivered()
    // then asks for the next flush). Call it until nullopt to send all that
    // may go now.
    std::optional<Batch> take();
    // The page has run the batch: its channel bytes no longer count.
    void delivered(uint64_t token);

    // Bytes queued or on their way for one channel (tests).
    size_t unacknowledged(uint64_t id) const;

    struct Core;  // shared with the channels, which outlive a page

private:
    std::shared_ptr<Core> core_;
};

}  // namespace quorvala::shell
