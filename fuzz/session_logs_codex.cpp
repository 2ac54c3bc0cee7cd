// Codex session lines: token_count events and session headers, checked
// against the shared JSON reader. The first input line is the bee's folder.

#include "figures/session_logs.hpp"
#include "json_reference.hpp"

#include <cstdint>
#include <cstdlib>
#include <string_view>

using namespace quorvala;
using namespace quorvala::session_logs;
using quorvala::fuzz::is_string;
using quorvala::fuzz::member;

namespace {

// Counts are assigned, not added: a later event replaces the earlier figures, and a count that is
// missing or not an unsigned number keeps its old value. Cache creation and cost are never
// touched.
void reference(const Json& j, TokenTotals& t) {
    if (!is_string(member(j, "type"), "event_msg")) return;
    const Json* payload = member(j, "payload");
    if (!payload || !is_string(member(*payload, "type"), "token_count")) return;
    const Json* info = member(*payload, "info");
    // `member` takes a reference, so a missing `info` must be caught before the next step down.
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
    // For "/a\n{}" the folder is "/a" and one line, "{}", is left to check. Without a line feed
    // the whole input is the folder and no line is checked.
    const std::string_view folder = rest.substr(0, first);
    rest.remove_prefix(first == std::string_view::npos ? rest.size() : first + 1);
    TokenTotals fast{1, 2, 3, 4, 0.5}, slow = fast;
    fuzz::for_each_line(rest, [&](std::string_view line) {
        parse_codex_line(line, fast);
        const auto j = fuzz::parse_line(line);
        if (j) reference(*j, slow);
        // Totals carry over between lines, so comparing after each one stops at the first line
        // that differs.
        if (!(fast == slow)) std::abort();
        // A line that does not parse must not pass for a header.
        if (is_codex_header_for(line, folder) != (j && reference_header(*j, folder))) std::abort();
    });
    return 0;
}
