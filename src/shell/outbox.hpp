// The outbound queue to the page: answers, events and channel output in
// batches, in the wire format described in ipc.hpp.
//
// Flow control: a channel may have `window` bytes queued, on their way, or
// with the page and not yet taken in, before its sender blocks; so a bee is
// paced by what the page consumes, not by what it receives. A batch carries
// at most `batch_bytes` channel bytes (a larger single run goes alone); at
// most `max_inflight` batches are on their way at once, so the page decodes
// one while the next travels; a batch no longer counts once the page has run
// it, so a slow consumer of one channel never holds up the others, nor
// answers and events. Answers and other channels' output do not wait behind a
// busy channel's queued output either: a batch takes them from further back
// (up to the first event, which keeps its place), and they go even while the
// most batches are on their way. Each channel's output keeps its order.
#pragma once

#include "core/app.hpp"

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
    // The page is done with its channel `id` (of the current generation):
    // senders blocked on it return false, what it has queued is dropped, and
    // the outbox forgets it.
    void close_channel(uint64_t id);
    // Channels registered for the current page (tests).
    size_t channel_count() const;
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
    // The next batch, from the front of the queue, with the answers and the
    // other channels' output from further back; nullopt when nothing is
    // queued, or while `max_inflight` batches are on their way and only
    // output of channels with batches on their way, or events, wait
    // (delivered() then asks for the next flush). Call it until nullopt to
    // send all that may go now.
    std::optional<Batch> take();
    // The page has run the batch: its channel bytes are with the page now,
    // and count until the page acknowledges them.
    void delivered(uint64_t token);
    // The page has taken in `bytes` more of channel `id`'s output.
    void acknowledge(uint64_t id, size_t bytes);

    // Bytes queued, on their way or not yet taken in, for one channel (tests).
    size_t unacknowledged(uint64_t id) const;

    struct Core;  // shared with the channels, which outlive a page

private:
    std::shared_ptr<Core> core_;
};

// Reads the body of an "ack" message into `outbox`.
void acknowledge_from_page(Outbox& outbox, std::string_view body);

}  // namespace quorvala::shell
