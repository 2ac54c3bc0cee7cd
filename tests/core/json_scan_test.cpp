// The validating scanner holds to the JSON reader's verdict and picks the
// values at its key paths.
#include "core/json.hpp"
#include "core/json_scan.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace quorvala;
using json_scan::ValueKind;

namespace {

constexpr json_scan::Query kQueries[] = {
    {{"a"}, 1, true},
    {{"a", "b"}, 2, true},
    {{"n"}, 1, false},
};

TEST(JsonScan, AcceptsWhatTheReaderAccepts) {
    const char* texts[] = {
        R"({"a":1})",
        "\xEF\xBB\xBF{\"a\":1}",
        R"( [1, -0, 2.5e3, "x", true, false, null, {}, []] )",
        R"({"a":"\ud83d\udc1d"})",
        R"({"a":"\udc00"})",
        R"({"a":"\ud83d"})",
        "{\"a\":\"\xC3\xA9\"}",
        "{\"a\":\"\xC0\xA0\"}",
        "{\"a\":\"\xED\xA0\x80\"}",
        "{\"a\":\"tab\there\"}",
        R"({"a":1,})",
        R"({"a":01})",
        R"({"a":1e400})",
        R"({"a":-1e400})",
        R"({"a":1.})",
        R"({"a":.5})",
        R"({"a":tru})",
        R"({"a":1} {"b":2})",
        R"({"a":"\x"})",
        R"("just a string")",
        "",
        "   ",
    };
    for (const char* t : texts) {
        json_scan::Found out[3];
        EXPECT_EQ(json_scan::scan(t, kQueries, out), json::parse(t).has_value()) << t;
    }
}

TEST(JsonScan, PicksTheValuesAtTheKeyPaths) {
    json_scan::Found out[3];
    ASSERT_TRUE(json_scan::scan(R"({"n":7,"a":{"b":"\u00e9\n","c":[{"b":1}]},"x":{"a":{"b":2}}})", kQueries, out));
    EXPECT_EQ(out[0].kind, ValueKind::Object);
    EXPECT_EQ(out[1].kind, ValueKind::String);
    EXPECT_EQ(out[1].s, "\xC3\xA9\n");
    EXPECT_EQ(out[2].kind, ValueKind::Unsigned);
    EXPECT_EQ(out[2].u, 7u);

    // A repeated key counts with its last value; numbers keep their kind.
    json_scan::Found again[3];
    ASSERT_TRUE(json_scan::scan(R"({"a":{"b":"x"},"a":5,"n":-2.5})", kQueries, again));
    EXPECT_EQ(again[0].kind, ValueKind::Unsigned);
    EXPECT_EQ(again[1].kind, ValueKind::None);
    EXPECT_EQ(again[2].kind, ValueKind::Float);
    EXPECT_EQ(again[2].d, -2.5);
}

// Every place between tokens takes any run of the four white-space bytes and
// nothing else; inside strings, white space is text.
TEST(JsonScan, WhiteSpaceBetweenAnyTwoTokens) {
    const std::string compact = R"({"n":-7,"a":{"b":"x y","c":[true,{},[],null,0.5]},"z":[{"a":1}]})";
    json_scan::Found expected[3];
    ASSERT_TRUE(json_scan::scan(compact, kQueries, expected));
    // Places next to a bracket, comma, colon or quote: not inside a number
    // or a literal.
    auto between_tokens = [&](size_t at) {
        auto structural = [&](size_t i) {
            return std::string_view("{}[],:\"").find(compact[i]) != std::string_view::npos;
        };
        return at == 0 || at == compact.size() || structural(at - 1) || structural(at);
    };
    bool in_string = false;
    for (size_t at = 0; at <= compact.size(); ++at) {
        if (!in_string && between_tokens(at)) {
            for (const char* gap : {" ", "\t", "\n", "\r", " \r\n\t ", "\f", "\v", "\x1F", "\xC2\xA0"}) {
                const std::string text = compact.substr(0, at) + gap + compact.substr(at);
                SCOPED_TRACE(text);
                json_scan::Found out[3];
                const bool accepted = json_scan::scan(text, kQueries, out);
                EXPECT_EQ(accepted, json::parse(text).has_value());
                EXPECT_EQ(accepted, std::string_view(gap).find_first_not_of(" \t\n\r") == std::string_view::npos);
                if (!accepted) continue;
                for (size_t q = 0; q < 3; ++q) {
                    EXPECT_EQ(out[q].kind, expected[q].kind) << q;
                    EXPECT_EQ(out[q].s, expected[q].s) << q;
                    EXPECT_EQ(out[q].d, expected[q].d) << q;
                }
            }
        }
        if (at < compact.size() && compact[at] == '"') in_string = !in_string;
    }
}

// A value counts only where its whole path leads, and a key counts as its
// decoded text.
TEST(JsonScan, KeysMatchByDepthAndDecodedText) {
    struct Case {
        const char* text;
        ValueKind a;
        ValueKind ab;
        std::string ab_text;  // when a string
    };
    const Case cases[] = {
        {R"({"b":"top","x":{"a":{"b":"deep"}},"a":{"c":{"b":"deeper"}}})", ValueKind::Object, ValueKind::None, ""},
        {R"([{"a":{"b":"in an array"}}])", ValueKind::None, ValueKind::None, ""},
        {R"({"a":[{"b":"in an array"}]})", ValueKind::Array, ValueKind::None, ""},
        {R"({"a":{"a":{"b":"too deep"},"x":{"b":"elsewhere"}}})", ValueKind::Object, ValueKind::None, ""},
        {R"({"\u0061":{"\u0062":"escaped"}})", ValueKind::Object, ValueKind::String, "escaped"},
        {R"({"a":{"\/b":"x","b\u0000":"y","\\u0062":"z","B":"w"}})", ValueKind::Object, ValueKind::None, ""},
        {R"({"a":{"bb":"x","":"y","b":"plain"}})", ValueKind::Object, ValueKind::String, "plain"},
        {R"({"ab":{"b":"x"},"a":"b"})", ValueKind::String, ValueKind::None, ""},
        {R"({"a":{"b":"first"},"a":{"c":1}})", ValueKind::Object, ValueKind::None, ""},
        {"{\"a\":{\"b\":\"caf\xC3\xA9\"}}", ValueKind::Object, ValueKind::String, "caf\xC3\xA9"},
        {R"({"a":{"b":"a very long value, past sixteen bytes and more"}})", ValueKind::Object, ValueKind::String,
         "a very long value, past sixteen bytes and more"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        json_scan::Found out[3];
        ASSERT_TRUE(json_scan::scan(c.text, kQueries, out));
        EXPECT_EQ(out[0].kind, c.a);
        EXPECT_EQ(out[1].kind, c.ab);
        if (c.ab == ValueKind::String) {
            EXPECT_EQ(out[1].s, c.ab_text);
        }
    }
    // Paths of four keys, in text that goes deeper still.
    constexpr json_scan::Query four[] = {{{"a", "b", "c", "d"}, 4, false}, {{"a", "b", "c"}, 3, false}};
    json_scan::Found found[2];
    ASSERT_TRUE(json_scan::scan(R"({"a":{"b":{"c":{"d":{"a":{"b":{"c":{"d":1}}}},"e":2}}}})", four, found));
    EXPECT_EQ(found[0].kind, ValueKind::Object);
    EXPECT_EQ(found[1].kind, ValueKind::Object);
    ASSERT_TRUE(json_scan::scan(R"({"a":{"b":{"c":{"x":{"d":1},"d":7}}}})", four, found));
    EXPECT_EQ(found[0].kind, ValueKind::Unsigned);
    EXPECT_EQ(found[0].u, 7u);

    // Keys of a level no query reaches are still checked.
    for (const char* bad : {R"({"x":{"\q":1}})", "{\"x\":{\"\x01\":1}}", R"({"x":{"k" 1}})", R"({"x":{"k":1,}})"}) {
        json_scan::Found out[3];
        EXPECT_FALSE(json_scan::scan(bad, kQueries, out)) << bad;
    }
}

// Strings of every kind, starting at every place of texts shorter and
// longer than sixteen bytes: near the end of a text the scanner looks at its
// last sixteen bytes at once.
TEST(JsonScan, StringsNearTheEndOfTheText) {
    const std::string bodies[] = {"",           "v",      std::string(20, 'v'), "\\\"", "\\u00e9v", "\xC3\xA9",
                                  "v\\n\\\\",   "\x01",   "\xFF",               "v\\x",  "\\ud83d"};
    for (size_t lead = 0; lead < 24; ++lead) {
        const std::string pad(lead, ' ');
        for (const auto& body : bodies) {
            for (const std::string& text :
                 {pad + "\"" + body + "\"", "{" + pad + "\"a\":\"" + body + "\"}", pad + "\"" + body}) {
                SCOPED_TRACE(text);
                json_scan::Found out[3];
                const bool accepted = json_scan::scan(text, kQueries, out);
                const auto value = json::parse(text);
                ASSERT_EQ(accepted, value.has_value());
                if (accepted && value->is_object()) {
                    EXPECT_EQ(out[0].s, (*value)["a"].get<std::string>());
                }
            }
        }
    }
}

std::string nested(size_t levels) {
    // Objects and arrays by turns: {"k":[{"k":[ ... ]}]}
    std::string open, close;
    for (size_t i = 0; i < levels; ++i) {
        open += i % 2 ? "[" : "{\"k\":";
        close.insert(0, i % 2 ? "]" : "}");
    }
    return open + "1" + close;
}

TEST(JsonScan, NestingLimit) {
    struct Case {
        std::string text;
        size_t max_depth;
        bool accepted;
    };
    const Case cases[] = {
        {"1", 0, true},
        {"[]", 0, false},
        {"[]", 1, true},
        {"{}", 1, true},
        {"[[]]", 1, false},
        {"[[]]", 2, true},
        {R"({"a":[{}]})", 2, false},
        {R"({"a":[{}]})", 3, true},
        // Closed and opened again: the depth goes back down.
        {R"([[[]],[[]],{"a":[1],"b":{"c":1}},[[]]])", 3, true},
        {R"([[[]],[[]],{"a":[1],"b":{"c":[]}},[[]]])", 3, false},
        {nested(127), 127, true},
        {nested(128), 127, false},
        {nested(127), json_scan::kAnyDepth, true},
        {nested(1000), 999, false},
        {nested(1000), 1000, true},
        // Text that is no JSON stays refused within the limit.
        {"[[]", 5, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 60) + " limit " + std::to_string(c.max_depth));
        json_scan::Found out[3];
        EXPECT_EQ(json_scan::scan(c.text, kQueries, out, c.max_depth), c.accepted);
    }
}

// Past 64 levels the scanner still knows which kind of container each
// closing bracket must close.
TEST(JsonScan, DeepNestingClosesInOrder) {
    const size_t levels = 300;
    const std::string text = nested(levels);
    json_scan::Found out[3];
    ASSERT_TRUE(json_scan::scan(text, kQueries, out));
    // Swap the closing bracket of one level for the other kind.
    const size_t closers = text.size() - levels;
    for (size_t level : {1u, 2u, 63u, 64u, 65u, 66u, 128u, 129u, 200u, 300u}) {
        std::string bad = text;
        char& c = bad[closers + (levels - level)];
        c = c == ']' ? '}' : ']';
        EXPECT_FALSE(json_scan::scan(bad, kQueries, out)) << "level " << level;
        EXPECT_FALSE(json::parse(bad).has_value()) << "level " << level;
    }
}

}  // namespace
