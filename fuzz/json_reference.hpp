// The reference side of the session-log fuzz targets: the shared JSON reader,
// walked member by member, against which the fast line scanner is checked.
#pragma once

#include "core/json.hpp"

#include <optional>
#include <string_view>

namespace quorvala::fuzz {

// The line as the tree reader takes it. The reader takes a NUL byte for the
// end of its input; such a line is not JSON.
inline std::optional<Json> parse_line(std::string_view line) {
    if (line.find('\0') != std::string_view::npos) return std::nullopt;
    return json::parse(line);
}

// The member `key` of an object; null for anything else.
inline const Json* member(const Json& v, const char* key) {
    if (!v.is_object()) return nullptr;
    auto it = v.find(key);
    return it == v.end() ? nullptr : &*it;
}

inline bool is_string(const Json* v, std::string_view s) {
    return v && v->is_string() && v->get_ref<const std::string&>() == s;
}

// Calls fn(line) for every line of the input, split at "\n".
template <typename Fn>
void for_each_line(std::string_view rest, Fn fn) {
    while (!rest.empty()) {
        const size_t nl = rest.find('\n');
        fn(rest.substr(0, nl));
        rest.remove_prefix(nl == std::string_view::npos ? rest.size() : nl + 1);
    }
}

}  // namespace quorvala::fuzz
