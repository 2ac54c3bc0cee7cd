#include "core/json_scan.hpp"

#include "core/utf8.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <locale.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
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

class Scanner {
public:
    Scanner(std::string_view text, const Query* queries, size_t count, Found* out)
        : p_(text.data()),
          end_(text.data() + text.size()),
          queries_(queries),
          count_(count),
          out_(out),
          stack_(levels()) {}

    bool run() {
        stack_.clear();
        if (end_ - p_ >= 3 && std::memcmp(p_, "\xEF\xBB\xBF", 3) == 0) p_ += 3;
        uint32_t leaf = 0;
        uint32_t inner = 0;
        for (size_t q = 0; q < count_; ++q) (queries_[q].depth == 0 ? leaf : inner) |= 1u << q;
        for (;;) {
            // One value, whose path makes it the leaf of `leaf` and an inner
            // object of `inner`.
            skip_ws();
            if (p_ == end_) return false;
            const char c = *p_;
            if (c == '{') {
                ++p_;
                mark(leaf, ValueKind::Object);
                skip_ws();
                if (p_ < end_ && *p_ == '}') {
                    ++p_;
                } else {
                    stack_.push_back({true, inner});
                    if (!read_key(leaf, inner)) return false;
                    continue;
                }
            } else if (c == '[') {
                ++p_;
                mark(leaf, ValueKind::Array);
                skip_ws();
                if (p_ < end_ && *p_ == ']') {
                    ++p_;
                } else {
                    stack_.push_back({false, 0});
                    leaf = inner = 0;
                    continue;
                }
            } else if (c == '"') {
                ++p_;
                const char* start = p_;
                bool escaped = false;
                if (!scan_string(escaped)) return false;
                if (leaf) {
                    const std::string_view raw(start, static_cast<size_t>(p_ - 1 - start));
                    for (size_t q = 0; q < count_; ++q) {
                        if (!(leaf & (1u << q))) continue;
                        out_[q].kind = ValueKind::String;
                        if (queries_[q].want_string) out_[q].s = escaped ? decode_checked(raw) : std::string(raw);
                    }
                }
            } else if (c == '-' || (c >= '0' && c <= '9')) {
                if (!scan_number(leaf)) return false;
            } else if (c == 't') {
                if (!literal("true")) return false;
                mark(leaf, ValueKind::Bool);
            } else if (c == 'f') {
                if (!literal("false")) return false;
                mark(leaf, ValueKind::Bool);
            } else if (c == 'n') {
                if (!literal("null")) return false;
                mark(leaf, ValueKind::Null);
            } else {
                return false;
            }
            // The value is complete: close containers until one goes on.
            for (;;) {
                skip_ws();
                if (stack_.empty()) return p_ == end_;
                if (p_ == end_) return false;
                const bool object = stack_.back().object;
                if (*p_ == ',') {
                    ++p_;
                    if (object) {
                        if (!read_key(leaf, inner)) return false;
                    } else {
                        leaf = inner = 0;
                    }
                    break;
                }
                if (*p_ == (object ? '}' : ']')) {
                    ++p_;
                    stack_.pop_back();
                    continue;
                }
                return false;
            }
        }
    }

private:
    struct Level {
        bool object;
        uint32_t mask;  // queries whose path runs through this object
    };

    void skip_ws() {
        while (p_ < end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
    }

    void mark(uint32_t leaf, ValueKind kind) {
        for (size_t q = 0; leaf; ++q, leaf >>= 1)
            if (leaf & 1) out_[q].kind = kind;
    }

    bool literal(std::string_view word) {
        if (static_cast<size_t>(end_ - p_) < word.size() || std::memcmp(p_, word.data(), word.size()) != 0)
            return false;
        p_ += word.size();
        return true;
    }

    // Reads `"key":` inside the innermost object and works out which queries
    // the following value belongs to.
    bool read_key(uint32_t& leaf, uint32_t& inner) {
        skip_ws();
        if (p_ == end_ || *p_ != '"') return false;
        ++p_;
        const char* start = p_;
        bool escaped = false;
        if (!scan_string(escaped)) return false;
        const std::string_view raw(start, static_cast<size_t>(p_ - 1 - start));
        skip_ws();
        if (p_ == end_ || *p_ != ':') return false;
        ++p_;
        leaf = inner = 0;
        const uint32_t mask = stack_.back().mask;
        if (!mask) return true;
        const size_t depth = stack_.size() - 1;
        std::string decoded;
        std::string_view key = raw;
        if (escaped) {
            decoded = decode_checked(raw);
            key = decoded;
        }
        for (uint32_t rest = mask; rest; rest &= rest - 1) {
            const auto q = static_cast<size_t>(__builtin_ctz(rest));
            if (queries_[q].keys[depth] != key) continue;
            // A repeated key replaces what its earlier value held.
            out_[q].kind = ValueKind::None;
            (queries_[q].depth == depth + 1 ? leaf : inner) |= 1u << q;
        }
        return true;
    }

    static bool plain(unsigned char c) { return c >= 0x20 && c < 0x80 && c != '"' && c != '\\'; }

    // Moves p_ over string bytes that need no attention: printable ASCII other
    // than the quote and the backslash.
    void skip_plain() {
#if defined(__SSE2__)
        const __m128i quote = _mm_set1_epi8('"');
        const __m128i backslash = _mm_set1_epi8('\\');
        const __m128i space = _mm_set1_epi8(0x20);
        while (end_ - p_ >= 16) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p_));
            // Signed compare: below 0x20 catches control bytes and non-ASCII.
            const __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)),
                                             _mm_cmplt_epi8(v, space));
            const int mask = _mm_movemask_epi8(hit);
            if (mask) {
                p_ += __builtin_ctz(static_cast<unsigned>(mask));
                return;
            }
            p_ += 16;
        }
#endif
        while (end_ - p_ >= 8 && !string_special(load8(p_))) p_ += 8;
        while (p_ < end_ && plain(static_cast<unsigned char>(*p_))) ++p_;
    }

    // p_ is just past the opening quote; leaves it just past the closing one.
    bool scan_string(bool& escaped) {
        for (;;) {
            skip_plain();
            if (p_ == end_) return false;
            const auto c = static_cast<unsigned char>(*p_);
            if (c == '"') {
                ++p_;
                return true;
            }
            if (c == '\\') {
                escaped = true;
                if (!scan_escape()) return false;
            } else if (c < 0x20) {
                return false;
            } else {
                const size_t len = utf8::sequence_length(std::string_view(p_, static_cast<size_t>(end_ - p_)), 0);
                if (!len) return false;
                p_ += len;
            }
        }
    }

    bool hex4_at(const char* p, uint32_t& v) const {
        if (end_ - p < 4) return false;
        for (int i = 0; i < 4; ++i)
            if (hex_value(p[i]) < 0) return false;
        v = read_hex4(p);
        return true;
    }

    // p_ is at the backslash.
    bool scan_escape() {
        ++p_;
        if (p_ == end_) return false;
        switch (*p_) {
            case '"': case '\\': case '/': case 'b': case 'f': case 'n': case 'r': case 't':
                ++p_;
                return true;
            case 'u': break;
            default: return false;
        }
        uint32_t cp;
        if (!hex4_at(p_ + 1, cp)) return false;
        p_ += 5;
        if (cp >= 0xDC00 && cp <= 0xDFFF) return false;
        if (cp >= 0xD800 && cp <= 0xDBFF) {
            uint32_t lo;
            if (end_ - p_ < 6 || p_[0] != '\\' || p_[1] != 'u' || !hex4_at(p_ + 2, lo)) return false;
            if (lo < 0xDC00 || lo > 0xDFFF) return false;
            p_ += 6;
        }
        return true;
    }

    static bool digit(char c) { return c >= '0' && c <= '9'; }

    bool scan_number(uint32_t leaf) {
        const char* start = p_;
        const bool negative = *p_ == '-';
        if (negative) ++p_;
        if (p_ == end_) return false;
        if (*p_ == '0') {
            ++p_;
        } else if (*p_ >= '1' && *p_ <= '9') {
            while (p_ < end_ && digit(*p_)) ++p_;
        } else {
            return false;
        }
        const char* int_end = p_;
        bool fractional = false, exponent = false;
        if (p_ < end_ && *p_ == '.') {
            ++p_;
            if (p_ == end_ || !digit(*p_)) return false;
            while (p_ < end_ && digit(*p_)) ++p_;
            fractional = true;
        }
        if (p_ < end_ && (*p_ == 'e' || *p_ == 'E')) {
            ++p_;
            if (p_ < end_ && (*p_ == '+' || *p_ == '-')) ++p_;
            if (p_ == end_ || !digit(*p_)) return false;
            while (p_ < end_ && digit(*p_)) ++p_;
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
                return true;
            }
            if (!overflow && mag <= (uint64_t{1} << 63)) {
                record_number(leaf, ValueKind::Signed, 0, -static_cast<double>(mag));
                return true;
            }
        }
        // A floating-point number (or an integer too large for 64 bits): it
        // must not overflow a double. Short literals without an exponent
        // cannot, so only the others are converted just to check.
        const bool surely_finite = !exponent && (p_ - start) < 300;
        if (!surely_finite || leaf) {
            const double v = parse_double(start, p_);
            if (!std::isfinite(v)) return false;
            record_number(leaf, ValueKind::Float, 0, v);
        }
        return true;
    }

    void record_number(uint32_t leaf, ValueKind kind, uint64_t u, double d) {
        for (size_t q = 0; leaf; ++q, leaf >>= 1) {
            if (!(leaf & 1)) continue;
            out_[q].kind = kind;
            out_[q].u = u;
            out_[q].d = d;
        }
    }

    const char* p_;
    const char* end_;
    const Query* queries_;
    size_t count_;
    Found* out_;
    // The open containers: one vector per thread, kept between texts, and
    // reached once per text rather than through the thread-local's guard at
    // every step.
    std::vector<Level>& stack_;

    static std::vector<Level>& levels() {
        static thread_local std::vector<Level> stack;
        return stack;
    }
};


}  // namespace

bool scan(std::string_view text, const Query* queries, size_t count, Found* out) {
    return Scanner(text, queries, count, out).run();
}

}  // namespace quorvala::json_scan
