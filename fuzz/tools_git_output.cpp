// Git output parsers of the changes and branch views: NUL-separated status and
// numstat records, patch headers with C-quoted names, branch lists, remotes.
#include "core/json.hpp"
#include "core/utf8.hpp"
#include "tools/git.hpp"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

using namespace quorvala::tools;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view in(reinterpret_cast<const char*>(data), size);
    // Three inputs in one: status, numstat and diff, split at "\x01".
    size_t a = in.find('\x01');
    size_t b = a == std::string_view::npos ? a : in.find('\x01', a + 1);
    std::string_view status = in.substr(0, a);
    std::string_view numstat = a == std::string_view::npos ? std::string_view() : in.substr(a + 1, b - a - 1);
    std::string_view diff = b == std::string_view::npos ? in : in.substr(b + 1);

    auto files = git_parse::status_z(status);
    git_parse::apply_numstat_z(files, numstat);
    for (const auto& f : files) {
        if (f.path.size() + 3 > status.size()) std::abort();
    }
    std::string normalized = git_parse::normalize_diff_headers(diff);
    if (diff.find("diff --git ") == std::string_view::npos && normalized != diff) std::abort();
    (void)git_parse::unquote_c(diff);
    (void)git_parse::branch_list(in);
    (void)git_parse::browser_url(in);
    uint32_t lines = 0;
    if (auto s = git_parse::untracked_section("p", in, lines)) {
        if (!quorvala::utf8::valid(*s)) std::abort();
    }
    return 0;
}
