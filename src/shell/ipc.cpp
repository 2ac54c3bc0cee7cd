/*
 * Turns one raw message from the page into an IncomingMessage in two steps. parse_header reads the
 * JSON line, decides the kind and moves the whole text into the message with the offset of its
 * body; parse_payload later reads that body for invocations and leaves a payload or an error. A
 * bad header gives nullopt, while a bad body gives an error that can be answered, because the id
 * is known by then.
 */
#include "shell/ipc.hpp"

#include "core/utf8.hpp"

#include <utility>

namespace quorvala::shell {

std::optional<IncomingMessage> parse_header(std::string raw) {
    constexpr size_t kMaxHeader = 64 * 1024;
    // The search covers one character more than the limit, so a header of exactly 65536 bytes
    // still finds its newline. Without a newline the whole message counts as the header, and a
    // long one is refused below.
    const size_t nl = std::string_view(raw).substr(0, kMaxHeader + 1).find('\n');
    const std::string_view header = std::string_view(raw).substr(0, nl);
    if (header.size() > kMaxHeader) return std::nullopt;
    auto h = json::parse(header);
    if (!h || !h->is_object()) return std::nullopt;
    auto id = h->find("id");
    auto kind = h->find("kind");
    if (id == h->end() || !id->is_number_unsigned() || kind == h->end() || !kind->is_string()) return std::nullopt;

    IncomingMessage msg;
    msg.id = id->get<uint64_t>();
    msg.payload_kind = kind->get<std::string>();
    if (msg.payload_kind == "channel" || msg.payload_kind == "close") {
        msg.kind = msg.payload_kind == "channel" ? IncomingMessage::Kind::Channel : IncomingMessage::Kind::CloseChannel;
        return msg;
    }
    if (msg.payload_kind == "ack") {
        msg.kind = IncomingMessage::Kind::Acknowledge;
        // Computed before `raw` is moved away. With no newline the offset is the end of the text,
        // which makes the body empty.
        msg.body_offset = nl == std::string_view::npos ? raw.size() : nl + 1;
        msg.raw = std::move(raw);
        return msg;
    }
    // Unknown payload kinds pass through here on purpose of the id: parse_payload can then reject
    // them with a text.
    auto cmd = h->find("cmd");
    if (cmd == h->end() || !cmd->is_string()) return std::nullopt;
    msg.command = cmd->get<std::string>();
    msg.body_offset = nl == std::string_view::npos ? raw.size() : nl + 1;
    msg.raw = std::move(raw);
    return msg;
}

void parse_payload(IncomingMessage& msg) {
    if (msg.kind != IncomingMessage::Kind::Invoke) return;
    // Moved into a local so that the text is freed on every return; the cleared string and the
    // zero offset keep body() valid.
    const std::string raw = std::move(msg.raw);
    msg.raw.clear();
    const std::string_view body = std::string_view(raw).substr(std::min(msg.body_offset, raw.size()));
    msg.body_offset = 0;
    const std::string prefix = "invalid args for command `" + utf8::sanitize(msg.command) + "`: ";
    // `dropped` counts bytes that were never kept, so a truncated body is judged and reported by
    // its full size.
    if (body.size() + msg.dropped > kMaxPayloadBytes) {
        msg.error = prefix + "the payload of " + std::to_string(body.size() + msg.dropped) + " bytes is larger than the limit of " +
                    std::to_string(kMaxPayloadBytes) + " bytes";
        return;
    }
    if (msg.payload_kind == "bytes") return;  // a raw byte payload: no command takes one
    if (msg.payload_kind != "json") {
        msg.error = prefix + "unknown payload kind " + json::dump(Json(msg.payload_kind));
        return;
    }
    std::string err;
    // An empty body stands for a command without arguments and is read as an empty object.
    auto payload = json::parse(body.empty() ? std::string_view("{}") : body, &err);
    if (!payload) {
        msg.error = prefix + "the payload is not valid JSON: " + err;
        return;
    }
    msg.payload = std::move(*payload);
}

std::optional<IncomingMessage> parse_message(std::string_view raw) {
    auto msg = parse_header(std::string(raw));
    if (msg) parse_payload(*msg);
    return msg;
}

}  // namespace quorvala::shell
