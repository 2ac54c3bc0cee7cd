// The one set of JSON helpers. `Json` keeps object keys sorted (every object
// the back end builds as a value); `OrderedJson` keeps insertion order (records
// written field by field, such as ProcessInfo or BeeConfig).
#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace quorvala {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

namespace json {

// Compact text; invalid UTF-8 in strings is replaced by U+FFFD, never thrown.
std::string dump(const Json& v);
std::string dump(const OrderedJson& v);
// Pretty text with two-space indentation (sorted keys for Json).
std::string dump_pretty(const Json& v);

// Parses one JSON value; text after the value other than whitespace is an
// error. On failure returns nullopt and, when `error` is given, the reader's
// description (which names line and column).
std::optional<Json> parse(std::string_view text, std::string* error = nullptr);
std::optional<OrderedJson> parse_ordered(std::string_view text, std::string* error = nullptr);

// Replaces every invalid UTF-8 sequence by U+FFFD.
std::string sanitize_utf8(std::string_view bytes);
bool is_valid_utf8(std::string_view bytes);

// JSON type name used in argument-conversion messages ("string", "number", ...).
std::string type_name(const Json& v);

}  // namespace json
}  // namespace quorvala
