// Claude Code transcript lines: the fast line scanner must agree with the
// shared JSON reader on every input, line by line.

#include "figures/session_logs.hpp"
#include "json_reference.hpp"

#include <cstdint>
#include <cstdlib>
#include <cmath>
#include <cstring>
#include <limits>
#include <string_view>

using namespace quorvala;
using namespace quorvala::session_logs;
using quorvala::fuzz::member;

namespace {

// Saturates instead of wrapping: with `total` one below the maximum and `v` 5, only 1 still fits,
// so the total becomes the maximum, not 3.
void add(uint64_t& total, uint64_t v) {
    total = v > std::numeric_limits<uint64_t>::max() - total ? std::numeric_limits<uint64_t>::max() : total + v;
}

// The rule as written, over a full JSON tree.
void reference(std::string_view line, TokenTotals& t) {
    auto j = fuzz::parse_line(line);
    // A line that is not JSON adds nothing, so the fast scanner must leave its totals alone too.
    if (!j) return;
    if (const Json* m = member(*j, "message")) {
        if (const Json* u = member(*m, "usage")) {
            const char* keys[] = {"input_tokens", "output_tokens", "cache_read_input_tokens",
                                  "cache_creation_input_tokens"};
            // Paired with `keys` by index, so both lists must keep the same order.
            uint64_t* totals[] = {&t.input_tokens, &t.output_tokens, &t.cache_read_tokens, &t.cache_creation_tokens};
            for (int i = 0; i < 4; ++i)
                if (const Json* v = member(*u, keys[i]); v && v->is_number_unsigned())
                    add(*totals[i], v->get<uint64_t>());
        }
    }
    // The cost replaces the earlier one where the token counts add up, and it is read even when
    // the line has no `message`.
    if (const Json* c = member(*j, "costUSD"); c && c->is_number()) t.total_cost_usd = c->get<double>();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Both sides start from the same distinct, nonzero values, so a field wrongly reset or swapped
    // shows up as a difference.
    TokenTotals fast{1, 2, 3, 4, 0.5}, slow = fast;
    fuzz::for_each_line(std::string_view(reinterpret_cast<const char*>(data), size), [&](std::string_view line) {
        parse_claude_line(line, fast);
        reference(line, slow);
        if (!(fast == slow) && !(std::isnan(fast.total_cost_usd) && std::isnan(slow.total_cost_usd))) std::abort();
    });
    return 0;
}
