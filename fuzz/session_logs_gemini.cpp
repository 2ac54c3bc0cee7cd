// Gemini CLI telemetry text: summing never fails, never touches the totals
// Gemini does not report, and every number found really follows its key.

#include "core/utf8.hpp"
#include "figures/session_logs.hpp"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

using namespace quorvala::session_logs;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    TokenTotals t{1, 2, 3, 4, 0.5};
    parse_gemini_text(text, t);
    if (t.cache_creation_tokens != 4 || t.total_cost_usd != 0.5) std::abort();
    if (text.find("\"input_token_count\"") == std::string_view::npos && t.input_tokens != 0) std::abort();

    for (const char* key : {"\"input_token_count\"", "\"output_token_count\"", "k"}) {
        if (auto v = extract_json_number(text, key)) {
            const size_t at = text.find(key);
            if (at == std::string_view::npos) std::abort();
            if (text.find(std::to_string(*v), at) == std::string_view::npos && *v != 0) std::abort();
        }
    }
    const std::string_view trimmed = quorvala::utf8::trim(text);
    if (trimmed.size() > text.size()) std::abort();
    return 0;
}
