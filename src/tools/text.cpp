#include "tools/text.hpp"

namespace quorvala::tools {

namespace {

bool is_ws_code_point(uint32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Length in bytes of the white-space character starting at s[i], 0 if none.
size_t ws_at(std::string_view s, size_t i) {
    unsigned char b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) return is_ws_code_point(b) ? 1 : 0;
    size_t len = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 0;
    if (len == 0 || len > 3 || i + len > s.size()) return 0;  // every white space fits in 3 bytes
    uint32_t c = b & (len == 2 ? 0x1F : 0x0F);
    for (size_t k = 1; k < len; ++k) {
        unsigned char cb = static_cast<unsigned char>(s[i + k]);
        if ((cb & 0xC0) != 0x80) return 0;
        c = (c << 6) | (cb & 0x3F);
    }
    return is_ws_code_point(c) ? len : 0;
}

// Length of a white-space character that ends at s[end-1], 0 if none.
size_t ws_before(std::string_view s, size_t end) {
    for (size_t len = 1; len <= 3 && len <= end; ++len) {
        size_t start = end - len;
        unsigned char b = static_cast<unsigned char>(s[start]);
        if ((b & 0xC0) == 0x80) continue;  // still inside the character
        return ws_at(s, start) == len ? len : 0;
    }
    return 0;
}

}  // namespace

std::string_view trim_ws(std::string_view s) {
    size_t start = 0;
    while (start < s.size()) {
        size_t n = ws_at(s, start);
        if (!n) break;
        start += n;
    }
    size_t end = s.size();
    while (end > start) {
        size_t n = ws_before(s, end);
        if (!n) break;
        end -= n;
    }
    return s.substr(start, end - start);
}

std::vector<std::string_view> split_lines(std::string_view s) {
    std::vector<std::string_view> out;
    size_t start = 0;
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
    return name.substr(dot + 1);
}

std::string_view base_name(std::string_view path) {
    size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::string ascii_lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

}  // namespace quorvala::tools
