#include "core/json.hpp"

#include "core/utf8.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>

namespace quorvala::json {

std::string dump(const Json& v) { return v.dump(-1, ' ', false, Json::error_handler_t::replace); }
std::string dump(const OrderedJson& v) { return v.dump(-1, ' ', false, OrderedJson::error_handler_t::replace); }
std::string dump_pretty(const Json& v) { return v.dump(2, ' ', false, Json::error_handler_t::replace); }

namespace {

void replace_all(std::string& s, std::string_view from, std::string_view to) {
    for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) s.replace(at, from.size(), to);
}

}  // namespace

template <typename J>
static std::optional<J> parse_impl(std::string_view text, std::string* error) {
    // The parser takes a NUL byte for the end of its input, and would read
    // "{}\0junk" as "{}". No JSON text holds a raw NUL (in a string it must be
    // escaped), so such a text is read with U+0001, which no JSON text holds
    // either, in place of its first NUL: the parser stops there at the latest,
    // and its message is made to name the NUL.
    const size_t nul = text.find('\0');
    try {
        if (nul == std::string_view::npos) return J::parse(text.begin(), text.end(), nullptr, true, false);
        std::string copy(text);
        copy[nul] = '\x01';
        const J never = J::parse(copy.begin(), copy.end(), nullptr, true, false);
        (void)never;
        if (error) *error = "unexpected NUL byte";  // not reached: U+0001 is refused
        return std::nullopt;
    } catch (const typename J::parse_error& e) {
        if (!error) return std::nullopt;
        *error = e.what();
        if (nul != std::string_view::npos && e.byte == nul + 1) {
            replace_all(*error, "<U+0001>", "<U+0000>");
            replace_all(*error, "U+0001 (SOH)", "U+0000 (NUL)");
            replace_all(*error, "\\u0001", "\\u0000");
        }
        return std::nullopt;
    } catch (const std::exception& e) {
        if (error) *error = e.what();
        return std::nullopt;
    }
}

std::optional<Json> parse(std::string_view text, std::string* error) { return parse_impl<Json>(text, error); }
std::optional<OrderedJson> parse_ordered(std::string_view text, std::string* error) {
    return parse_impl<OrderedJson>(text, error);
}

namespace {

// How dump() writes a byte inside a string: as itself, as a backslash and a
// letter, as \u00XX, or (0x80 and above) as part of a UTF-8 sequence.
enum : uint8_t { kPlain, kLetter, kUnicode, kHigh };

constexpr std::array<uint8_t, 256> kClass = [] {
    std::array<uint8_t, 256> t{};
    for (int c = 0; c < 0x20; ++c) t[c] = kUnicode;
    for (unsigned char c : {'"', '\\', '\b', '\t', '\n', '\f', '\r'}) t[c] = kLetter;
    for (int c = 0x80; c < 0x100; ++c) t[c] = kHigh;
    return t;
}();

constexpr char letter(unsigned char c) {
    switch (c) {
        case '\b': return 'b';
        case '\t': return 't';
        case '\n': return 'n';
        case '\f': return 'f';
        case '\r': return 'r';
        default: return static_cast<char>(c);  // '"' and '\\'
    }
}

constexpr char kHex[] = "0123456789abcdef";

// The bytes of `w` (in memory order) that need more than a copy: control
// characters, '"', '\\' and the bytes of multi-byte sequences, as the high
// bit of their lane. Lanes above a marked one may be marked wrongly; the
// lowest marked lane is always right.
inline uint64_t special_lanes(uint64_t w) {
    constexpr uint64_t ones = 0x0101010101010101ULL, highs = 0x8080808080808080ULL;
    const uint64_t quote = w ^ (ones * '"'), backslash = w ^ (ones * '\\');
    const uint64_t control = (w - ones * 0x20) & ~w;
    const uint64_t quotes = (quote - ones) & ~quote;
    const uint64_t backslashes = (backslash - ones) & ~backslash;
    return (w | control | quotes | backslashes) & highs;
}

// Writes the one byte at in[i] that needs more than a copy (or the UTF-8
// sequence it starts); the index after it, or 0 when it is not UTF-8.
inline size_t write_special(char*& p, std::string_view s, size_t i, bool twice) {
    const auto c = static_cast<unsigned char>(s[i]);
    switch (kClass[c]) {
        case kLetter:
            *p++ = '\\';
            if (twice) {
                *p++ = '\\';
                if (c == '"' || c == '\\') *p++ = '\\';
            }
            *p++ = letter(c);
            return i + 1;
        case kUnicode:
            *p++ = '\\';
            if (twice) *p++ = '\\';
            *p++ = 'u', *p++ = '0', *p++ = '0', *p++ = kHex[c >> 4], *p++ = kHex[c & 0xF];
            return i + 1;
        default: {
            const size_t k = utf8::sequence_length(s, i);
            if (k == 0) return 0;
            std::memcpy(p, s.data() + i, k);
            p += k;
            return i + k;
        }
    }
}

}  // namespace

char* detail::write_escaped(char* p, std::string_view s, bool twice) {
    const char* in = s.data();
    const size_t n = s.size();
    size_t i = 0;
    // Eight bytes at a time while eight are left: the plain ones before the
    // first special one are copied at once.
    while (i + 8 <= n) {
        uint64_t w;
        std::memcpy(&w, in + i, 8);
        const uint64_t marks = special_lanes(w);
        std::memcpy(p, &w, 8);  // the room has eight bytes to spare
        if (!marks) {
            p += 8, i += 8;
            continue;
        }
        const size_t plain = static_cast<size_t>(__builtin_ctzll(marks)) / 8;
        p += plain, i += plain;
        i = write_special(p, s, i, twice);
        if (i == 0) return nullptr;
    }
    // The last few bytes one by one.
    while (i < n) {
        const auto c = static_cast<unsigned char>(in[i]);
        if (kClass[c] == kPlain) {
            *p++ = static_cast<char>(c), ++i;
            continue;
        }
        i = write_special(p, s, i, twice);
        if (i == 0) return nullptr;
    }
    return p;
}

namespace {

using detail::escaped_room;
using detail::write_escaped;

// Appends `s` escaped as string contents; false (nothing appended) when it
// is not UTF-8.
bool append_escaped(std::string& out, std::string_view s, bool twice) {
    constexpr size_t kSmall = 256;
    if (s.size() <= kSmall) {
        char buf[escaped_room(kSmall)];
        const char* end = write_escaped(buf, s, twice);
        if (!end) return false;
        out.append(buf, static_cast<size_t>(end - buf));
        return true;
    }
    const size_t at = out.size();
    out.resize(at + escaped_room(s.size()));
    const char* end = write_escaped(out.data() + at, s, twice);
    out.resize(end ? static_cast<size_t>(end - out.data()) : at);
    return end != nullptr;
}

// A string literal, or for text inside a string the literal escaped again.
void append_literal(std::string& out, std::string_view s, bool twice) {
    const std::string_view quote = twice ? "\\\"" : "\"";
    const size_t at = out.size();
    out.append(quote);
    if (append_escaped(out, s, twice)) {
        out.append(quote);
        return;
    }
    // Invalid UTF-8: the general writer's replacement rules.
    out.resize(at);
    const std::string literal = dump(Json(std::string(s)));
    if (twice) append_escaped(out, literal, false);
    else out.append(literal);
}

}  // namespace

void append_string(std::string& out, std::string_view s) { append_literal(out, s, false); }

void PrettyWriter::grow(size_t n) {
    const size_t used = p_ ? static_cast<size_t>(p_ - buf_.data()) : 0;
    buf_.resize(std::max(buf_.size() * 2, used + n + 1024));
    p_ = buf_.data() + used;
    end_ = buf_.data() + buf_.size();
}

std::string PrettyWriter::take() {
    buf_.resize(p_ ? static_cast<size_t>(p_ - buf_.data()) : 0);
    p_ = end_ = nullptr;
    counts_.clear();
    after_key_ = false;
    return std::move(buf_);
}

void PrettyWriter::replaced_literal(std::string_view s) {
    // The general writer's replacement rules for invalid UTF-8.
    const std::string replaced = dump(Json(std::string(s)));
    if (!escaped_) {
        std::memcpy(room(replaced.size()), replaced.data(), replaced.size());
        p_ += replaced.size();
        return;
    }
    p_ = write_escaped(room(escaped_room(replaced.size())), replaced, false);
}

void PrettyWriter::number(int64_t n) {
    element();
    char* p = room(24);
    p_ = std::to_chars(p, p + 24, n).ptr;
}

void PrettyWriter::number(uint64_t n) {
    element();
    char* p = room(24);
    p_ = std::to_chars(p, p + 24, n).ptr;
}

std::string describe(const Json& v) {
    switch (v.type()) {
        case Json::value_t::null: return "null";
        case Json::value_t::boolean: return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
        case Json::value_t::string: return "string " + dump(v);
        case Json::value_t::array: return "sequence";
        case Json::value_t::object: return "map";
        case Json::value_t::number_float: return "floating point `" + dump(v) + "`";
        case Json::value_t::number_integer:
        case Json::value_t::number_unsigned: return "integer `" + dump(v) + "`";
        default: return "value";
    }
}

std::string type_mismatch(const Json& v, const char* expected) {
    return "invalid type: " + describe(v) + ", expected " + expected;
}

}  // namespace quorvala::json
