// The one set of JSON helpers. `Json` keeps object keys sorted (every object
// the back end builds as a value); `OrderedJson` keeps insertion order (records
// written field by field, such as ProcessInfo or BeeConfig).
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvala {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

namespace json {

// Compact text; invalid UTF-8 in strings is replaced by U+FFFD, never thrown.
std::string dump(const Json& v);
std::string dump(const OrderedJson& v);
// Pretty text with two-space indentation (sorted keys for Json).
std::string dump_pretty(const Json& v);

// Parses one JSON value; text after the value other than whitespace is an
// error. On failure returns nullopt and, when `error` is given, the reader's
// description (which names line and column).
std::optional<Json> parse(std::string_view text, std::string* error = nullptr);
std::optional<OrderedJson> parse_ordered(std::string_view text, std::string* error = nullptr);

// Appends `s` as a JSON string literal, byte for byte as dump() writes it
// (invalid UTF-8 becomes U+FFFD).
void append_string(std::string& out, std::string_view s);

namespace detail {
// The most write_escaped() writes for `n` bytes.
constexpr size_t escaped_room(size_t n) { return 7 * n + 8; }
// Writes `s` escaped as the contents of a JSON string (without quotes) at
// `p`, once or, for text that is itself inside a string, twice. The end of
// what was written, or nullptr when `s` is not UTF-8.
char* write_escaped(char* p, std::string_view s, bool twice);
}  // namespace detail

// Writes JSON text in dump_pretty()'s layout, byte for byte, without building
// a value first: for large answers on hot paths. Members are written in the
// order given; keeping them sorted, as Json does, is the caller's part.
// `escaped` writes the same text already escaped as the contents of a JSON
// string (what append_string() makes of it, without the quotes), for text
// that is carried inside a string.
class PrettyWriter {
public:
    explicit PrettyWriter(bool escaped = false) : escaped_(escaped) { counts_.reserve(8); }
    void begin_object() { open('{'); }
    void end_object() { close('}'); }
    void begin_array() { open('['); }
    void end_array() { close(']'); }
    void key(std::string_view k) {
        element();
        literal(k);
        char* p = room(2);
        p[0] = ':', p[1] = ' ';
        p_ += 2;
        after_key_ = true;
    }
    void string(std::string_view s) {
        element();
        literal(s);
    }
    void number(int64_t n);
    void number(uint64_t n);
    void null() {
        element();
        char* p = room(4);
        p[0] = 'n', p[1] = 'u', p[2] = 'l', p[3] = 'l';
        p_ += 4;
    }
    // The text written; the writer starts anew.
    std::string take();

private:
    // Room for `n` more bytes at p_.
    char* room(size_t n) {
        if (static_cast<size_t>(end_ - p_) < n) grow(n);
        return p_;
    }
    void grow(size_t n);
    char* quote(char* p) const {
        if (escaped_) *p++ = '\\';
        *p++ = '"';
        return p;
    }
    void literal(std::string_view s) {
        char* p = quote(room(detail::escaped_room(s.size()) + 4));
        char* end = detail::write_escaped(p, s, escaped_);
        if (!end) return replaced_literal(s);
        p_ = quote(end);
    }
    void replaced_literal(std::string_view s);  // for text that is not UTF-8
    void newline_and_indent(char* p) {
        if (escaped_) *p++ = '\\', *p++ = 'n';
        else *p++ = '\n';
        for (size_t i = 0; i < counts_.size(); ++i) *p++ = ' ', *p++ = ' ';
        p_ = p;
    }
    void element() {
        if (after_key_) {
            after_key_ = false;
            return;
        }
        if (counts_.empty()) return;
        char* p = room(2 * counts_.size() + 3);
        if (counts_.back()++) *p++ = ',';
        newline_and_indent(p);
    }
    void open(char c) {
        element();
        *room(1) = c;
        ++p_;
        counts_.push_back(0);
    }
    void close(char c) {
        const size_t members = counts_.back();
        counts_.pop_back();
        if (members) newline_and_indent(room(2 * counts_.size() + 3));
        *room(1) = c;
        ++p_;
    }

    std::string buf_;  // written up to p_, room up to end_
    char* p_ = nullptr;
    char* end_ = nullptr;
    const bool escaped_;
    std::vector<size_t> counts_;  // members written, per open container
    bool after_key_ = false;
};

// A value in the words of the reader's type errors: "string \"x\"",
// "integer `5`", "floating point `1.5`", "boolean `true`", "null",
// "sequence", "map".
std::string describe(const Json& v);
// "invalid type: {describe(v)}, expected {expected}".
std::string type_mismatch(const Json& v, const char* expected);

}  // namespace json
}  // namespace quorvala
