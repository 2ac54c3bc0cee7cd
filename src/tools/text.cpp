/*
 * Text helpers that search for a separator and cut the input there. The results are views into the
 * caller's characters, so that buffer must outlive them.
 */
#include "tools/text.hpp"

namespace quorvala::tools {

std::vector<std::string_view> split_lines(std::string_view s) {
    std::vector<std::string_view> out;
    size_t start = 0;
    // "a\n" ends the loop with start equal to the size, so no empty line follows; empty input
    // gives no lines.
    while (start < s.size()) {
        size_t nl = s.find('\n', start);
        if (nl == std::string_view::npos) {
            out.push_back(s.substr(start));
            break;
        }
        std::string_view line = s.substr(start, nl - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        out.push_back(line);
        start = nl + 1;
    }
    return out;
}

std::optional<std::string_view> name_extension(std::string_view name) {
    if (name.empty() || name == "." || name == "..") return std::nullopt;
    size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return std::nullopt;
    // "a.tar.gz" gives "gz"; "name." gives an empty view, not nullopt.
    return name.substr(dot + 1);
}

std::string_view base_name(std::string_view path) {
    size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace quorvala::tools
