// The validating scanner holds to the JSON reader's verdict and picks the
// values at its key paths.
#include "core/json.hpp"
#include "core/json_scan.hpp"

#include <gtest/gtest.h>

#include <string>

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

}  // namespace
