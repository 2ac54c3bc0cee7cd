// /proc/<pid>/stat and statm lines: arbitrary bytes never crash the parser,
// and any command name, parentheses and spaces included, leaves the fields
// after it readable.

#include "figures/proc_stat.hpp"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

using namespace quorvala::proc_stat;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    (void)parse_stat(bytes);
    (void)parse_statm_resident(bytes);

    const std::string line = "31337 (" + std::string(bytes) +
                             ") R 1 31337 31337 0 -1 4194304 10 0 0 0 123 45 0 0 20 0 1 0 6789 1000 "
                             "25 18446744073709551615 1 1 0 0 0 0 0 0 0 0 0 0 17 0 0 0 0 0 0\n";
    auto f = parse_stat(line);
    if (!f || f->state != 'R' || f->utime != 123 || f->stime != 45 || f->starttime != 6789) std::abort();
    return 0;
}
