// The direct JSON writers against the general one: the same bytes for every
// kind of string and record, valid UTF-8 or not, as text and as text inside a
// string.
#include "core/json.hpp"
#include "core/types.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace quorvala {
namespace {

// Writes with `write` in both of the writer's forms and compares each with
// what the general writer makes of `expected`.
void expect_written_as(const std::function<void(json::PrettyWriter&)>& write, const Json& expected) {
    const std::string pretty = json::dump_pretty(expected);
    json::PrettyWriter w;
    write(w);
    EXPECT_EQ(w.take(), pretty);
    const std::string literal = json::dump(Json(pretty));
    json::PrettyWriter e(true);
    write(e);
    EXPECT_EQ(e.take(), literal.substr(1, literal.size() - 2));
    // A writer starts anew after take().
    write(w);
    EXPECT_EQ(w.take(), pretty);
}

const std::string kStrings[] = {
    "",
    "plain ascii",
    "quote \" backslash \\ slash /",
    "\b\f\n\r\t",
    std::string("nul \0 inside", 12),
    "\x01\x1f\x7f controls",
    "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x90\x9D",           // two, three and four bytes
    "cut \xE2\x82",                                         // ends inside a character
    "lone \x80 continuation, \xFF byte",                    // never valid
    "overlong \xC0\xAF and surrogate \xED\xA0\x80",         // strictly invalid
    "past U+10FFFF \xF4\x90\x80\x80",
    std::string(5000, 'x') + "\n" + std::string(5000, '"'),  // long runs
};

TEST(JsonWriter, StringsAreWrittenAsDumpWritesThem) {
    for (const auto& s : kStrings) {
        std::string out = "prefix ";
        json::append_string(out, s);
        EXPECT_EQ(out, "prefix " + json::dump(Json(s))) << json::dump(Json(s)).substr(0, 80);
    }
}

TEST(JsonWriter, RecordsAndContainersAreLaidOutAsDumpPrettyLaysThemOut) {
    std::vector<ProcessInfo> infos;
    for (size_t i = 0; i < std::size(kStrings); ++i) {
        ProcessInfo p;
        p.id = "queen/" + kStrings[i];
        p.name = kStrings[i];
        p.command = kStrings[(i + 1) % std::size(kStrings)];
        if (i % 2) p.working_dir = kStrings[(i + 2) % std::size(kStrings)];
        if (i % 3) p.group = kStrings[(i + 3) % std::size(kStrings)];
        p.status = i % 3 == 0 ? BeeStatus::Running : i % 3 == 1 ? BeeStatus::Stopped : BeeStatus::Crashed;
        if (i % 2 == 0) p.exit_code = i % 4 == 0 ? -static_cast<int32_t>(i) - 1 : INT32_MAX;
        if (i % 4 != 3) p.pid = i % 4 == 1 ? UINT32_MAX : static_cast<uint32_t>(i + 100);
        infos.push_back(p);
    }
    // One record, and lists of none, one and all.
    for (const auto& p : infos) expect_written_as([&](json::PrettyWriter& w) { p.write_json(w); }, p.to_json());
    for (size_t n : {size_t{0}, size_t{1}, infos.size()}) {
        SCOPED_TRACE(std::to_string(n) + " records");
        Json expected = Json::array();
        for (size_t i = 0; i < n; ++i) expected.push_back(infos[i].to_json());
        expect_written_as(
            [&](json::PrettyWriter& w) {
                w.begin_array();
                for (size_t i = 0; i < n; ++i) infos[i].write_json(w);
                w.end_array();
            },
            expected);
    }
    // Empty and nested containers, numbers at their limits.
    const Json expected = {{"a", {Json::object(), Json::array(), INT64_MIN, UINT64_MAX, nullptr}}, {"b\n", {{"c", "d"}}}};
    expect_written_as(
        [](json::PrettyWriter& w) {
            w.begin_object();
            w.key("a");
            w.begin_array();
            w.begin_object();
            w.end_object();
            w.begin_array();
            w.end_array();
            w.number(INT64_MIN);
            w.number(UINT64_MAX);
            w.null();
            w.end_array();
            w.key("b\n");
            w.begin_object();
            w.key("c");
            w.string("d");
            w.end_object();
            w.end_object();
        },
        expected);
}

}  // namespace
}  // namespace quorvala
