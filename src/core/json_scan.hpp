// A validating JSON scanner that picks a few values out of one JSON text
// without building a tree.
//
// Agents' session logs run to hundreds of megabytes, and building a JSON tree
// of every line only to read five numbers from it costs most of the time. The
// scanner checks the whole text with the same rules as the JSON reader in
// core/json (strict grammar, UTF-8 inside strings, escapes and surrogate
// pairs, numbers that overflow a double rejected, a leading byte order mark
// allowed) and records only the values at the requested key paths. A key seen
// twice in one object counts with its last value. The fuzz targets
// session_logs_claude and session_logs_codex hold it to the reader's answers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace quorvala::json_scan {

enum class ValueKind : uint8_t { None, Null, Bool, Unsigned, Signed, Float, String, Object, Array };

// What was found at one key path.
struct Found {
    ValueKind kind = ValueKind::None;
    uint64_t u = 0;    // Unsigned values
    double d = 0.0;    // every number, as a double
    std::string s;     // decoded text, for string values of queries that want it
};

// A key path of up to four object keys from the top-level value.
struct Query {
    std::string_view keys[4];
    uint8_t depth;     // number of keys in the path
    bool want_string;  // decode string values
};

// No limit on nesting.
constexpr size_t kAnyDepth = SIZE_MAX;

// Checks that `text` is one JSON value and fills out[q] for every query q
// (at most 32). False when the text is not JSON, or when more than
// `max_depth` objects and arrays are open at once (an empty one counts too);
// `out` then holds nothing to rely on.
bool scan(std::string_view text, const Query* queries, size_t count, Found* out, size_t max_depth = kAnyDepth);

template <size_t N>
bool scan(std::string_view text, const Query (&queries)[N], Found (&out)[N], size_t max_depth = kAnyDepth) {
    static_assert(N <= 32);
    return scan(text, queries, N, out, max_depth);
}

}  // namespace quorvala::json_scan
