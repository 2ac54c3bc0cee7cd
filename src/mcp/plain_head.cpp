// The reader of plain request heads (see read_plain_head).
#include "mcp/mcp_server.hpp"

#include <array>

namespace quorvala::mcp_server {

namespace {

constexpr size_t kLargestPlainHead = 8 * 1024;

// tchar: the characters of a field name.
constexpr std::array<bool, 256> kToken = [] {
    std::array<bool, 256> t{};
    for (int c = '0'; c <= '9'; ++c) t[c] = true;
    for (int c = 'a'; c <= 'z'; ++c) t[c] = true;
    for (int c = 'A'; c <= 'Z'; ++c) t[c] = true;
    for (unsigned char c : std::string_view("!#$%&'*+-.^_`|~")) t[c] = true;
    return t;
}();

bool printable(char c) { return c > ' ' && c < 0x7f; }

bool value_char(char c) { return printable(c) || c == ' ' || c == '\t'; }

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c; }

bool same_name(std::string_view name, std::string_view lower_name) {
    if (name.size() != lower_name.size()) return false;
    for (size_t i = 0; i < name.size(); ++i)
        if (lower(name[i]) != lower_name[i]) return false;
    return true;
}

// The next line without its CRLF; false when `rest` holds no CRLF.
bool next_line(std::string_view& rest, std::string_view& line) {
    const size_t eol = rest.find("\r\n");
    if (eol == std::string_view::npos) return false;
    line = rest.substr(0, eol);
    rest.remove_prefix(eol + 2);
    return true;
}

}  // namespace

std::optional<PlainHead> read_plain_head(std::string_view data) {
    const size_t end = data.substr(0, kLargestPlainHead).find("\r\n\r\n");
    if (end == std::string_view::npos || end + 4 > kLargestPlainHead) return std::nullopt;
    PlainHead h;
    h.size = end + 4;
    std::string_view rest = data.substr(0, end + 2), line;

    // METHOD SP TARGET SP HTTP/1.x
    next_line(rest, line);
    const size_t sp1 = line.find(' ');
    if (sp1 == std::string_view::npos) return std::nullopt;
    h.method = line.substr(0, sp1);
    if (h.method != "GET" && h.method != "POST") return std::nullopt;
    const size_t sp2 = line.find(' ', sp1 + 1);
    if (sp2 == std::string_view::npos) return std::nullopt;
    h.target = line.substr(sp1 + 1, sp2 - sp1 - 1);
    if (h.target.empty()) return std::nullopt;
    for (char c : h.target)
        if (!printable(c)) return std::nullopt;
    const std::string_view version = line.substr(sp2 + 1);
    if (version == "HTTP/1.1") h.version = 11;
    else if (version == "HTTP/1.0") h.version = 10;
    else return std::nullopt;
    h.keep_alive = h.version == 11;

    bool has_length = false;
    while (next_line(rest, line)) {
        const size_t colon = line.find(':');
        if (colon == 0 || colon == std::string_view::npos) return std::nullopt;
        const std::string_view name = line.substr(0, colon);
        for (char c : name)
            if (!kToken[static_cast<unsigned char>(c)]) return std::nullopt;
        std::string_view value = line.substr(colon + 1);
        for (char c : value)
            if (!value_char(c)) return std::nullopt;
        while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
        while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);

        auto once = [&](std::optional<std::string_view>& slot) {
            if (slot) return false;
            slot = value;
            return true;
        };
        // The fields that matter here, told apart by length first.
        switch (name.size()) {
            case 4:
                if (same_name(name, "host") && !once(h.host)) return std::nullopt;
                break;
            case 6:
                if (same_name(name, "origin") && !once(h.origin)) return std::nullopt;
                if (same_name(name, "expect")) return std::nullopt;
                break;
            case 7:
                if (same_name(name, "upgrade")) return std::nullopt;
                break;
            case 10:
                if (same_name(name, "connection")) return std::nullopt;
                break;
            case 12:
                if (same_name(name, "content-type") && !once(h.content_type)) return std::nullopt;
                break;
            case 14:
                if (!same_name(name, "content-length")) break;
                if (has_length || value.empty() || value.size() > 18) return std::nullopt;
                for (char c : value) {
                    if (c < '0' || c > '9') return std::nullopt;
                    h.content_length = h.content_length * 10 + static_cast<uint64_t>(c - '0');
                }
                has_length = true;
                break;
            case 16:
                if (same_name(name, "proxy-connection")) return std::nullopt;
                break;
            case 17:
                if (same_name(name, "transfer-encoding")) return std::nullopt;
                break;
        }
    }
    return h;
}

}  // namespace quorvala::mcp_server
