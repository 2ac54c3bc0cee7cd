// The one UTF-8 decoder and the Unicode white space it serves.
#include "core/json.hpp"
#include "core/utf8.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace quorvala;

namespace {

// Every code point of `s` as next() reads it, with the bytes each one took.
std::vector<std::pair<uint32_t, size_t>> decode_all(std::string_view s) {
    std::vector<std::pair<uint32_t, size_t>> out;
    for (size_t i = 0; i < s.size();) {
        const size_t start = i;
        const uint32_t cp = utf8::next(s, i);
        out.emplace_back(cp, i - start);
    }
    return out;
}

TEST(Utf8, DecodesStrictly) {
    constexpr uint32_t X = utf8::kInvalid;
    struct Case {
        const char* name;
        std::string bytes;
        std::vector<std::pair<uint32_t, size_t>> decoded;
    } cases[] = {
        {"ascii", "a", {{'a', 1}}},
        {"two bytes", "\xC3\xA9", {{0xE9, 2}}},
        {"three bytes", "\xE2\x82\xAC", {{0x20AC, 3}}},
        {"four bytes", "\xF0\x9F\x90\x9D", {{0x1F41D, 4}}},
        {"highest", "\xF4\x8F\xBF\xBF", {{0x10FFFF, 4}}},
        {"overlong space", "\xC0\xA0", {{X, 1}, {X, 1}}},
        {"overlong three", "\xE0\x80\xA0", {{X, 1}, {X, 1}, {X, 1}}},
        {"overlong four", "\xF0\x80\x80\xA0", {{X, 1}, {X, 1}, {X, 1}, {X, 1}}},
        {"surrogate", "\xED\xA0\x80", {{X, 1}, {X, 1}, {X, 1}}},
        {"past U+10FFFF", "\xF4\x90\x80\x80", {{X, 1}, {X, 1}, {X, 1}, {X, 1}}},
        {"cut short", "\xE2\x82", {{X, 1}, {X, 1}}},
        {"lone continuation", "\x80z", {{X, 1}, {'z', 1}}},
        {"no lead", "\xFF", {{X, 1}}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(decode_all(c.bytes), c.decoded) << c.name;
        EXPECT_EQ(utf8::valid(c.bytes), c.decoded.size() == 1 && c.decoded[0].first != X) << c.name;
    }
}

TEST(Utf8, ValidLooksPastLongAsciiRuns) {
    const std::string run(64, 'a');
    EXPECT_TRUE(utf8::valid(run));
    EXPECT_TRUE(utf8::valid(run + "\xC3\xA9" + run));
    EXPECT_FALSE(utf8::valid(run + "\xED\xA0\x80" + run));
    EXPECT_FALSE(utf8::valid(run + "\xC3"));
    EXPECT_TRUE(utf8::valid(""));
}

TEST(Utf8, AppendWritesWhatNextReads) {
    for (uint32_t cp : {0x0u, 0x7Fu, 0x80u, 0x7FFu, 0x800u, 0xFFFFu, 0x10000u, 0x10FFFFu}) {
        std::string s;
        utf8::append(s, cp);
        size_t i = 0;
        EXPECT_EQ(utf8::next(s, i), cp);
        EXPECT_EQ(i, s.size());
    }
}

TEST(Utf8, SanitizeReplacesInvalidSequences) {
    EXPECT_EQ(utf8::sanitize("ok\xc3\xa9"), "ok\xc3\xa9");
    EXPECT_EQ(utf8::sanitize("a\xff" "b"), "a\xEF\xBF\xBD" "b");
    EXPECT_EQ(utf8::sanitize("\xed\xa0\x80"), "\xEF\xBF\xBD");  // surrogate
    EXPECT_EQ(json::dump(Json("x\xff")), "\"x\xEF\xBF\xBD\"");
}

TEST(Utf8, AsciiCaseLowersAsciiLettersOnly) {
    // Bytes of other characters stay as they are: "Ä" (C3 84) and "İ"
    // (C4 B0) are not lowered, and nothing lowers onto an ASCII letter.
    EXPECT_EQ(utf8::ascii_lower("Content-Type: \xC3\x84 \xC4\xB0 Z@[`{"), "content-type: \xC3\x84 \xC4\xB0 z@[`{");
    struct Case {
        std::string_view s, lower;
        bool equal;
    };
    const Case cases[] = {
        {"LocalHost", "localhost", true},
        {"localhost", "localhost", true},
        {"-DARK", "-dark", true},
        {"localhos", "localhost", false},
        {"localhostt", "localhost", false},
        {"\xC4\xB0nfo", "info", false},  // a dotted capital I is no ASCII letter
        {"@", "`", false},                 // 0x40 and 0x60: only letters differ by case
        {"", "", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.s));
        EXPECT_EQ(utf8::ascii_equal_lower(c.s, c.lower), c.equal);
        EXPECT_EQ(utf8::ascii_lower(c.s) == c.lower, c.equal);
    }
}

TEST(Utf8, TrimRemovesUnicodeWhiteSpaceOnly) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {" \t\xE3\x80\x80x y\xC2\xA0\n", "x y"},
        {"\xC2\xA0", ""},
        {"\xC2\x85\xE1\x9A\x80\xE2\x80\x80\xE2\x80\x8A\xE2\x80\xA8\xE2\x80\xA9\xE2\x80\xAF\xE2\x81\x9Fx\r\v\f", "x"},
        {"\xE2\x80\x8Bx\xE2\x80\x8B", "\xE2\x80\x8Bx\xE2\x80\x8B"},  // U+200B is no white space
        {"x\xE9 ", "x\xE9"},                                       // invalid UTF-8 is no white space
        {"\xC0\xA0x\xE0\x80\xA0", "\xC0\xA0x\xE0\x80\xA0"},        // nor is an overlong space
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(utf8::trim(c.in), c.out) << c.in;
    EXPECT_EQ(utf8::white_space_at("a\xE3\x80\x80", 1), 3u);
    EXPECT_EQ(utf8::white_space_at("a\xE3\x80\x80", 0), 0u);
}

}  // namespace
