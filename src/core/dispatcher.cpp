/*
 * Looks up a command by name, runs it and turns the outcome into an Answer: a result, an error
 * text, or a mark that the answer comes later. Commands read their arguments through Args, whose
 * exceptions end in the dispatcher. A host can ask for placement and lane first, to decide where
 * the command runs. The table has no lock, so the commands must be added before threads share the
 * dispatcher.
 */
#include "core/dispatcher.hpp"

#include <cmath>

namespace quorvala {

namespace {

std::string invalid_args(const std::string& key, const std::string& cmd, const std::string& reason) {
    return "invalid args `" + key + "` for command `" + cmd + "`: " + reason;
}

}  // namespace

[[noreturn]] void Args::fail(const char* key, const std::string& reason) const {
    throw ArgumentError(invalid_args(key, inv_.command, reason));
}

// The reference points into the invocation's payload and is valid only as long as that is.
const Json& Args::raw(const char* key) const {
    if (!inv_.payload) {
        fail(key, "command " + inv_.command + " expected a value for key " + key +
                      " but the IPC call used a bytes payload");
    }
    if (inv_.payload->is_object()) {
        auto it = inv_.payload->find(key);
        if (it != inv_.payload->end()) return *it;
    }
    // A payload that is not an object ends here as well, reported as a missing key. fail() never
    // returns, so no return statement follows.
    fail(key, "command " + inv_.command + " missing required key " + key);
}

std::string Args::text(const char* key) const {
    const Json& v = raw(key);
    if (!v.is_string()) fail(key, json::type_mismatch(v, "a string"));
    return v.get<std::string>();
}

bool Args::boolean(const char* key) const {
    const Json& v = raw(key);
    if (!v.is_boolean()) fail(key, json::type_mismatch(v, "a boolean"));
    return v.get<bool>();
}

std::optional<bool> Args::optional_boolean(const char* key) const {
    // Unlike raw(), a bytes payload or a non-object counts as an absent flag here; only a present,
    // non-null value of another type is an error.
    if (!inv_.payload || !inv_.payload->is_object()) return std::nullopt;
    auto it = inv_.payload->find(key);
    if (it == inv_.payload->end() || it->is_null()) return std::nullopt;
    if (!it->is_boolean()) fail(key, json::type_mismatch(*it, "a boolean"));
    return it->get<bool>();
}

uint16_t Args::u16(const char* key) const {
    const Json& v = raw(key);
    if (v.is_number_unsigned() || v.is_number_integer()) {
        // The sign is tested through a signed read first, since -1 read as unsigned would wrap to
        // a huge number.
        if (v.is_number_integer() && v.get<int64_t>() < 0) {
            fail(key, "invalid value: integer `" + json::dump(v) + "`, expected u16");
        }
        uint64_t n = v.get<uint64_t>();
        // Checked at full width before narrowing: 65536 cast to 16 bits would silently become 0.
        if (n > 65535) fail(key, "invalid value: integer `" + json::dump(v) + "`, expected u16");
        return static_cast<uint16_t>(n);
    }
    fail(key, json::type_mismatch(v, "u16"));
}

std::vector<uint8_t> Args::bytes(const char* key) const {
    const Json& v = raw(key);
    // Bytes arrive as a JSON array of numbers; one bad element, such as 256 or -1, rejects the
    // whole argument.
    if (!v.is_array()) fail(key, json::type_mismatch(v, "a sequence"));
    std::vector<uint8_t> out;
    out.reserve(v.size());
    for (const auto& e : v) {
        if (!(e.is_number_unsigned() || e.is_number_integer())) fail(key, json::type_mismatch(e, "u8"));
        if (e.is_number_integer() && e.get<int64_t>() < 0)
            fail(key, "invalid value: integer `" + json::dump(e) + "`, expected u8");
        uint64_t n = e.get<uint64_t>();
        if (n > 255) fail(key, "invalid value: integer `" + json::dump(e) + "`, expected u8");
        out.push_back(static_cast<uint8_t>(n));
    }
    return out;
}

std::shared_ptr<OutputChannel> Args::channel(const char* key) const {
    const Json& v = raw(key);
    if (!v.is_string()) fail(key, json::type_mismatch(v, "a string"));
    const std::string s = v.get<std::string>();
    // Always throws; the declared return type only lets callers write `return bad()`. The text
    // names the value, not the key, unlike the other readers.
    auto bad = [&]() -> std::shared_ptr<OutputChannel> {
        throw ArgumentError("invalid channel value `" + s + "`, expected a string in the `" +
                            std::string(kChannelPrefix) + "ID` format");
    };
    if (s.rfind(kChannelPrefix, 0) != 0) return bad();
    std::string digits = s.substr(kChannelPrefix.size());
    // At most 19 digits, so the sum below cannot overflow: 9999999999999999999 is still under the
    // 64-bit limit of 18446744073709551615.
    if (digits.empty() || digits.size() > 19) return bad();
    uint64_t id = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return bad();
        // "17" gives 0 * 10 + 1 = 1, then 1 * 10 + 7 = 17.
        id = id * 10 + static_cast<uint64_t>(c - '0');
    }
    return inv_.app ? inv_.app->channel(id) : nullptr;
}

void Dispatcher::add(std::string name, CommandFn fn, Placement where) {
    // Adding a name again replaces both its function and its placement.
    table_[std::move(name)] = Entry{std::move(fn), where};
}

Placement Dispatcher::placement(std::string_view name) const {
    auto it = table_.find(std::string(name));
    return it == table_.end() ? Placement{} : it->second.where;
}

std::string Dispatcher::lane(std::string_view name, const Json* payload) const {
    const char* key = placement(name).lane_key;
    if (!key || !payload || !payload->is_object()) return {};
    auto it = payload->find(key);
    // A missing or mistyped key is no error at this point: the invocation merely gets no lane, and
    // a reader in the command can still reject it.
    if (it == payload->end() || !it->is_string()) return {};
    // The key is part of the lane, so a "beeId" and a "dir" with the same value do not wait for
    // each other.
    return std::string(key) + "=" + it->get<std::string>();
}

bool Dispatcher::has(std::string_view name) const { return table_.count(std::string(name)) != 0; }

// The order is that of the hash table, so it is unspecified; callers that need a fixed order must
// sort.
std::vector<std::string> Dispatcher::names() const {
    std::vector<std::string> out;
    for (auto& [k, _] : table_) out.push_back(k);
    return out;
}

Answer to_answer(const Reply& r) {
    if (r.ok()) return Answer{true, r.value()};
    // The error text is dumped as a JSON string, because the rejection value must be valid JSON
    // too.
    return Answer{false, json::dump(Json(r.error().display()))};
}

Responder Invocation::defer() const {
    if (!answer_later) return nullptr;
    deferred = true;
    // Holds its own copy of the callback, so the responder stays usable after the invocation is
    // destroyed.
    return [answer = answer_later](const Reply& r) { answer(to_answer(r)); };
}

std::optional<Answer> Dispatcher::dispatch(const Invocation& inv) const {
    auto it = table_.find(inv.command);
    if (it == table_.end()) return std::nullopt;
    // Keeps a reference to `inv`, so a command must not hand its Args to a thread that outlives
    // the call.
    Args args(inv);
    try {
        Reply r = it->second.fn(inv, args);
        // Once deferred, the command's return value is discarded; only the Responder's reply
        // reaches the page.
        if (inv.deferred) return Answer{false, {}, true};
        return to_answer(r);
    } catch (const ArgumentError& e) {
        // Caught ahead of std::exception, its base class, so that the page gets the argument text
        // without the "Internal error" prefix.
        return Answer{false, json::dump(Json(e.what()))};
    } catch (const std::exception& e) {
        // A command must never leave an invocation unanswered.
        return Answer{false, json::dump(Json(std::string("Internal error: ") + e.what()))};
    }
}

Answer command_not_found(std::string_view name) {
    return Answer{false, json::dump(Json("Command " + std::string(name) + " not found"))};
}

}  // namespace quorvala
