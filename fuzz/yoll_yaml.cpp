// Feeds arbitrary text to the yoll.yml reader: it must answer a config or an
// error, never crash, hang or leak; a config it reads writes as valid JSON.
#include "projects/config.hpp"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 64 * 1024) return 0;
    const std::string text(reinterpret_cast<const char*>(data), size);
    auto r = quorvala::config::parse_yoll_yaml(text);
    if (r.ok()) {
        const std::string out = quorvala::json::dump(r.value().to_ordered_json());
        if (!quorvala::json::parse(out)) __builtin_trap();
    }
    return 0;
}
