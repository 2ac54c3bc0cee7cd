// Codex session lines: token_count events and session headers, checked
// against the shared JSON reader. The first input line is the bee's folder.

#include "core/json.hpp"
#include "figures/session_logs.hpp"

#include <cstdint>
#include <cstdlib>
#include <string_view>

using namespace quorvala;
using namespace quorvala::session_logs;

namespace {

const Json* member(const Json& v, const char* key) {
    if (!v.is_object()) return nullptr;
    auto it = v.find(key);
    return it == v.end() ? nullptr : &*it;
}

bool is_string(const Json* v, std::string_view s) { return v && v->is_string() && v->get_ref<const std::string&>() == s; }

void reference(const Json& j, TokenTotals& t) {
    if (!is_string(member(j, "type"), "event_msg")) return;
    const Json* payload = member(j, "payload");
    if (!payload || !is_string(member(*payload, "type"), "token_count")) return;
    const Json* info = member(*payload, "info");
    const Json* usage = info ? member(*info, "total_token_usage") : nullptr;
    if (!usage) return;
    if (const Json* v = member(*usage, "input_tokens"); v && v->is_number_unsigned()) t.input_tokens = v->get<uint64_t>();
    if (const Json* v = member(*usage, "output_tokens"); v && v->is_number_unsigned()) t.output_tokens = v->get<uint64_t>();
    if (const Json* v = member(*usage, "cached_input_tokens"); v && v->is_number_unsigned())
        t.cache_read_tokens = v->get<uint64_t>();
}

bool reference_header(const Json& j, std::string_view folder) {
    const Json* payload = member(j, "payload");
    return is_string(member(j, "type"), "session_meta") && payload && is_string(member(*payload, "cwd"), folder);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view rest(reinterpret_cast<const char*>(data), size);
    const size_t first = rest.find('\n');
    const std::string_view folder = rest.substr(0, first);
    rest.remove_prefix(first == std::string_view::npos ? rest.size() : first + 1);
    TokenTotals fast{1, 2, 3, 4, 0.5}, slow = fast;
    while (!rest.empty()) {
        const size_t nl = rest.find('\n');
        const std::string_view line = rest.substr(0, nl);
        rest.remove_prefix(nl == std::string_view::npos ? rest.size() : nl + 1);
        parse_codex_line(line, fast);
        // The tree reader takes a NUL byte for the end of its input; such a
        // line is not JSON.
        const auto j = line.find('\0') == std::string_view::npos ? json::parse(line) : std::nullopt;
        if (j) reference(*j, slow);
        if (!(fast == slow)) std::abort();
        if (is_codex_header_for(line, folder) != (j && reference_header(*j, folder))) std::abort();
    }
    return 0;
}
