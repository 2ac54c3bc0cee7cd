// The one set of JSON helpers. `Json` keeps object keys sorted (every object
// the back end builds as a value); `OrderedJson` keeps insertion order (records
// written field by field, such as ProcessInfo or BeeConfig).
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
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

// A value in the words of the reader's type errors: "string \"x\"",
// "integer `5`", "floating point `1.5`", "boolean `true`", "null",
// "sequence", "map".
std::string describe(const Json& v);
// "invalid type: {describe(v)}, expected {expected}".
std::string type_mismatch(const Json& v, const char* expected);

}  // namespace json
}  // namespace quorvala
