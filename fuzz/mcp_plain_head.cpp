// libFuzzer target: whatever the plain request head reader takes, the general
// HTTP parser reads alike.
#include "mcp/mcp_server.hpp"
#include "mcp/plain_head_compare.hpp"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto plain = quorvala::mcp_server::read_plain_head(text);
    if (!plain) return 0;
    auto general = quorvala::test::general_reading(text);
    if (!general || !(quorvala::test::reading_of(*plain) == *general)) __builtin_trap();
    return 0;
}
