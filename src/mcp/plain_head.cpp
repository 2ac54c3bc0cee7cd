// The reader of plain request heads (see read_plain_head).
#include "mcp/mcp_server.hpp"

#include <algorithm>
#include <array>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace quorvala::mcp_server {

namespace {

constexpr size_t kLargestPlainHead = 8 * 1024;

// What each byte may be, as bits: one table lookup per byte of the head.
enum : uint8_t {
    kTokenByte = 1,   // tchar: the characters of a field name
    kTargetByte = 2,  // printable ASCII but the space: the request target
    kValueByte = 4,   // printable ASCII, the space and the tab: a field value
};

constexpr std::array<uint8_t, 256> kBytes = [] {
    std::array<uint8_t, 256> t{};
    for (int c = '!'; c < 0x7f; ++c) t[c] = kTargetByte | kValueByte;
    t[' '] = t['\t'] = kValueByte;
    for (int c = '0'; c <= '9'; ++c) t[c] |= kTokenByte;
    for (int c = 'a'; c <= 'z'; ++c) t[c] |= kTokenByte;
    for (int c = 'A'; c <= 'Z'; ++c) t[c] |= kTokenByte;
    for (unsigned char c : std::string_view("!#$%&'*+-.^_`|~")) t[c] |= kTokenByte;
    return t;
}();

// Past the run of target bytes (printable ASCII but the space) or of value
// bytes (printable ASCII, the space and the tab) that starts at `p`: sixteen
// bytes a step where the head has them, then one by one.
template <uint8_t kind>
const char* skip_run(const char* p, const char* end) {
    static_assert(kind == kTargetByte || kind == kValueByte);
#if defined(__SSE2__)
    // Signed compares: bytes of 0x80 and up are negative, so below the bound.
    const __m128i bound = _mm_set1_epi8(kind == kTargetByte ? '!' : ' ');
    const __m128i del = _mm_set1_epi8(0x7f);
    const __m128i tab = _mm_set1_epi8('\t');
    while (end - p >= 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        __m128i stop = _mm_cmplt_epi8(v, bound);
        if constexpr (kind == kValueByte) stop = _mm_andnot_si128(_mm_cmpeq_epi8(v, tab), stop);
        const int mask = _mm_movemask_epi8(_mm_or_si128(stop, _mm_cmpeq_epi8(v, del)));
        if (mask) return p + __builtin_ctz(static_cast<unsigned>(mask));
        p += 16;
    }
#endif
    while (p < end && (kBytes[static_cast<unsigned char>(*p)] & kind)) ++p;
    return p;
}

// A field name (token bytes) against a name of lower-case letters and '-',
// eight bytes a step. Setting the 0x20 bit lowers a letter and keeps '-';
// the only other byte it maps onto one of those is CR, which a name never
// holds.
bool same_name(std::string_view name, std::string_view lower_name) {
    if (name.size() != lower_name.size()) return false;
    size_t i = 0;
    for (; i + 8 <= name.size(); i += 8) {
        uint64_t a, b;
        std::memcpy(&a, name.data() + i, 8);
        std::memcpy(&b, lower_name.data() + i, 8);
        if ((a | 0x2020202020202020ULL) != b) return false;
    }
    for (; i < name.size(); ++i)
        if ((name[i] | 0x20) != lower_name[i]) return false;
    return true;
}

}  // namespace

// One pass over the head, each byte looked at once: the request line, then
// field lines up to the empty line. A CR or LF anywhere but in a line's end
// makes the head not plain, so the first empty line is the head's end.
std::optional<PlainHead> read_plain_head(std::string_view data) {
    const char* const begin = data.data();
    const char* const end = begin + std::min(data.size(), kLargestPlainHead);
    const char* p = begin;
    auto crlf = [&](const char* at) { return end - at >= 2 && at[0] == '\r' && at[1] == '\n'; };

    // METHOD SP TARGET SP HTTP/1.x CRLF
    PlainHead h;
    if (end - p >= 4 && std::memcmp(p, "GET ", 4) == 0) h.method = std::string_view(p, 3), p += 4;
    else if (end - p >= 5 && std::memcmp(p, "POST ", 5) == 0) h.method = std::string_view(p, 4), p += 5;
    else return std::nullopt;
    const char* target = p;
    p = skip_run<kTargetByte>(p, end);
    if (p == target || p == end || *p != ' ') return std::nullopt;
    h.target = std::string_view(target, static_cast<size_t>(p - target));
    ++p;
    if (end - p < 10 || std::memcmp(p, "HTTP/1.", 7) != 0 || (p[7] != '1' && p[7] != '0') || !crlf(p + 8))
        return std::nullopt;
    h.version = p[7] == '1' ? 11 : 10;
    h.keep_alive = h.version == 11;
    p += 10;

    bool has_length = false;
    while (!crlf(p)) {
        // NAME ":" VALUE CRLF
        const char* name_start = p;
        while (p < end && (kBytes[static_cast<unsigned char>(*p)] & kTokenByte)) ++p;
        if (p == name_start || p == end || *p != ':') return std::nullopt;
        const std::string_view name(name_start, static_cast<size_t>(p - name_start));
        ++p;
        const char* value_start = p;
        p = skip_run<kValueByte>(p, end);
        if (!crlf(p)) return std::nullopt;
        std::string_view value(value_start, static_cast<size_t>(p - value_start));
        p += 2;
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
                // A browser's request: the general parser reads it, and the
                // screen weighs where it comes from.
                if (same_name(name, "sec-fetch-site")) return std::nullopt;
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
    h.size = static_cast<size_t>(p + 2 - begin);
    return h;
}

}  // namespace quorvala::mcp_server
