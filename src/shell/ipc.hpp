// The page bridge's wire format: the page's messages, read in two steps (the
// header at once, the body later, off the window's thread). The queue to the
// page is the Outbox (outbox.hpp).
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
// Page → shell, flow control: {"id":0,"kind":"ack"}\n<id>:<bytes>,<id>:<bytes>...
// says how many more bytes of each channel the page has taken in (written
// into its terminal and parsed there, for a pane).
#pragma once

#include "core/json.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quorvala::shell {

// Payloads above this size are answered with an error instead of parsed.
inline constexpr size_t kMaxPayloadBytes = 64u * 1024 * 1024;

struct IncomingMessage {
    enum class Kind { Invoke, Channel, CloseChannel, Acknowledge };
    Kind kind = Kind::Invoke;
    uint64_t id = 0;  // the invocation's callback id, or the channel id
    std::string command;
    std::string payload_kind;  // "json", "bytes", ...
    // The message as it came, and where its body starts (parse_payload reads it).
    std::string raw;
    size_t body_offset = 0;
    size_t dropped = 0;  // bytes of the body that came beyond the limit and were not kept
    // The payload: an object for named arguments; nullopt for a bytes payload.
    std::optional<Json> payload;
    // Set when the invocation must be rejected with this text unanswered by
    // any command (unparsable or oversized payload).
    std::optional<std::string> error;

    std::string_view body() const { return std::string_view(raw).substr(body_offset); }
};

// Reads a message's header, which is cheap whatever the size of its body: the
// window's thread does this much. nullopt when even the header is unusable
// (there is no invocation id to answer). The body stays unread in `raw`.
std::optional<IncomingMessage> parse_header(std::string raw);
// Reads an invocation's body into `payload`, or sets `error`; for a large
// body this takes a while, so it runs off the window's thread. The raw text
// is released.
void parse_payload(IncomingMessage& msg);
// Both, one after the other.
std::optional<IncomingMessage> parse_message(std::string_view raw);

}  // namespace quorvala::shell
