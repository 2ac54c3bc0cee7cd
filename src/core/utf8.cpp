/*
 * Checks, decodes, repairs and encodes UTF-8, and trims and compares text on top of that. Validity
 * is decided in one place, sequence_length(), which the decoder, the validator and the sanitizer
 * all consult, so they agree on which bytes are well formed. Positions are byte offsets, and
 * functions that take one need it to be inside the text.
 */
#include "core/utf8.hpp"

#include <cstring>

namespace quorvala::utf8 {

// Length of the well-formed sequence that starts at i, or 0 when there is none. Requires i <
// s.size(), since the first byte is read unchecked.
size_t sequence_length(std::string_view s, size_t i) {
    auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char c = b(i);
    if (c < 0x80) return 1;
    const size_t n = s.size() - i;
    auto cont = [&](size_t k) { return (b(k) & 0xC0) == 0x80; };
    // C0 and C1 are left out because they could only start overlong forms of ASCII. The size test
    // comes first so that a sequence cut off by the end is never read past it.
    if (c >= 0xC2 && c <= 0xDF) return n >= 2 && cont(i + 1) ? 2 : 0;
    if (c >= 0xE0 && c <= 0xEF) {
        if (n < 3 || !cont(i + 1) || !cont(i + 2)) return 0;
        if (c == 0xE0 && b(i + 1) < 0xA0) return 0;  // overlong
        if (c == 0xED && b(i + 1) > 0x9F) return 0;  // surrogate
        return 3;
    }
    if (c >= 0xF0 && c <= 0xF4) {
        if (n < 4 || !cont(i + 1) || !cont(i + 2) || !cont(i + 3)) return 0;
        if (c == 0xF0 && b(i + 1) < 0x90) return 0;  // overlong
        if (c == 0xF4 && b(i + 1) > 0x8F) return 0;  // past U+10FFFF
        return 4;
    }
    // A lone continuation byte (80 to BF), C0, C1 or anything from F5 up cannot start a sequence.
    return 0;
}

// Decodes one code point and moves i past it. E2 82 AC gives 0x2000 | 0x80 | 0x2C = 0x20AC and
// moves i by 3.
uint32_t next(std::string_view s, size_t& i) {
    const size_t len = sequence_length(s, i);
    auto b = [&](size_t k) { return static_cast<uint32_t>(static_cast<unsigned char>(s[i + k])); };
    uint32_t cp;
    switch (len) {
        case 1: cp = b(0); break;
        case 2: cp = ((b(0) & 0x1F) << 6) | (b(1) & 0x3F); break;
        case 3: cp = ((b(0) & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F); break;
        case 4: cp = ((b(0) & 0x07) << 18) | ((b(1) & 0x3F) << 12) | ((b(2) & 0x3F) << 6) | (b(3) & 0x3F); break;
        // One byte is still consumed, so a loop over broken text always advances.
        default: ++i; return kInvalid;
    }
    i += len;
    return cp;
}

bool valid(std::string_view s) {
    // Plain ASCII, the bulk of what is checked (log lines, documents), is
    // passed over a word at a time.
    constexpr uint64_t kHigh = 0x8080808080808080ULL;
    const size_t n = s.size();
    size_t i = 0;
    for (;;) {
        // i never exceeds n, because sequence_length() counts only bytes that are present, so the
        // unsigned subtraction cannot wrap.
        while (n - i >= 8) {
            uint64_t v;
            // memcpy permits a read at any alignment; byte order does not matter, as the mask is
            // the same for each byte.
            std::memcpy(&v, s.data() + i, 8);
            if (v & kHigh) break;
            i += 8;
        }
        while (i < n && static_cast<unsigned char>(s[i]) < 0x80) ++i;
        if (i >= n) return true;
        const size_t len = sequence_length(s, i);
        if (!len) return false;
        i += len;
    }
}

// Valid sequences are copied and broken ones replaced by U+FFFD: "a", E2, 82, "b" becomes "a", one
// U+FFFD, "b". The result can outgrow the reserved size, since one bad byte may turn into three.
std::string sanitize(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size();) {
        const size_t n = sequence_length(s, i);
        if (n) {
            out.append(s.substr(i, n));
            i += n;
        } else {
            out += "\xEF\xBF\xBD";
            // Skip the maximal invalid prefix: one byte, plus continuation bytes
            // that belonged to the broken sequence.
            ++i;
            while (i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80 && !sequence_length(s, i)) ++i;
        }
    }
    return out;
}

// Expects a Unicode scalar value: a surrogate such as D800 would be written as three bytes that
// valid() rejects.
void append(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

bool is_white_space(uint32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Byte length of the white-space character at i, or 0 when another character or a broken sequence
// is there.
size_t white_space_at(std::string_view s, size_t i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) return c == ' ' || (c >= 0x09 && c <= 0x0D) ? 1 : 0;
    size_t at = i;
    const uint32_t cp = next(s, at);
    return cp != kInvalid && is_white_space(cp) ? at - i : 0;
}

// Returns a view into the caller's text, which must outlive it; text that is all white space gives
// an empty view.
std::string_view trim(std::string_view s) {
    size_t start = 0;
    while (start < s.size()) {
        const size_t n = white_space_at(s, start);
        if (!n) break;
        start += n;
    }
    s.remove_prefix(start);
    // Every white-space character is one to three bytes long.
    for (;;) {
        size_t n = 0;
        // Tries each possible start of a last character; the match must reach exactly to the end.
        // For a trailing E3 80 80 (U+3000), lengths 1 and 2 land on continuation bytes and give 0,
        // and length 3 matches.
        for (size_t len = 1; len <= 3 && len <= s.size() && !n; ++len)
            if (white_space_at(s, s.size() - len) == len) n = len;
        if (!n) break;
        s.remove_suffix(n);
    }
    return s;
}

// Bytes of multi-byte sequences lie outside A to Z, so they pass through unchanged.
std::string ascii_lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// Only s is folded: an upper-case ASCII letter in `lower` can never match.
bool ascii_equal_lower(std::string_view s, std::string_view lower) {
    if (s.size() != lower.size()) return false;
    for (size_t i = 0; i < s.size(); ++i) {
        const char c = s[i] >= 'A' && s[i] <= 'Z' ? static_cast<char>(s[i] - 'A' + 'a') : s[i];
        if (c != lower[i]) return false;
    }
    return true;
}

}  // namespace quorvala::utf8
