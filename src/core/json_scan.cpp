#include "core/json_scan.hpp"

#include "core/utf8.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <locale.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <limits>
#include <vector>

namespace quorvala::json_scan {

namespace {

locale_t c_locale() {
    static const locale_t loc = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return loc;
}

double parse_double(const char* begin, const char* end) {
    const std::string copy(begin, end);
    return strtod_l(copy.c_str(), nullptr, c_locale());
}

constexpr uint64_t kOnes = 0x0101010101010101ULL;
constexpr uint64_t kHigh = 0x8080808080808080ULL;

inline uint64_t load8(const char* p) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
}

inline bool has_byte(uint64_t v, unsigned char c) {
    const uint64_t x = v ^ (kOnes * c);
    return ((x - kOnes) & ~x & kHigh) != 0;
}

// True when one of the eight bytes is '"', '\\', a control byte or non-ASCII.
inline bool string_special(uint64_t v) {
    const uint64_t below_space = (v - kOnes * 0x20) & ~v & kHigh;
    return ((v & kHigh) | below_space) != 0 || has_byte(v, '"') || has_byte(v, '\\');
}

inline int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

uint32_t read_hex4(const char* p) {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v = v * 16 + static_cast<uint32_t>(hex_value(p[i]));
    return v;
}

// Decodes the body of a string that the scanner has already checked.
std::string decode_checked(std::string_view raw) {
    std::string out;
    out.reserve(raw.size());
    for (size_t i = 0; i < raw.size(); ++i) {
        const char c = raw[i];
        if (c != '\\') {
            out += c;
            continue;
        }
        const char e = raw[++i];
        switch (e) {
            case 'b': out += '\b'; break;
            case 'f': out += '\f'; break;
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 't': out += '\t'; break;
            case 'u': {
                uint32_t cp = read_hex4(raw.data() + i + 1);
                i += 4;
                if (cp >= 0xD800 && cp <= 0xDBFF) {
                    const uint32_t lo = read_hex4(raw.data() + i + 3);
                    i += 6;
                    cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
                }
                utf8::append(out, cp);
                break;
            }
            default: out += e; break;  // '"', '\\', '/'
        }
    }
    return out;
}

// Bytes that separate tokens: ' ', '\t', '\n' and '\r'.
constexpr uint64_t kWhiteSpace =
    (uint64_t{1} << ' ') | (uint64_t{1} << '\t') | (uint64_t{1} << '\n') | (uint64_t{1} << '\r');

inline const char* skip_ws(const char* p, const char* end) {
    while (p < end && static_cast<unsigned char>(*p) <= ' ' && ((kWhiteSpace >> *p) & 1)) ++p;
    return p;
}

// Moves p over white space to the next token and returns its first byte, or
// '\0' at the end of the text. Most texts hold no white space between tokens
// at all, and then this is one comparison.
inline char next_token(const char*& p, const char* end) {
    if (p < end && static_cast<unsigned char>(*p) > ' ') return *p;
    p = skip_ws(p, end);
    return p < end ? *p : '\0';
}

// Moves p over white space and then `c`: false when something else comes.
inline bool take(const char*& p, const char* end, char c) {
    if (p == end || *p != c) {
        p = skip_ws(p, end);
        if (p == end || *p != c) return false;
    }
    ++p;
    return true;
}

inline bool plain(unsigned char c) { return c >= 0x20 && c < 0x80 && c != '"' && c != '\\'; }

#if defined(__SSE2__)
// A bit for each of the 16 bytes from p on that needs attention inside a
// string: the quote, the backslash, control bytes and non-ASCII.
inline unsigned special16(const char* p) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    // Signed compare: below 0x20 catches control bytes and non-ASCII.
    const __m128i hit = _mm_or_si128(
        _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('"')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\\'))),
        _mm_cmplt_epi8(v, _mm_set1_epi8(0x20)));
    return static_cast<unsigned>(_mm_movemask_epi8(hit));
}
#endif

// Moves over string bytes that need no attention.
inline const char* skip_plain(const char* p, const char* end) {
#if defined(__SSE2__)
    while (end - p >= 16) {
        if (const unsigned hits = special16(p)) return p + __builtin_ctz(hits);
        p += 16;
    }
#endif
    while (end - p >= 8 && !string_special(load8(p))) p += 8;
    while (p < end && plain(static_cast<unsigned char>(*p))) ++p;
    return p;
}

bool hex4_at(const char* p, const char* end, uint32_t& v) {
    if (end - p < 4) return false;
    for (int i = 0; i < 4; ++i)
        if (hex_value(p[i]) < 0) return false;
    v = read_hex4(p);
    return true;
}

// p is at the backslash. Returns the end of the escape sequence, or nullptr
// when it is not a valid one.
const char* escape_end(const char* p, const char* end) {
    ++p;
    if (p == end) return nullptr;
    switch (*p) {
        case '"': case '\\': case '/': case 'b': case 'f': case 'n': case 'r': case 't':
            return p + 1;
        case 'u': break;
        default: return nullptr;
    }
    uint32_t cp;
    if (!hex4_at(p + 1, end, cp)) return nullptr;
    p += 5;
    if (cp >= 0xDC00 && cp <= 0xDFFF) return nullptr;
    if (cp >= 0xD800 && cp <= 0xDBFF) {
        uint32_t lo;
        if (end - p < 6 || p[0] != '\\' || p[1] != 'u' || !hex4_at(p + 2, end, lo)) return nullptr;
        if (lo < 0xDC00 || lo > 0xDFFF) return nullptr;
        p += 6;
    }
    return p;
}

// Where a string ends: just past its closing quote, or nullptr when it is
// not a valid string.
struct StringEnd {
    const char* p;
    bool escaped;  // it holds escape sequences
};

// From the first byte that needs attention on.
StringEnd string_rest(const char* p, const char* end) {
    bool escaped = false;
    for (;;) {
        if (p == end) return {nullptr, false};
        const auto c = static_cast<unsigned char>(*p);
        if (c == '"') return {p + 1, escaped};
        if (c == '\\') {
            escaped = true;
            p = escape_end(p, end);
            if (!p) return {nullptr, false};
        } else if (c < 0x20) {
            return {nullptr, false};
        } else {
            const size_t len = utf8::sequence_length(std::string_view(p, static_cast<size_t>(end - p)), 0);
            if (!len) return {nullptr, false};
            p += len;
        }
        p = skip_plain(p, end);
    }
}

// p is just past the opening quote; the text starts at `text`. Most strings
// are short and plain, and one look at 16 bytes finds their end: near the end
// of the text, at its last 16 bytes.
inline StringEnd string_end(const char* p, const char* end, const char* text) {
#if defined(__SSE2__)
    unsigned hits;
    if (end - p >= 16) {
        hits = special16(p);
        if (!hits) return string_rest(skip_plain(p + 16, end), end);
    } else if (end - text >= 16) {
        hits = special16(end - 16) >> (16 - (end - p));
        if (!hits) return {nullptr, false};  // no closing quote
    } else {
        return string_rest(skip_plain(p, end), end);
    }
    p += __builtin_ctz(hits);
    if (*p == '"') return {p + 1, false};
    return string_rest(p, end);
#else
    p = skip_plain(p, end);
    if (p < end && *p == '"') return {p + 1, false};
    return string_rest(p, end);
#endif
}

inline uint32_t load4(const char* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

// Keys are short: from four bytes up, two overlapping loads from each side
// compare them.
inline bool same(std::string_view a, std::string_view b) {
    const size_t n = a.size();
    if (n != b.size()) return false;
    const char* x = a.data();
    const char* y = b.data();
    if (n > 16) return std::memcmp(x, y, n) == 0;
    if (n >= 8) return load8(x) == load8(y) && load8(x + n - 8) == load8(y + n - 8);
    if (n >= 4) return load4(x) == load4(y) && load4(x + n - 4) == load4(y + n - 4);
    for (size_t i = 0; i < n; ++i)
        if (x[i] != y[i]) return false;
    return true;
}

inline bool digit(char c) { return c >= '0' && c <= '9'; }

// How many object levels a key path reaches down.
constexpr size_t kPathLevels = std::size(Query{}.keys);

// The objects and arrays open at one point of the text.
struct Nesting {
    size_t depth = 0;
    // Whether each of the innermost levels (up to 64) is an object, the
    // innermost in bit 0; the levels further out wait in `outer`, 64 to a word.
    uint64_t kinds = 0;
    std::vector<uint64_t> outer;
    // For the objects a key path can reach: the queries whose path runs
    // through the object at that level.
    uint32_t masks[kPathLevels];

    void open(bool object, uint32_t mask) {
        if (depth < kPathLevels) masks[depth] = mask;
        if (depth && depth % 64 == 0) outer.push_back(kinds);
        kinds = kinds << 1 | object;
        ++depth;
    }

    void close() {
        kinds >>= 1;
        --depth;
        if (depth && depth % 64 == 0) {
            kinds = outer.back();
            outer.pop_back();
        }
    }

    bool in_object() const { return kinds & 1; }

    // The queries whose path runs through the innermost object.
    uint32_t mask() const { return depth <= kPathLevels ? masks[depth - 1] : 0; }
};

class Scanner {
public:
    Scanner(const Query* queries, size_t count, Found* out) : queries_(queries), count_(count), out_(out) {}

    bool run(const char* p, const char* const end, const size_t max_depth) {
        if (end - p >= 3 && std::memcmp(p, "\xEF\xBB\xBF", 3) == 0) p += 3;
        const char* const text = p;
        uint32_t leaf = 0;
        for (size_t q = 0; q < count_; ++q)
            if (queries_[q].depth == 0) leaf |= 1u << q;
        uint32_t inner = (count_ < 32 ? (1u << count_) - 1 : ~0u) & ~leaf;
        Nesting open;
        bool key_next = false;  // a key comes before the next value
        for (;;) {
            if (key_next) {
                p = read_key(p, end, text, open.mask(), open.depth - 1, leaf, inner);
                if (!p) return false;
            }
            // One value, whose path makes it the leaf of `leaf` and an inner
            // object of `inner`.
            const char c = next_token(p, end);
            if (c == '"') {
                const StringEnd s = string_end(p + 1, end, text);
                if (!s.p) return false;
                if (leaf) record_string(leaf, std::string_view(p + 1, static_cast<size_t>(s.p - 2 - p)), s.escaped);
                p = s.p;
            } else if (c == '{' || c == '[') {
                // An empty one counts too.
                if (open.depth == max_depth) return false;
                const bool object = c == '{';
                mark(leaf, object ? ValueKind::Object : ValueKind::Array);
                ++p;
                if (next_token(p, end) == (object ? '}' : ']')) {
                    ++p;
                } else {
                    open.open(object, inner);
                    key_next = object;
                    leaf = inner = 0;
                    continue;
                }
            } else if (c == '-' || digit(c)) {
                p = scan_number(p, end, leaf);
                if (!p) return false;
            } else if (c == 't') {
                if (!literal(p, end, "true")) return false;
                mark(leaf, ValueKind::Bool);
            } else if (c == 'f') {
                if (!literal(p, end, "false")) return false;
                mark(leaf, ValueKind::Bool);
            } else if (c == 'n') {
                if (!literal(p, end, "null")) return false;
                mark(leaf, ValueKind::Null);
            } else {
                return false;
            }
            // The value is complete: close containers until one goes on.
            for (;;) {
                const char next = next_token(p, end);
                if (!open.depth) return p == end;
                const bool object = open.in_object();
                if (next == ',') {
                    ++p;
                    key_next = object;
                    leaf = inner = 0;
                    break;
                }
                if (next != (object ? '}' : ']')) return false;
                ++p;
                open.close();
            }
        }
    }

private:
    void mark(uint32_t leaf, ValueKind kind) {
        for (; leaf; leaf &= leaf - 1) out_[__builtin_ctz(leaf)].kind = kind;
    }

    void record_string(uint32_t leaf, std::string_view raw, bool escaped) {
        for (; leaf; leaf &= leaf - 1) {
            const auto q = static_cast<size_t>(__builtin_ctz(leaf));
            out_[q].kind = ValueKind::String;
            if (!queries_[q].want_string) continue;
            if (escaped) out_[q].s = decode_checked(raw);
            else out_[q].s.assign(raw.data(), raw.size());
        }
    }

    void record_number(uint32_t leaf, ValueKind kind, uint64_t u, double d) {
        for (; leaf; leaf &= leaf - 1) {
            const auto q = static_cast<size_t>(__builtin_ctz(leaf));
            out_[q].kind = kind;
            out_[q].u = u;
            out_[q].d = d;
        }
    }

    static bool literal(const char*& p, const char* end, std::string_view word) {
        if (static_cast<size_t>(end - p) < word.size() || std::memcmp(p, word.data(), word.size()) != 0)
            return false;
        p += word.size();
        return true;
    }

    // Reads `"key":` inside an object at `level`, through which the queries
    // of `mask` run, and works out which queries the following value belongs
    // to. Returns where the value starts, or nullptr.
    [[gnu::always_inline]] const char* read_key(const char* p, const char* end, const char* text, uint32_t mask,
                                                size_t level, uint32_t& leaf, uint32_t& inner) {
        if (!take(p, end, '"')) return nullptr;
        const StringEnd s = string_end(p, end, text);
        if (!s.p) return nullptr;
        const std::string_view raw(p, static_cast<size_t>(s.p - 1 - p));
        p = s.p;
        if (!take(p, end, ':')) return nullptr;
        if (mask) {
            if (s.escaped) match_key(decode_checked(raw), level, mask, leaf, inner);
            else match_key(raw, level, mask, leaf, inner);
        }
        return p;
    }

    [[gnu::always_inline]] void match_key(std::string_view key, size_t level, uint32_t mask, uint32_t& leaf,
                                          uint32_t& inner) {
        for (; mask; mask &= mask - 1) {
            const auto q = static_cast<size_t>(__builtin_ctz(mask));
            const Query& query = queries_[q];
            if (!same(query.keys[level], key)) continue;
            // A repeated key replaces what its earlier value held.
            out_[q].kind = ValueKind::None;
            if (query.depth == level + 1) leaf |= 1u << q;
            else inner |= 1u << q;
        }
    }

    // Returns the end of the number at p, or nullptr when there is none.
    const char* scan_number(const char* p, const char* end, uint32_t leaf) {
        const char* start = p;
        const bool negative = *p == '-';
        if (negative) ++p;
        if (p == end) return nullptr;
        if (*p == '0') {
            ++p;
        } else if (*p >= '1' && *p <= '9') {
            while (p < end && digit(*p)) ++p;
        } else {
            return nullptr;
        }
        const char* int_end = p;
        bool fractional = false, exponent = false;
        if (p < end && *p == '.') {
            ++p;
            if (p == end || !digit(*p)) return nullptr;
            while (p < end && digit(*p)) ++p;
            fractional = true;
        }
        if (p < end && (*p == 'e' || *p == 'E')) {
            ++p;
            if (p < end && (*p == '+' || *p == '-')) ++p;
            if (p == end || !digit(*p)) return nullptr;
            while (p < end && digit(*p)) ++p;
            exponent = true;
        }
        if (!fractional && !exponent) {
            uint64_t mag = 0;
            bool overflow = false;
            for (const char* d = start + negative; d < int_end; ++d) {
                const uint64_t v = static_cast<uint64_t>(*d - '0');
                if (mag > (std::numeric_limits<uint64_t>::max() - v) / 10) {
                    overflow = true;
                    break;
                }
                mag = mag * 10 + v;
            }
            if (!overflow && !negative) {
                record_number(leaf, ValueKind::Unsigned, mag, static_cast<double>(mag));
                return p;
            }
            if (!overflow && mag <= (uint64_t{1} << 63)) {
                record_number(leaf, ValueKind::Signed, 0, -static_cast<double>(mag));
                return p;
            }
        }
        // A floating-point number (or an integer too large for 64 bits): it
        // must not overflow a double. Short literals without an exponent
        // cannot, so only the others are converted just to check.
        const bool surely_finite = !exponent && (p - start) < 300;
        if (!surely_finite || leaf) {
            const double v = parse_double(start, p);
            if (!std::isfinite(v)) return nullptr;
            record_number(leaf, ValueKind::Float, 0, v);
        }
        return p;
    }

    const Query* const queries_;
    const size_t count_;
    Found* const out_;
};

}  // namespace

bool scan(std::string_view text, const Query* queries, size_t count, Found* out, size_t max_depth) {
    return Scanner(queries, count, out).run(text.data(), text.data() + text.size(), max_depth);
}

}  // namespace quorvala::json_scan
