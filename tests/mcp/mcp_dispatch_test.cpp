// JSON-RPC dispatch, the tool table and the tools' argument reading, on an
// empty registry (no bee is started here).
#include "mcp/mcp_server.hpp"
#include "mcp/mcp_tools.hpp"
#include "support/fake_app.hpp"
#include "support/temp_home.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace quorvala::mcp_server {
namespace {

using test::FakeApp;

// Runs requests straight through the dispatcher, with no socket or HTTP involved. The test
// framework builds a new fixture for each test, so the events and notifications recorded by the
// fake shell start empty every time.
class DispatchTest : public ::testing::Test {
protected:
    // The compact reply text, or "<none>".
    std::string reply(const std::string& request_text) {
        // The text must be valid JSON, as the parsed value is dereferenced below. Malformed bodies
        // are covered by the quick reply table.
        auto req = json::parse(request_text);
        EXPECT_TRUE(req) << request_text;
        auto r = dispatch_jsonrpc(state, *req);
        // Turning "no reply" into a marker text lets tables compare it like any other answer.
        return r ? *r : "<none>";
    }
    // Both parts are pasted in unescaped. The arguments are raw JSON, which lets a test pass null,
    // an array or a string where an object belongs.
    std::string call(const std::string& tool, const std::string& arguments_text) {
        return reply(R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":")" + tool +
                     R"(","arguments":)" + arguments_text + "}}");
    }
    // Builds the error envelope for the fixed id 1 that call() uses. The order of the assignments
    // does not matter, since members are written out sorted by name.
    static std::string error_reply(const std::string& message) {
        Json r = Json::object();
        r["id"] = 1;
        r["jsonrpc"] = "2.0";
        r["error"] = Json{{"code", -32603}, {"message", message}};
        return json::dump(r);
    }

    std::shared_ptr<FakeApp> app = std::make_shared<FakeApp>();
    // Must stay below app: members are initialised in the order of their declaration, and this one
    // is given app.
    AppState state{std::make_shared<ProcessManager>(), app};
};

// The client asks for 2025-06-18 and is still answered with 2024-11-05. The server version is part
// of the exact text, so changing it means changing this test.
TEST_F(DispatchTest, InitializeAnswersFixedVersionWhateverTheClientAsks) {
    EXPECT_EQ(reply(R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18"}})"),
              R"({"id":1,"jsonrpc":"2.0","result":{"capabilities":{"tools":{}},"protocolVersion":"2024-11-05",)"
              R"("serverInfo":{"name":"quorvala-queen","version":"0.15.2"}}})");
}

// The id decides whether there is a reply. A missing id gives none, whereas null, text, a fraction
// or even an object is echoed back. Methods under "notifications/" stay silent even with an id,
// and a request that is not an object, batches included, gets no answer. A method that is missing
// or not text counts as an empty name.
TEST_F(DispatchTest, EnvelopeIdsMethodsAndNotifications) {
    struct Case {
        const char* request;
        const char* expected;
    };
    const Case cases[] = {
        {R"({"method":"ping","id":"a"})", R"({"id":"a","jsonrpc":"2.0","result":{}})"},
        {R"({"method":"ping","id":null})", R"({"id":null,"jsonrpc":"2.0","result":{}})"},
        {R"({"method":"ping","id":{"z":[1,2],"a":true}})", R"({"id":{"a":true,"z":[1,2]},"jsonrpc":"2.0","result":{}})"},
        {R"({"method":"ping","id":2.5,"jsonrpc":"1.0"})", R"({"id":2.5,"jsonrpc":"2.0","result":{}})"},
        {R"({"method":"ping"})", "<none>"},
        {R"({"method":"notifications/initialized","id":4})", "<none>"},
        {R"({"method":"notifications/cancelled","id":4,"params":{"requestId":1}})", "<none>"},
        {R"({"method":"resources/list","id":7})",
         R"({"error":{"code":-32601,"message":"Method not found: resources/list"},"id":7,"jsonrpc":"2.0"})"},
        {R"({"method":"Tools/List","id":7})",
         R"({"error":{"code":-32601,"message":"Method not found: Tools/List"},"id":7,"jsonrpc":"2.0"})"},
        {R"({"id":3})", R"({"error":{"code":-32601,"message":"Method not found: "},"id":3,"jsonrpc":"2.0"})"},
        {R"({"method":5,"id":3})", R"({"error":{"code":-32601,"message":"Method not found: "},"id":3,"jsonrpc":"2.0"})"},
        {R"({"method":"resources/list"})", "<none>"},
        {R"([{"method":"ping","id":1},{"method":"ping","id":2}])", "<none>"},
        {R"("ping")", "<none>"},
        {"42", "<none>"},
        {"null", "<none>"},
        {R"({"method":"tools/call","id":1})",
         R"({"error":{"code":-32603,"message":"Unknown tool: "},"id":1,"jsonrpc":"2.0"})"},
        {R"({"method":"tools/call","id":1,"params":[1]})",
         R"({"error":{"code":-32603,"message":"Unknown tool: "},"id":1,"jsonrpc":"2.0"})"},
        {R"({"method":"tools/call","id":1,"params":{"name":"Notify","arguments":{"title":"t","body":"b"}}})",
         R"({"error":{"code":-32603,"message":"Unknown tool: Notify"},"id":1,"jsonrpc":"2.0"})"},
    };
    for (const auto& c : cases) EXPECT_EQ(reply(c.request), c.expected) << c.request;
    // No row may reach a tool. The row with "Notify" has complete arguments and would leave traces
    // here if tool names were matched without regard to case.
    EXPECT_TRUE(app->events().empty());
    EXPECT_TRUE(app->notifications().empty());
}

// Leaving out the id suppresses the reply, not the work.
TEST_F(DispatchTest, ToolCallWithoutIdStillRuns) {
    EXPECT_EQ(reply(R"({"method":"tools/call","params":{"name":"notify","arguments":{"title":"T","body":"B"}}})"),
              "<none>");
    // Stops the test before the indexing below when the list is empty.
    ASSERT_EQ(app->notifications().size(), 1u);
    EXPECT_EQ(app->notifications()[0], std::make_pair(std::string("T"), std::string("B")));
}

// A tool's result is itself JSON, indented and stored as text inside the compact reply, which is
// why its line breaks appear as escaped characters in the expected strings.
TEST_F(DispatchTest, ToolResultIsOnePrettyTextItem) {
    EXPECT_EQ(call("kill_bee", R"({"bee_id":"nobody"})"),
              R"({"id":1,"jsonrpc":"2.0","result":{"content":[{"text":"{\n  \"success\": true\n}","type":"text"}]}})");
    // Killing an unknown bee reports success and still sends the event.
    auto killed = app->events_named("queen:bee-killed");
    ASSERT_EQ(killed.size(), 1u);
    EXPECT_EQ(killed[0].payload, R"({"beeId":"nobody"})");

    // A tool that needs no arguments accepts a string in their place, and the empty registry gives
    // an empty list.
    EXPECT_EQ(call("list_bees", R"("not an object")"),
              R"({"id":1,"jsonrpc":"2.0","result":{"content":[{"text":"[]","type":"text"}]}})");
}

TEST_F(DispatchTest, NotifyEmitsThenRaisesNotification) {
    EXPECT_EQ(call("notify", R"({"title":"Build é","body":"line1\nline2","extra":1})"),
              R"({"id":1,"jsonrpc":"2.0","result":{"content":[{"text":"{\n  \"success\": true\n}","type":"text"}]}})");
    auto sent = app->events_named("notification:send");
    ASSERT_EQ(sent.size(), 1u);
    // The event carries only body and title, so the extra member is dropped. The accented letter
    // goes out as its two UTF-8 bytes, and the line break is escaped because the payload is JSON
    // text.
    EXPECT_EQ(sent[0].payload, "{\"body\":\"line1\\nline2\",\"title\":\"Build \xC3\xA9\"}");
    ASSERT_EQ(app->notifications().size(), 1u);
    // The notification gets the real line break, not the escaped form.
    EXPECT_EQ(app->notifications()[0].second, "line1\nline2");
}

// The event is sent before the notification is tried, so a failing notification service turns the
// reply into an error but does not take the event back.
TEST_F(DispatchTest, NotifyThatCannotBeShownFailsAfterTheEvent) {
    app->set_notify_error("no notification service answers");
    EXPECT_EQ(call("notify", R"({"title":"Done","body":"all green"})"),
              error_reply("Failed to send notification: no notification service answers"));
    // The page has heard of it all the same.
    auto sent = app->events_named("notification:send");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].payload, R"({"body":"all green","title":"Done"})");
}

// Argument checks come before the bee is looked up: write_input for the unknown bee "x" without
// data complains about the data, not about the bee. A value of the wrong type counts as missing,
// and the first missing argument is the one named, so an empty notify call reports the title.
TEST_F(DispatchTest, MissingAndMistypedArguments) {
    struct Case {
        const char* tool;
        const char* arguments;
        const char* message;
    };
    // In the spawn_bee row with type "Agent" the capital letter keeps it from being taken as the
    // type "agent", so a command is still demanded.
    const Case cases[] = {
        {"kill_bee", "{}", "missing 'bee_id'"},
        {"kill_bee", R"({"bee_id":5})", "missing 'bee_id'"},
        {"kill_bee", "null", "missing 'bee_id'"},
        {"restart_bee", "[]", "missing 'bee_id'"},
        {"restart_bee", R"({"bee_id":"nope"})", "Process not found: nope"},
        {"get_bee_status", R"("x")", "missing 'bee_id'"},
        {"get_bee_status", R"({"bee_id":"nope"})", "Process not found: nope"},
        {"read_output", R"({"bee_id":null,"last_n_bytes":3})", "missing 'bee_id'"},
        {"read_output", R"({"bee_id":"nope"})", "Process not found: nope"},
        {"write_input", R"({"data":"x"})", "missing 'bee_id'"},
        {"write_input", R"({"bee_id":"x"})", "missing 'data'"},
        {"write_input", R"({"bee_id":"x","data":5,"input":null})", "missing 'data'"},
        {"write_input", R"({"bee_id":"nope","data":"x"})", "Process not found: nope"},
        {"notify", "{}", "missing 'title'"},
        {"notify", R"({"body":"b"})", "missing 'title'"},
        {"notify", R"({"title":1,"body":"b"})", "missing 'title'"},
        {"notify", R"({"title":"t"})", "missing 'body'"},
        {"notify", R"({"title":"t","body":["b"]})", "missing 'body'"},
        {"notify", "[1]", "missing 'title'"},
        {"spawn_bee", "{}", "missing 'name'"},
        {"spawn_bee", R"({"name":7,"command":"true"})", "missing 'name'"},
        {"spawn_bee", R"({"name":"x"})", "missing 'command'"},
        {"spawn_bee", R"({"name":"x","command":5})", "missing 'command'"},
        {"spawn_bee", R"({"name":"x","type":"Agent"})", "missing 'command'"},
        {"spawn_bee", R"("x")", "missing 'name'"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(call(c.tool, c.arguments), error_reply(c.message)) << c.tool << " " << c.arguments;
    // Failed calls announce nothing.
    EXPECT_TRUE(app->events().empty());
    EXPECT_TRUE(app->notifications().empty());
    // The refused spawn_bee calls must not leave a half-made bee in the registry.
    EXPECT_TRUE(state.processes()->list_bees().empty());
}

TEST_F(DispatchTest, QuickRepliesAreTheGeneralOnes) {
    // Bodies the quick reader answers, and bodies it leaves to the general
    // reader and dispatcher; where it answers, it answers what they would.
    struct Case {
        // A std::string because some rows are put together at run time from the shared fragment
        // and runs of brackets.
        std::string body;
        bool quick;
    };
    // Has no braces and no id, so that rows can place the id before or after it.
    const std::string list_bees = R"("method":"tools/call","params":{"name":"list_bees","arguments":{}})";
    // Several rows are pairs around a limit. The id 18446744073709551615 is the largest unsigned
    // 64-bit number and is answered, one more is not. With 126 nested arrays inside the outer
    // object the depth is 127 and passes, while 127 arrays make 128 and do not. Of repeated
    // members the last one counts, in both directions.
    const Case cases[] = {
        {R"({"jsonrpc":"2.0","id":1,"method":"ping"})", true},
        {"{\"id\":0,\"method\":\"ping\",\"params\":[1,{\"a\":null}]}", true},
        {"{" + list_bees + ",\"id\":7}", true},
        {"\xEF\xBB\xBF {\n\t\"id\" : 18446744073709551615 , " + list_bees + " }\r\n", true},
        {R"({"id":"a\"b\\c\/\u00e9\ud83d\udc1d\u0000\u001f\n","method":"ping"})", true},
        {"{\"id\":\"caf\xC3\xA9\",\"method\":\"ping\"}", true},
        {R"({"id":"","method":"tools/call","params":{"name":"list\u005fbees"}})", true},
        {R"({"id":1,"m\u0065thod":"ping"})", true},
        {R"({"id":1,"method":"tools/list","method":"ping"})", true},
        {R"({"id":1,"id":"last","method":"ping"})", true},
        {R"({"id":1,"method":"tools/call","params":{"name":"kill_bee"},"params":{"name":"list_bees"}})", true},
        {"{" + list_bees + ",\"id\":1,\"x\":" + std::string(126, '[') + std::string(126, ']') + "}", true},
        // Left to the general way: other ids, no id, other methods and
        // tools, repeated members whose last one says otherwise.
        {R"({"id":-1,"method":"ping"})", false},
        {R"({"id":1.0,"method":"ping"})", false},
        {R"({"id":18446744073709551616,"method":"ping"})", false},
        {R"({"id":null,"method":"ping"})", false},
        {R"({"id":[1],"method":"ping"})", false},
        {R"({"id":true,"method":"ping"})", false},
        {R"({"method":"ping"})", false},
        {R"({"id":1,"method":"ping","method":"tools/list"})", false},
        {R"({"id":1,"method":"Ping"})", false},
        {R"({"id":1,"method":"tools/list"})", false},
        {R"({"id":1,"method":"tools/list","params":{"name":"list_bees"}})", false},
        {R"({"id":1,"method":"tools/call","params":{"name":"List_bees"}})", false},
        {R"({"id":1,"method":"tools/call","params":{"name":"list_bees "}})", false},
        {R"({"id":1,"method":"tools/call","params":{"name":"get_bee_status","arguments":{"bee_id":"x"}}})", false},
        {R"({"id":1,"method":"tools/call","params":["list_bees"]})", false},
        {R"({"id":1,"method":"tools/call","name":"list_bees"})", false},
        {R"({"id":1,"method":"tools/call","params":{"name":"list_bees"},"params":{}})", false},
        {R"({"id":1,"method":"tools/call","params":{"name":"list_bees","name":5}})", false},
        {R"({"id":1,"method":5})", false},
        {R"([{"id":1,"method":"ping"}])", false},
        {R"({"params":{"id":1,"method":"ping"}})", false},
        // Not JSON, or refused before parsing: the general way's errors.
        {R"({"id":1,"method":"ping")", false},
        {R"({"id":1,"method":"ping"} {})", false},
        {R"({"id":01,"method":"ping"})", false},
        {"{\"id\":\"\xFF\",\"method\":\"ping\"}", false},
        {R"({"id":"\ud83d","method":"ping"})", false},
        {R"({"id":1,"method":"ping",})", false},
        {"{" + list_bees + ",\"id\":1,\"x\":" + std::string(127, '[') + std::string(127, ']') + "}", false},
    };
    for (const auto& c : cases) {
        // Shortened because the deeply nested bodies run to hundreds of characters.
        SCOPED_TRACE(c.body.substr(0, 120));
        auto quick = quick_reply(state, c.body);
        EXPECT_EQ(quick.has_value(), c.quick);
        // For bodies left to the general way only the absence of a quick reply is checked here,
        // not what the general way answers.
        if (!quick) continue;
        // The same bytes go through the general body reader, so the comparison also covers how
        // both treat the byte order mark, escapes and repeated members.
        auto request = read_json_body(std::string_view("application/json"), c.body);
        ASSERT_TRUE(request);
        auto general = dispatch_jsonrpc(state, request.value());
        ASSERT_TRUE(general);
        // The texts must be identical, so a change to the general reply for ping or list_bees
        // needs the same change in the quick one.
        EXPECT_EQ(quick->joined(), *general);
    }
}

// Pins the table that clients are shown. The checks below pick tools by index, so they rely on the
// order confirmed here: 1 is kill_bee, 3 is list_bees, 5 is read_output.
TEST(ToolTable, EightToolsInOrderWithExactSchemas) {
    Json tools = mcp_tools::tool_definitions();
    ASSERT_EQ(tools.size(), 8u);
    std::vector<std::string> names;
    for (auto& t : tools) names.push_back(t["name"]);
    EXPECT_EQ(names, (std::vector<std::string>{"spawn_bee", "kill_bee", "restart_bee", "list_bees", "get_bee_status",
                                               "read_output", "write_input", "notify"}));

    // A tool without arguments has an empty properties object and no "required" member at all.
    EXPECT_EQ(json::dump(tools[3]),
              R"({"description":"List all processes across all projects with their status.",)"
              R"("inputSchema":{"properties":{},"type":"object"},"name":"list_bees"})");
    EXPECT_EQ(json::dump(tools[1]),
              R"({"description":"Kill a running process by ID.","inputSchema":{"properties":{"bee_id":)"
              R"({"description":"The bee ID to kill","type":"string"}},"required":["bee_id"],"type":"object"},)"
              R"("name":"kill_bee"})");
    // The raw strings use the delimiter j because the text contains a closing parenthesis followed
    // by a quote, which would end a plain raw string early.
    EXPECT_EQ(json::dump(tools[5]["inputSchema"]),
              R"j({"properties":{"bee_id":{"description":"The bee ID","type":"string"},"encoding":{"description":)j"
              R"j("Output encoding (default: utf8)","enum":["utf8","base64"],"type":"string"},"last_n_bytes":)j"
              R"j({"description":"Only return the last N bytes","type":"integer"}},"required":["bee_id"],"type":"object"})j");
    // Arrays keep the order in which they were written, so title stays before body although object
    // members are sorted.
    EXPECT_EQ(json::dump(tools[7]["inputSchema"]["required"]), R"(["title","body"])");
    EXPECT_EQ(json::dump(tools[6]["inputSchema"]["required"]), R"(["bee_id","data"])");

    const Json& spawn = tools[0]["inputSchema"];
    std::vector<std::string> props;
    for (auto& [k, v] : spawn["properties"].items()) props.push_back(k);
    // Sorted by name, because that is how the JSON object iterates, whatever the order in the
    // definition.
    EXPECT_EQ(props, (std::vector<std::string>{"command", "env", "name", "parent_id", "project_id", "type", "working_dir"}));
    EXPECT_EQ(json::dump(spawn["properties"]["env"]),
              R"({"additionalProperties":{"type":"string"},"description":"Environment variables","type":"object"})");
    EXPECT_EQ(json::dump(spawn["properties"]["type"]["enum"]), R"(["agent","command"])");
    // The schema requires only the name. That a spawn without a type also needs a command is
    // enforced when the tool runs, as the table of missing arguments shows.
    EXPECT_EQ(json::dump(spawn["required"]), R"(["name"])");

    // Backslash-n in the description is two characters, escaped in the text;
    // the em dash goes out unescaped.
    const std::string text = json::dump(tools);
    // The dumped text has two backslashes before the n, which stand for a single one in the
    // description itself.
    EXPECT_NE(text.find(R"(Use \\n or \\r for Enter.)"), std::string::npos);
    EXPECT_NE(text.find("Alias for data \xE2\x80\x94 text to send to stdin"), std::string::npos);
    EXPECT_NE(text.find(R"(append it as a quoted argument: 'claude --dangerously-skip-permissions \"your task here\"'.)"),
              std::string::npos);
    // Building the table a second time must give the same text.
    EXPECT_EQ(json::dump(mcp_tools::tool_definitions()), text);
}

// A count is accepted only when written as a plain non-negative integer that fits 64 bits. How the
// number is written matters, not its value: "5" gives 5, but "5.0", "1e3" and "-0" give nothing
// although they are whole numbers.
TEST(ToolPieces, CountOfEveryJsonNumberKind) {
    struct Case {
        const char* text;
        std::optional<uint64_t> count;
    };
    const Case cases[] = {
        {"0", 0},
        {"5", 5},
        {"18446744073709551615", UINT64_MAX},
        {"18446744073709551616", std::nullopt},
        {"-5", std::nullopt},
        {"-0", std::nullopt},
        {"2.5", std::nullopt},
        {"5.0", std::nullopt},
        {"1e3", std::nullopt},
        {"1E3", std::nullopt},
        {"\"10\"", std::nullopt},
        {"true", std::nullopt},
        {"null", std::nullopt},
        {"[3]", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(mcp_tools::read_count(*json::parse(c.text)), c.count) << c.text;
}

// Letters and digits of any script and the hyphen are kept, and every other character becomes one
// underscore. In the first row the space, the slash and the exclamation mark are replaced and the
// accented letter stays. Replacement goes by character, not by byte, and a byte that is not valid
// UTF-8 also yields one underscore.
TEST(ToolPieces, SlugKeepsLettersAndNumbersOfAnyScript) {
    struct Case {
        const char* name;
        const char* slug;
    };
    const Case cases[] = {
        {"my agent/\xC3\xA9!", "my_agent_\xC3\xA9_"},
        {"", ""},
        {"Code-Reviewer 2", "Code-Reviewer_2"},
        {"a_b.c", "a_b_c"},
        {"\xE6\x97\xA5\xE6\x9C\xAC\xD0\x96", "\xE6\x97\xA5\xE6\x9C\xAC\xD0\x96"},  // CJK and Cyrillic
        {"\xD9\xA3x", "\xD9\xA3x"},                                                // Arabic-Indic digit three
        {"x\xF0\x9F\x98\x80y", "x_y"},                                             // emoji: one "_" for 4 bytes
        {"tab\there", "tab_here"},
        {"bad\xFFutf", "bad_utf"},
    };
    for (const auto& c : cases) EXPECT_EQ(mcp_tools::slug(c.name), c.slug) << c.name;
}

// Both a real line feed and the two characters backslash and n become a carriage return, the byte
// a terminal sends for Enter.
TEST(ToolPieces, InputTranslation) {
    struct Case {
        const char* in;
        const char* out;
    };
    // A real CR LF pair gives two carriage returns, as each character is translated alone. A
    // doubled backslash is not an escape: in the fourth row the first backslash is kept and the
    // second joins the n to form the return. Unknown escapes and a trailing backslash pass through
    // unchanged.
    const Case cases[] = {
        {"ls\\n", "ls\r"},
        {"a\nb", "a\rb"},
        {"a\r\nb", "a\r\rb"},
        {"a\\\\nb", "a\\\rb"},
        {"a\\tb", "a\tb"},
        {"a\\rb", "a\rb"},
        {"a\\xb\\", "a\\xb\\"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(mcp_tools::translate_input(c.in), c.out) << c.in;
}

TEST(ToolPieces, LowerCasing) {
    EXPECT_EQ(mcp_tools::lower("GEMINI"), "gemini");
    // The literals are split because a hex escape takes in all the hex digits that follow it, and
    // the B and E of "BER" are such digits.
    EXPECT_EQ(mcp_tools::lower("\xC3\x9C" "BER \xD0\x96"), "\xC3\xBC" "ber \xD0\xB6");
}

// Every test starts with a home that has no settings file until write_settings is called.
class AgentCommandTest : public ::testing::Test {
protected:
    void write_settings(const std::string& text) {
        std::filesystem::create_directories(home.path() / ".quorvala");
        // Replaces any earlier content. The stream is a temporary that is flushed and closed at
        // the end of the statement, so the next resolve reads the whole text.
        std::ofstream(home.path() / ".quorvala" / "settings.json") << text;
    }
    // Folds success and failure into one string, so a test can compare either directly.
    std::string resolve(const std::string& name) {
        auto r = mcp_tools::resolve_agent_command(name);
        return r ? r.value() : "error: " + r.error().message;
    }
    test::TempHome home;
};

// Each stage of reading has its own message: a missing file or invalid UTF-8, then broken JSON,
// then an agentTools member that is absent or no array, and last an array with no usable record.
TEST_F(AgentCommandTest, FailuresOfTheSettingsDocument) {
    // No settings have been written yet, so this is the case of the missing file.
    EXPECT_EQ(resolve("claude"),
              "error: Could not read Quorvala settings. Configure Agent Tools in Settings > Agents.");
    // The single byte FF is not valid UTF-8, and the answer is the same as for a missing file, not
    // the one for invalid JSON.
    write_settings("{\"agentTools\": [\xFF]}");
    EXPECT_EQ(resolve("claude"),
              "error: Could not read Quorvala settings. Configure Agent Tools in Settings > Agents.");
    write_settings("{nope");
    EXPECT_EQ(resolve("claude"), "error: Invalid settings file");
    for (const char* doc : {"[]", "{}", R"({"agentTools":{}})", R"({"agentTools":null})"}) {
        write_settings(doc);
        EXPECT_EQ(resolve("claude"), "error: No agent tools configured in Quorvala settings") << doc;
    }
    write_settings(R"({"agentTools":[]})");
    EXPECT_EQ(resolve("claude"), "error: No matching enabled agent tool found. Configure in Settings > Agents.");
}

TEST_F(AgentCommandTest, MatchingOrderAndFallback) {
    // For "Gemini" the first record is passed over because its enabled is the text "true", not a
    // boolean. The second matches through its detected type regardless of case, and its command
    // and arguments are joined with a space. The third is never reached.
    write_settings(R"({"agentTools":[
        {"name":"Gemini","detectedType":"gemini","enabled":"true","command":"wrong"},
        {"name":"Other","detectedType":"GEMINI","enabled":true,"command":"gem","defaultArgs":"--yolo"},
        {"name":"gemini","enabled":true,"command":"later"},
        {"name":"C1","detectedType":"Claude","enabled":true,"command":"capital"},
        {"name":"C2","detectedType":"claude","enabled":false,"command":"disabled"},
        {"name":"C3","detectedType":"claude","enabled":true,"defaultArgs":"--x"},
        {"name":"C4","detectedType":"claude","enabled":true,"command":"c4"}
    ]})");
    // The first enabled record whose name or detected type matches.
    EXPECT_EQ(resolve("Gemini"), "gem --yolo");
    // Names are compared without regard to case too, so "c1" finds the record C1.
    EXPECT_EQ(resolve("c1"), "capital");
    // No match: the first enabled record whose detectedType is exactly "claude".
    EXPECT_EQ(resolve("Code Reviewer"), "claude --x");

    // A command that is not text is treated like a missing one, and empty default arguments add no
    // trailing space.
    write_settings(R"({"agentTools":[{"name":"x","detectedType":"claude","enabled":true,"command":7,"defaultArgs":""}]})");
    EXPECT_EQ(resolve("y"), "claude");
    // The fallback compares exactly, so an enabled record of type "Claude" does not serve a name
    // that matches nothing.
    write_settings(R"({"agentTools":[{"name":"x","detectedType":"Claude","enabled":true,"command":"c"}]})");
    EXPECT_EQ(resolve("y"), "error: No matching enabled agent tool found. Configure in Settings > Agents.");
}

// An id is "queen/", the slug of the name, a hyphen and the time in milliseconds. When that id is
// taken, the number is raised until a free one is found, here from 1000 to 1001.
TEST(BeeIds, SameMillisecondIsBumpedUntilFree) {
    ProcessManager pm;
    const std::string a = mcp_tools::reserve_bee_id("Test Runner", 1000, pm);
    const std::string b = mcp_tools::reserve_bee_id("Test Runner", 1000, pm);
    // Another name at the same time does not clash, because the whole id is compared and not the
    // number alone.
    const std::string c = mcp_tools::reserve_bee_id("Other", 1000, pm);
    EXPECT_EQ(a, "queen/Test_Runner-1000");
    EXPECT_EQ(b, "queen/Test_Runner-1001");
    EXPECT_EQ(c, "queen/Other-1000");
    mcp_tools::release_bee_id(a);
    // Once released, 1000 is handed out again even though 1001 is still reserved.
    EXPECT_EQ(mcp_tools::reserve_bee_id("Test Runner", 1000, pm), "queen/Test_Runner-1000");
    // The id reserved again just above equals a, so this loop gives it back as well. Releasing is
    // not given pm, so the test returns each id itself.
    for (const auto& id : {a, b, c}) mcp_tools::release_bee_id(id);
    // An empty name and a time of zero are accepted and simply leave the slug empty.
    EXPECT_EQ(mcp_tools::reserve_bee_id("", 0, pm), "queen/-0");
    mcp_tools::release_bee_id("queen/-0");
}

}  // namespace
}  // namespace quorvala::mcp_server
