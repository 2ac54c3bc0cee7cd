// This process's resident memory as /proc/self/status gives it, for tests and
// benchmarks that bound what a piece of work costs.
#pragma once

#include <fstream>
#include <string>
#include <string_view>

namespace quorvala::test {

// The KiB figure of a /proc/self/status line such as "VmRSS:"; -1 when the
// line is not there.
inline long self_status_kib(std::string_view key) {
    std::ifstream f("/proc/self/status");
    for (std::string line; std::getline(f, line);)
        if (line.size() > key.size() && line.compare(0, key.size(), key) == 0 && line[key.size()] == ':')
            return std::stol(line.substr(key.size() + 1));
    return -1;
}

// Resident now, in KiB.
inline long rss_kib() { return self_status_kib("VmRSS"); }

// The peak resident since the process started, in KiB.
inline long peak_rss_kib() { return self_status_kib("VmHWM"); }

}  // namespace quorvala::test
