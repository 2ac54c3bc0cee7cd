/*
 * Registers small commands on a dispatcher that echo one argument each, then sends JSON payloads
 * through it and compares the answers as exact JSON text. A payload passes from the caller through
 * an invocation to the handler, whose typed getters either yield a value or end the call with an
 * error answer. A name that matches no command gives no answer at all, which is kept apart from an
 * answer that reports an error.
 */
#include "core/dispatcher.hpp"
#include "support/fake_app.hpp"

#include <gtest/gtest.h>

using namespace quorvala;

namespace {

// GoogleTest builds a new fixture for each test, so the commands are registered afresh and a
// channel added in one test is not there in the next.
struct DispatcherFixture : ::testing::Test {
    Dispatcher d;
    test::FakeApp app;

    DispatcherFixture() {
        d.add("echo_text", [](const Invocation&, const Args& a) { return reply(Json(a.text("value"))); });
        d.add("echo_u16", [](const Invocation&, const Args& a) { return reply(Json(a.u16("cols"))); });
        d.add("echo_bytes", [](const Invocation&, const Args& a) { return reply(Json(a.bytes("data"))); });
        d.add("echo_bool", [](const Invocation&, const Args& a) { return reply(Json(a.boolean("enabled"))); });
        // Tests whether the optional holds a value before reading it, so that an explicit false
        // answers "false" and is not mistaken for a missing key.
        d.add("opt_bool", [](const Invocation&, const Args& a) {
            auto v = a.optional_boolean("backup");
            return reply(v ? Json(*v) : Json("absent"));
        });
        d.add("nothing", [](const Invocation&, const Args&) { return reply_null(); });
        d.add("fails", [](const Invocation&, const Args&) { return reply_error(YollError::process_not_found("b1")); });
        // A handle that is well formed but has no channel behind it yields null, shown here as id
        // 0; a malformed handle never gets this far and becomes an error.
        d.add("chan", [](const Invocation&, const Args& a) {
            auto c = a.channel("channel");
            return reply(Json(c ? c->id() : 0));
        });
    }

    // The invocation holds plain pointers to the local payload and to the app, so both must
    // outlive the dispatch. A name without a command fails the expectation but still returns an
    // empty answer, which lets the calling test carry on.
    Answer call(const std::string& name, const char* payload) {
        Json p = Json::parse(payload);
        Invocation inv{name, &p, &app};
        auto a = d.dispatch(inv);
        EXPECT_TRUE(a.has_value());
        return a.value_or(Answer{});
    }
};

TEST_F(DispatcherFixture, AnswersResultsAndErrorTexts) {
    // The expected text is serialized JSON, so strings carry their own quotes and errors are JSON
    // strings too. The u16 rows cover both ends, 0 and 65535, then 70000 and -1 outside the range
    // and 80.5 as a wrong type. Null counts as absent for an optional key but as a wrong type for
    // a required one, and an array payload is reported as lacking the key.
    struct Case {
        const char* cmd;
        const char* payload;
        bool ok;
        const char* json;
    } cases[] = {
        {"echo_text", R"({"value":"hi","state":1})", true, R"("hi")"},
        {"nothing", "{}", true, "null"},
        {"fails", "{}", false, R"("Process not found: b1")"},
        {"echo_text", "{}", false,
         R"("invalid args `value` for command `echo_text`: command echo_text missing required key value")"},
        {"echo_text", R"({"value":null})", false,
         R"("invalid args `value` for command `echo_text`: invalid type: null, expected a string")"},
        {"echo_u16", R"({"cols":0})", true, "0"},
        {"echo_u16", R"({"cols":65535})", true, "65535"},
        {"echo_u16", R"({"cols":70000})", false,
         R"("invalid args `cols` for command `echo_u16`: invalid value: integer `70000`, expected u16")"},
        {"echo_u16", R"({"cols":-1})", false,
         R"("invalid args `cols` for command `echo_u16`: invalid value: integer `-1`, expected u16")"},
        {"echo_u16", R"({"cols":80.5})", false,
         R"("invalid args `cols` for command `echo_u16`: invalid type: floating point `80.5`, expected u16")"},
        {"echo_bytes", R"({"data":[104,105]})", true, "[104,105]"},
        {"echo_bytes", R"({"data":[104,256]})", false,
         R"("invalid args `data` for command `echo_bytes`: invalid value: integer `256`, expected u8")"},
        {"echo_bytes", R"({"data":"hi"})", false,
         R"("invalid args `data` for command `echo_bytes`: invalid type: string \"hi\", expected a sequence")"},
        {"echo_bool", R"({"enabled":"false"})", false,
         R"("invalid args `enabled` for command `echo_bool`: invalid type: string \"false\", expected a boolean")"},
        {"opt_bool", R"({"backup":true})", true, "true"},
        {"opt_bool", R"({"backup":false})", true, "false"},
        {"opt_bool", "{}", true, R"("absent")"},
        {"opt_bool", R"({"backup":null})", true, R"("absent")"},
        {"opt_bool", R"({"backup":1})", false,
         R"("invalid args `backup` for command `opt_bool`: invalid type: integer `1`, expected a boolean")"},
        {"echo_text", "[1,2]", false,
         R"("invalid args `value` for command `echo_text`: command echo_text missing required key value")"},
        {"chan", R"({"channel":"nope"})", false,
         R"("invalid channel value `nope`, expected a string in the `__CHANNEL__:ID` format")"},
        {"chan", R"({"channel":"__CHANNEL__:12x"})", false,
         R"("invalid channel value `__CHANNEL__:12x`, expected a string in the `__CHANNEL__:ID` format")"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(std::string(c.cmd) + " " + c.payload);
        Answer a = call(c.cmd, c.payload);
        EXPECT_EQ(a.ok, c.ok);
        EXPECT_EQ(a.json, c.json);
    }
}

// Only id 7 is added, so the handle for 7 resolves to it while the one for 8 parses correctly and
// still finds nothing.
TEST_F(DispatcherFixture, ResolvesChannelHandles) {
    app.add_channel(7);
    EXPECT_EQ(call("chan", R"({"channel":"__CHANNEL__:7"})").json, "7");
    EXPECT_EQ(call("chan", R"({"channel":"__CHANNEL__:8"})").json, "0");
}

// Names must match exactly: a capital letter, a trailing space or an empty name each miss. The
// error text for a miss is built separately by command_not_found, which repeats the name as given.
TEST_F(DispatcherFixture, UnknownNamesAreNotMatched) {
    for (const char* name : {"Echo_text", "echo_text ", "", "missing"}) {
        Json p = Json::object();
        Invocation inv{name, &p, &app};
        EXPECT_FALSE(d.dispatch(inv).has_value()) << name;
    }
    EXPECT_EQ(command_not_found("Echo_text").json, R"("Command Echo_text not found")");
}

// A null payload pointer stands for a bytes payload. The error arises when a handler asks for a
// key, so a command that reads no arguments still answers normally.
TEST_F(DispatcherFixture, BytesPayloadIsRejectedPerKey) {
    Invocation inv{"echo_text", nullptr, &app};
    auto a = d.dispatch(inv);
    ASSERT_TRUE(a);
    EXPECT_EQ(a->json,
              R"("invalid args `value` for command `echo_text`: command echo_text expected a value for key value but the IPC call used a bytes payload")");
    Invocation none{"nothing", nullptr, &app};
    EXPECT_EQ(d.dispatch(none)->json, "null");
}

}  // namespace
