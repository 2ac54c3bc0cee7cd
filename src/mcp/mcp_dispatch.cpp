// JSON-RPC dispatch and the request readers of the HTTP layer.
#include "core/json_scan.hpp"
#include "core/utf8.hpp"
#include "mcp/mcp_server.hpp"
#include "mcp/mcp_tools.hpp"

#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid_io.hpp>

#include <algorithm>
#include <exception>
#include <iterator>

#ifndef QUORVALA_VERSION
#error "QUORVALA_VERSION is set by the build"
#endif

namespace quorvala::mcp_server {

namespace {

Json error_object(int code, std::string message) {
    Json e = Json::object();
    e["code"] = code;
    e["message"] = std::move(message);
    return e;
}

Json initialize_result() {
    Json r = Json::object();
    r["capabilities"] = Json{{"tools", Json::object()}};
    r["protocolVersion"] = "2024-11-05";
    r["serverInfo"] = Json{{"name", "quorvala-queen"}, {"version", QUORVALA_VERSION}};
    return r;
}

// What a method answers: the result as compact JSON text, or an error object.
struct Outcome {
    // False for the notifications, which get no answer even when they carry an id.
    bool reply = true;
    std::string result;
    // When set, it is written in place of `result`, which is then ignored.
    std::optional<Json> error;
};

// Runs one tool and wraps its text as the result. A missing or non-string name goes on as an empty
// string, and missing arguments as an empty object, so the refusal is left to the tool layer.
Outcome call_tool(const AppState& state, const Json& params) {
    static const Json no_arguments = Json::object();
    std::string name;
    const Json* arguments = &no_arguments;
    if (params.is_object()) {
        auto n = params.find("name");
        if (n != params.end() && n->is_string()) name = n->get<std::string>();
        auto a = params.find("arguments");
        if (a != params.end()) arguments = &*a;
    }
    Outcome out;
    try {
        auto r = mcp_tools::execute_tool_text(name, *arguments, state.processes(), state.app());
        if (!r) {
            out.error = error_object(-32603, r.error().message);
            return out;
        }
        // {"content":[{"text":"...","type":"text"}]}, as Json writes it.
        constexpr std::string_view head = R"({"content":[{"text":")", tail = R"(","type":"text"}]})";
        // The tool's text is spliced between the quotes as it is, so it has to arrive already
        // escaped for a JSON string. That saves building and dumping a Json value around a long
        // text.
        out.result.reserve(head.size() + r.value().size() + tail.size());
        out.result.append(head).append(r.value()).append(tail);
    } catch (const std::exception& e) {
        // A tool that throws (out of memory, a runtime fault) fails like any
        // other tool instead of taking the connection down.
        out.error = error_object(-32603, e.what());
    }
    return out;
}

// Strips only spaces and tabs; other whitespace, such as a line break, stays and makes the later
// comparisons fail.
std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

bool is_token_char(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
           std::string_view("!#$&^_.+-").find(c) != std::string_view::npos;
}

// Bodies nested deeper than this are refused. The quick path leaves them to
// the general one, which says where.
constexpr int kDeepestNesting = 127;

// Where nesting first goes past `limit` levels, as "line L column C".
std::optional<std::string> too_deep(std::string_view text, int limit) {
    // Going past `limit` levels takes more than `limit` brackets.
    if (text.size() <= static_cast<size_t>(limit)) return std::nullopt;
    // Counts the brackets open at this point. One pass without recursion, so the check itself
    // cannot exhaust the stack on a hostile depth.
    int depth = 0;
    bool in_string = false, escaped = false;
    size_t at = 0;
    for (; at < text.size(); ++at) {
        const char c = text[at];
        if (in_string) {
            // The character after a backslash is skipped, so an escaped quote does not end the
            // string and brackets inside strings are not counted.
            if (escaped) escaped = false;
            else if (c == '\\') escaped = true;
            else if (c == '"') in_string = false;
            continue;
        }
        // The break leaves `at` on the bracket that went past the limit, which is the position
        // reported below.
        if (c == '"') in_string = true;
        else if ((c == '[' || c == '{') && ++depth > limit) break;
        else if (c == ']' || c == '}') --depth;
    }
    if (at == text.size()) return std::nullopt;
    // Counted only for the message: most bodies never get here.
    const std::string_view before = text.substr(0, at + 1);
    // With limit 2, the text "{", newline, space, "[[" stops at index 4. The last newline is at
    // index 1, so the line is 2 and the column 4 - 1 = 3. Without a newline the column is at + 1.
    // Columns count bytes, not characters.
    const size_t line_start = before.rfind('\n');
    const size_t line = 1 + static_cast<size_t>(std::count(before.begin(), before.end(), '\n'));
    const size_t column = line_start == std::string_view::npos ? at + 1 : at - line_start;
    return "line " + std::to_string(line) + " column " + std::to_string(column);
}

// Gives -1 for a character that is no hex digit, which the caller tests before it combines two
// digits.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Decodes one key or value of a query string. A percent sign without two hex digits after it is
// kept literally, so malformed input never fails.
std::string form_decode(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '+') {
            out += ' ';
        } else if (s[i] == '%' && i + 2 < s.size() && hex_value(s[i + 1]) >= 0 && hex_value(s[i + 2]) >= 0) {
            // For "%2B" this gives 2 * 16 + 11 = 43, a plus sign. Skipping both digits moves on
            // past the escape, so the decoded plus is not turned into a space.
            out += static_cast<char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2]));
            i += 2;
        } else {
            out += s[i];
        }
    }
    // Done after decoding, because one UTF-8 character can be spread over several escapes and is
    // only whole here.
    return utf8::sanitize(out);
}

// Used for the port of an origin: an empty one, as in "localhost:", is refused, and so is one
// longer than five digits.
bool all_digits(std::string_view s) {
    if (s.empty() || s.size() > 5) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

// 127.0.0.0/8 written as a dotted quad.
bool is_loopback_v4(std::string_view h) {
    int parts = 0;
    size_t i = 0;
    // The `<=` lets a trailing dot be seen: for "127.0.0." the last round starts at the end, finds
    // an empty part and refuses it.
    while (i <= h.size()) {
        size_t dot = h.find('.', i);
        std::string_view p = h.substr(i, dot == std::string_view::npos ? std::string_view::npos : dot - i);
        if (p.empty() || p.size() > 3) return false;
        for (char c : p)
            if (c < '0' || c > '9') return false;
        // The part is one to three digits by now, so std::stoi can neither throw nor overflow.
        if (std::stoi(std::string(p)) > 255) return false;
        if (parts == 0 && p != "127") return false;
        ++parts;
        if (dot == std::string_view::npos) break;
        i = dot + 1;
    }
    // Short forms such as "127.1" end with two parts and are refused, as is a fifth part.
    return parts == 4;
}

}  // namespace

// Answers one parsed request, or gives nullopt when no reply is to be sent. A request that is not
// an object, or has no string method, keeps an empty method name and ends as "Method not found".
std::optional<std::string> dispatch_jsonrpc(const AppState& state, const Json& request) {
    std::string method;
    const Json* id = nullptr;
    static const Json empty_object = Json::object();
    const Json* params = &empty_object;
    if (request.is_object()) {
        auto m = request.find("method");
        if (m != request.end() && m->is_string()) method = m->get<std::string>();
        auto i = request.find("id");
        if (i != request.end()) id = &*i;
        auto p = request.find("params");
        if (p != request.end()) params = &*p;
    }

    Outcome out;
    if (method == "initialize") {
        out.result = json::dump(initialize_result());
    } else if (method == "ping") {
        out.result = "{}";
    } else if (method == "tools/list") {
        // Built on the first call and reused afterwards, so the tool definitions have to stay the
        // same while the process runs.
        static const std::string tools = json::dump(Json{{"tools", mcp_tools::tool_definitions()}});
        out.result = tools;
    } else if (method == "tools/call") {
        out = call_tool(state, *params);
    } else if (method == "notifications/initialized" || method == "notifications/cancelled") {
        out.reply = false;
    } else {
        out.error = error_object(-32601, "Method not found: " + method);
    }

    // Checked only after the method has run, so a tools/call without an id still takes effect. An
    // id that is present but null does get a reply.
    if (!out.reply || !id) return std::nullopt;
    // {"error"|"id","jsonrpc","result"}: the members in sorted order.
    std::string reply;
    reply.reserve(out.result.size() + 64);
    reply += '{';
    if (out.error) {
        reply += R"("error":)";
        reply += json::dump(*out.error);
        reply += ',';
    }
    reply += R"("id":)";
    // The id is echoed as it came, whatever its JSON type, so the client can match the reply.
    reply += json::dump(*id);
    reply += R"(,"jsonrpc":"2.0")";
    if (!out.error) {
        reply += R"(,"result":)";
        reply += out.result;
    }
    reply += '}';
    return reply;
}

// Puts the pieces into one string. A ping has no `text` and an empty tail, so its head is already
// the whole reply.
std::string QuickReply::joined() const {
    std::string out;
    out.reserve(head.size() + (text ? text->size() : 0) + tail.size());
    out.append(head);
    if (text) out.append(*text);
    out.append(tail);
    return out;
}

// Answers ping and the list_bees tool straight from the body text, without building a Json tree. A
// nullopt is no refusal: it means that the request has to go through read_json_body and
// dispatch_jsonrpc, which also word the errors.
std::optional<QuickReply> quick_reply(const AppState& state, std::string_view body) {
    // Larger bodies are no request this answers; the limit keeps the reading
    // that goes before the general one small.
    constexpr size_t kLargest = 16 * 1024;
    if (body.size() > kLargest) return std::nullopt;
    using json_scan::ValueKind;
    // These index both `queries` and `found`, so their order has to match the rows below.
    enum { kWhole, kMethod, kId, kParams, kName };
    static constexpr json_scan::Query queries[] = {
        {{}, 0, false},
        {{"method"}, 1, true},
        {{"id"}, 1, true},
        {{"params"}, 1, false},
        {{"params", "name"}, 2, true},
    };
    json_scan::Found found[std::size(queries)];
    // A body that does not scan, nests too deeply, is no object or lacks a string method is left
    // to the general way.
    if (!json_scan::scan(body, queries, found, kDeepestNesting) || found[kWhole].kind != ValueKind::Object ||
        found[kMethod].kind != ValueKind::String)
        return std::nullopt;
    const std::string& method = found[kMethod].s;
    const bool list_bees = method == "tools/call" && found[kParams].kind == ValueKind::Object &&
                           found[kName].kind == ValueKind::String && found[kName].s == "list_bees";
    if (!list_bees && method != "ping") return std::nullopt;

    // {"id":...,"jsonrpc":"2.0","result":...}, the id written as the general
    // writer writes it: other kinds of id (fractions, negative numbers,
    // null, containers) and a missing one take the general way.
    QuickReply out;
    out.head.reserve(80);
    out.head += R"({"id":)";
    const auto& id = found[kId];
    if (id.kind == ValueKind::Unsigned) out.head += std::to_string(id.u);
    else if (id.kind == ValueKind::String) json::append_string(out.head, id.s);
    else return std::nullopt;
    out.head += R"(,"jsonrpc":"2.0","result":)";
    if (!list_bees) {
        // The first two braces are the empty result and the last closes the reply: id 7 gives
        // {"id":7,"jsonrpc":"2.0","result":{}}.
        out.head += "{}}";
        return out;
    }
    try {
        // Kept as a separate piece between head and tail rather than copied into them. It goes
        // inside a JSON string, so it has to be escaped already.
        out.text = mcp_tools::list_bees_text(state.processes());
    } catch (const std::exception&) {
        return std::nullopt;  // the general way answers the failure
    }
    out.head += R"({"content":[{"text":")";
    // Closes the text string, the content item, its array, the result and the reply, in that
    // order.
    out.tail = R"(","type":"text"}]}})";
    return out;
}

// Accepts application/json and application subtypes ending in "+json", in any letter case and with
// parameters ignored: "application/problem+json; charset=utf-8" passes.
bool is_json_content_type(std::string_view content_type) {
    if (content_type == "application/json") return true;  // what nearly every client sends
    std::string_view essence = content_type.substr(0, content_type.find(';'));
    essence = trim(essence);
    const size_t slash = essence.find('/');
    if (slash == std::string_view::npos) return false;
    const std::string_view sub = essence.substr(slash + 1);
    if (!utf8::ascii_equal_lower(essence.substr(0, slash), "application") || sub.empty()) return false;
    for (char c : sub)
        if (!is_token_char(c)) return false;
    if (utf8::ascii_equal_lower(sub, "json")) return true;
    // The size has to exceed five, so a bare "+json" with nothing before the plus is refused.
    return sub.size() > 5 && utf8::ascii_equal_lower(sub.substr(sub.size() - 5), "+json");
}

// The checks run from cheap to costly: content type, size, nesting, then the parse. A missing
// content type is refused like a wrong one.
Result<Json, Refusal> read_json_body(std::optional<std::string_view> content_type, std::string_view body) {
    if (!content_type || !is_json_content_type(*content_type))
        return Refusal{415, "Expected request with `Content-Type: application/json`"};
    if (body.size() > kMaxBodyBytes) return Refusal{413, "Failed to buffer the request body: length limit exceeded"};
    // Comes before the parse, so the parser is never handed a body nested deeper than the limit.
    if (auto where = too_deep(body, kDeepestNesting))
        return Refusal{400, "Failed to parse the request body as JSON: recursion limit exceeded at " + *where};
    std::string error;
    auto v = json::parse(body, &error);
    // The parser's excerpt of what it read is the client's bytes: made valid
    // UTF-8, as the answer's charset says.
    if (!v) return Refusal{400, "Failed to parse the request body as JSON: " + utf8::sanitize(error)};
    return std::move(*v);
}

// Splits a query string into decoded pairs. For "a=1&&b&a=2" the empty pair is skipped, `b` gets
// an empty value and the later `a` wins with "2".
Result<std::map<std::string, std::string>, Refusal> parse_query(std::string_view query) {
    std::map<std::string, std::string> out;
    while (!query.empty()) {
        const size_t amp = query.find('&');
        std::string_view pair = query.substr(0, amp);
        query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
        if (pair.empty()) continue;
        // Only the first equals sign splits, so "a=b=c" gives the value "b=c". Splitting comes
        // before decoding, so an escaped "&" or "=" stays part of its key or value.
        const size_t eq = pair.find('=');
        std::string key = form_decode(pair.substr(0, eq));
        std::string value = eq == std::string_view::npos ? std::string() : form_decode(pair.substr(eq + 1));
        out[std::move(key)] = std::move(value);
    }
    return out;
}

// Accepts a Host header only when it names this machine and ends with the given port; one without
// a port is refused.
bool allowed_host(std::string_view host, uint16_t port) {
    // ":port", written from the end.
    char suffix[8];
    // The digits come out last first, so they are written backwards from the end. Five digits and
    // the colon take six of the eight bytes, and no terminator is needed because `p` carries its
    // length.
    char* p_start = suffix + sizeof suffix;
    unsigned v = port;
    do *--p_start = static_cast<char>('0' + v % 10);
    while (v /= 10);
    *--p_start = ':';
    const std::string_view p(p_start, static_cast<size_t>(suffix + sizeof suffix - p_start));
    // The length is tested first, as the subtraction would wrap round for a host shorter than the
    // suffix.
    if (host.size() < p.size() || host.substr(host.size() - p.size()) != p) return false;
    const std::string_view name = host.substr(0, host.size() - p.size());
    return name == "127.0.0.1" || utf8::ascii_equal_lower(name, "localhost");
}

bool allowed_origin(std::string_view origin) {
    // `rest`, `host` and `port` are views into this string, so it has to outlive them.
    const std::string o = utf8::ascii_lower(trim(origin));
    std::string_view rest;
    if (o.rfind("http://", 0) == 0) rest = std::string_view(o).substr(7);
    else if (o.rfind("https://", 0) == 0) rest = std::string_view(o).substr(8);
    else return false;
    if (!rest.empty() && rest.back() == '/') rest.remove_suffix(1);
    std::string_view host = rest, port;
    // An IPv6 address holds colons itself, so it is cut at the bracket before the search for a
    // port colon below.
    if (!rest.empty() && rest.front() == '[') {
        const size_t close = rest.find(']');
        if (close == std::string_view::npos) return false;
        host = rest.substr(0, close + 1);
        std::string_view after = rest.substr(close + 1);
        if (!after.empty()) {
            if (after.front() != ':') return false;
            port = after.substr(1);
            if (!all_digits(port)) return false;
        }
        return host == "[::1]";
    }
    const size_t colon = rest.find(':');
    if (colon != std::string_view::npos) {
        host = rest.substr(0, colon);
        port = rest.substr(colon + 1);
        if (!all_digits(port)) return false;
    }
    // The whole host is compared, so "localhost.example" does not pass as localhost.
    return host == "localhost" || is_loopback_v4(host);
}

std::string new_session_id() {
    // One generator per thread, since a shared one would need a lock around each use.
    thread_local boost::uuids::random_generator gen;
    return boost::uuids::to_string(gen());
}

}  // namespace quorvala::mcp_server
