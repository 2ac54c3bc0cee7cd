// The MCP tools against real bees: spawn, write, read, restart, kill, the
// events they send and the defaults spawn_bee works out.
#include "mcp/mcp_tools.hpp"

#include "core/base64.hpp"
#include "support/fake_app.hpp"
#include "support/temp_home.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <thread>

namespace quorvala::mcp_tools {
namespace {

using namespace std::chrono_literals;

// Runs the tools through `execute_tool` on a `ProcessManager` that starts child processes, then
// checks the JSON reply, the registry behind `pm` and the events recorded by `app`. The children
// run on their own time, so a test has to wait for their output or their end before it checks
// either. `pm` holds the bees for the whole test, while a test may replace `app` to begin with an
// empty event log. Bees whose ids must be known in advance are started on `pm` directly, and those
// starts add nothing to the event counts.
class ToolsTest : public ::testing::Test {
protected:
    // Many bees sleep for 30 seconds or wait for input, so they are ended here. The destructor
    // body runs before the members are destroyed, so `home` still exists at this point.
    ~ToolsTest() override { pm->kill_all(); }

    // A tool error is a non-fatal failure and gives back a null Json, so a caller that can't go on
    // needs its own ASSERT. `args_text` must be valid JSON, as the parse result is dereferenced
    // unchecked.
    Json ok(const std::string& tool, const std::string& args_text) {
        auto r = execute_tool(tool, *json::parse(args_text), pm, app);
        EXPECT_TRUE(r) << tool << " " << args_text << ": " << (r ? "" : r.error().message);
        return r ? r.value() : Json();
    }
    // Waits until the bee's buffered output holds `needle`; returns it.
    std::string wait_output(const std::string& id, const std::string& needle) {
        std::string text;
        // 500 polls 10 ms apart give about five seconds. The text returned is what the buffer held
        // at the first match, so more output may still follow the needle.
        for (int i = 0; i < 500; ++i) {
            auto out = pm->read_output(id, std::nullopt);
            if (out) text.assign(out.value().begin(), out.value().end());
            if (text.find(needle) != std::string::npos) return text;
            std::this_thread::sleep_for(10ms);
        }
        ADD_FAILURE() << "no \"" << needle << "\" in output of " << id << ": " << text;
        return text;
    }
    void wait_stopped(const std::string& id) {
        for (int i = 0; i < 500; ++i) {
            auto s = pm->get_bee_status(id);
            // An unknown id gives no status and doesn't count as stopped; the loop then runs to
            // its timeout and fails the test.
            if (s && s.value().status != BeeStatus::Running) return;
            std::this_thread::sleep_for(10ms);
        }
        ADD_FAILURE() << id << " still running";
    }
    // Bypasses the tool so that the id is exactly the one passed in, not one made up from the
    // name. `id` also serves as the name.
    ProcessInfo plain_bee(const std::string& id, const std::string& command, std::optional<std::string> wd) {
        BeeConfig cfg;
        cfg.command = command;
        cfg.working_dir = std::move(wd);
        auto r = pm->spawn_bee_headless(id, id, cfg, app);
        EXPECT_TRUE(r) << (r ? "" : r.error().display());
        return r ? r.value() : ProcessInfo{};
    }

    // Members are built in this order, so SHELL is set before `pm` exists and restored after it is
    // gone. The commands in these tests use plain sh syntax.
    test::ScopedEnv shell{"SHELL", "/bin/sh"};
    test::TempHome home;
    std::shared_ptr<test::FakeApp> app = std::make_shared<test::FakeApp>();
    std::shared_ptr<ProcessManager> pm = std::make_shared<ProcessManager>();
};

TEST_F(ToolsTest, SpawnWriteReadRestartKillRoundTrip) {
    const std::string wd = home.path().string();
    Json spawned = ok("spawn_bee", R"({"name":"Cat Bee","command":"cat","working_dir":")" + wd + R"("})");
    const std::string id = spawned["beeId"];
    // `rfind` with position 0 is a starts-with test. The space in the name becomes an underscore
    // in the id, while the name itself keeps its space.
    ASSERT_EQ(id.rfind("queen/Cat_Bee-", 0), 0u) << id;
    EXPECT_EQ(spawned["status"], "running");
    ASSERT_TRUE(spawned["pid"].is_number_unsigned());

    auto ev = app->events_named("queen:bee-spawned");
    ASSERT_EQ(ev.size(), 1u);
    // Compared as dumped text, so key order and spacing count too. Without a type, project or
    // parent in the call, the type is "command", the project is the working folder and the parent
    // is null.
    Json expected = {{"beeId", id},        {"command", "cat"}, {"name", "Cat Bee"}, {"parentBeeId", nullptr},
                     {"pid", spawned["pid"]}, {"projectId", wd}, {"status", "running"}, {"type", "command"},
                     {"workingDir", wd}};
    EXPECT_EQ(ev[0].payload, json::dump(expected));
    EXPECT_TRUE(app->events_named("queen:promote-orchestrator").empty());

    // The raw string keeps both backslashes, so after JSON parsing `data` ends in a backslash and
    // the letter n, not in a line feed.
    EXPECT_EQ(ok("write_input", R"({"bee_id":")" + id + R"(","data":"hello\\n","input":"ignored"})"),
              Json({{"success", true}}));
    wait_output(id, "hello");
    Json status = ok("get_bee_status", R"({"bee_id":")" + id + R"("})");
    EXPECT_EQ(json::dump(status), json::dump(pm->get_bee_status(id).value().to_json()));

    Json all = ok("read_output", R"({"bee_id":")" + id + R"("})");
    EXPECT_EQ(all["encoding"], "utf8");
    EXPECT_EQ(all["bytes"].get<size_t>(), all["output"].get<std::string>().size());
    // Three bytes fill one base64 group of four characters, without padding. The expected value is
    // built from the last three bytes of the full read above.
    Json last = ok("read_output", R"({"bee_id":")" + id + R"(","last_n_bytes":3,"encoding":"base64"})");
    EXPECT_EQ(last["encoding"], "base64");
    EXPECT_EQ(last["bytes"], 3);
    const std::string tail = all["output"].get<std::string>().substr(all["output"].get<std::string>().size() - 3);
    EXPECT_EQ(last["output"], base64::encode(std::vector<uint8_t>(tail.begin(), tail.end())));

    const size_t events_before = app->events().size();
    Json restarted = ok("restart_bee", R"({"bee_id":")" + id + R"("})");
    EXPECT_EQ(restarted["beeId"], id);
    EXPECT_EQ(restarted["status"], "running");
    // The id stays but the pid changes, which shows that a new process took over the same record.
    EXPECT_NE(restarted["pid"], spawned["pid"]);
    EXPECT_EQ(app->events().size(), events_before);  // a restart announces nothing
    auto info = pm->get_bee_status(id).value();
    EXPECT_EQ(info.name, "Cat Bee");
    EXPECT_EQ(info.working_dir, wd);
    EXPECT_EQ(info.status, BeeStatus::Running);

    EXPECT_EQ(ok("kill_bee", R"({"bee_id":")" + id + R"("})"), Json({{"success", true}}));
    // A killed bee leaves the registry, unlike one that ends by itself, which stays listed with
    // its status.
    EXPECT_FALSE(pm->get_bee_status(id));
    auto killed = app->events_named("queen:bee-killed");
    ASSERT_EQ(killed.size(), 1u);
    EXPECT_EQ(killed[0].payload, R"({"beeId":")" + id + R"("})");
    // Covers the whole life of the bee: neither the restart nor the kill sent a status event.
    EXPECT_TRUE(app->events_named("bee:status:" + id).empty());
    EXPECT_EQ(ok("list_bees", "{}"), Json::array());
}

TEST_F(ToolsTest, ReadOnlyToolsWriteTheirTextAsTheirValueReads) {
    // Records and output with every kind of character in them.
    BeeConfig cfg;
    // printf turns the escapes into a quote, a backslash, control bytes, the invalid byte 0xFF, a
    // two-byte character and the first two bytes of a three-byte one. The sleep keeps the bee
    // running while the cases are compared.
    cfg.command = R"(printf 'a"b\\c \001\033[1m\377 caf\303\251 \342\202'; sleep 30)";
    cfg.working_dir = home.path().string();
    cfg.group = "group \"quoted\"\n\xF0\x9F\x90\x9D";
    ASSERT_TRUE(pm->spawn_bee_headless("odd", "Name \\ with\ttab \xC3\xA9 \xFF", cfg, app));
    plain_bee("ended", "exit 3", std::nullopt);
    // Value and text come from two separate calls, so the record has to be settled first; a bee
    // ending between them would make the two differ.
    wait_stopped("ended");
    wait_output("odd", "caf");
    const char* cases[][2] = {
        {"list_bees", "{}"},
        {"get_bee_status", R"({"bee_id":"odd"})"},
        {"get_bee_status", R"({"bee_id":"ended"})"},
        {"get_bee_status", R"({"bee_id":"nobody"})"},
        {"get_bee_status", "{}"},
        {"read_output", R"({"bee_id":"odd"})"},
        {"read_output", R"({"bee_id":"odd","encoding":"base64","last_n_bytes":7})"},
        {"read_output", R"({"bee_id":"odd","last_n_bytes":0})"},
        {"read_output", R"({"bee_id":"nobody"})"},
        {"read_output", R"([1])"},
        {"kill_bee", R"({"bee_id":"nobody"})"},  // the general way
        {"Unknown", "{}"},
    };
    for (const auto& [tool, args] : cases) {
        SCOPED_TRACE(std::string(tool) + " " + args);
        auto value = execute_tool(tool, *json::parse(args), pm, app);
        auto text = execute_tool_text(tool, *json::parse(args), pm, app);
        ASSERT_EQ(value.ok(), text.ok());
        // The text form is the pretty-printed JSON already escaped as the inside of a JSON string.
        // Adding the outer quotes must give the same bytes as dumping that pretty text as a
        // string.
        if (value) EXPECT_EQ("\"" + text.value() + "\"", json::dump(Json(json::dump_pretty(value.value()))));
        else EXPECT_EQ(text.error().message, value.error().message);
    }
}

TEST_F(ToolsTest, ListBeesTextFollowsEveryChangeOfTheRegistry) {
    // The text is the value's, however often it is asked for and whatever
    // changed in between: bees added, one ended (the count staying the
    // same), one killed, all removed.
    auto expect_text_matches = [&](const char* when) {
        SCOPED_TRACE(when);
        // The second pass asks again with nothing changed in between, so both a first and a
        // repeated request are compared in every state.
        for (int i = 0; i < 2; ++i) {
            auto value = execute_tool("list_bees", Json::object(), pm, app);
            auto text = execute_tool_text("list_bees", Json::object(), pm, app);
            // Inside a lambda, ASSERT leaves just the lambda; the test itself goes on to the next
            // state.
            ASSERT_TRUE(value && text);
            EXPECT_EQ("\"" + text.value() + "\"", json::dump(Json(json::dump_pretty(value.value()))));
        }
    };
    expect_text_matches("empty");
    plain_bee("first", "sleep 30", std::nullopt);
    expect_text_matches("one running");
    // Blocks in `read` until a line arrives, so the test decides when this bee ends.
    plain_bee("second", "read line; exit 4", home.path().string());
    expect_text_matches("two running");
    // With one backslash in the raw string, JSON parsing yields a real line feed, which completes
    // the `read`. `is_object` tells a reply from the null Json that `ok` returns on failure.
    ASSERT_TRUE(ok("write_input", R"({"bee_id":"second","data":"\n"})").is_object());
    wait_stopped("second");
    expect_text_matches("one running, one ended");
    ASSERT_TRUE(ok("kill_bee", R"({"bee_id":"first"})").is_object());  // and gone from the list
    expect_text_matches("one ended left");
    pm->kill_all();
    expect_text_matches("none left");
}

TEST_F(ToolsTest, ReadOutputCountsAndEncodings) {
    // Output that ends inside a three-byte character.
    plain_bee("p", R"(printf 'abcdef\342\202')", std::nullopt);
    wait_stopped("p");
    // `wait_stopped` looks at the status alone, so the output is awaited separately.
    wait_output("p", "abcdef");
    struct Case {
        const char* args;
        const char* output;
        int bytes;
        const char* encoding;
    };
    // `bytes` counts raw output, not the returned text: six letters plus two stray bytes make 8,
    // though the replacement character makes the text 9 bytes long. A limit of 4 leaves "ef" and
    // the two stray bytes. A limit of 0 is honoured, 400 is cut to what exists, and -5 or 2.5 act
    // as if no limit were given. The encoding name is case-sensitive, so "BASE64" falls back to
    // utf8.
    const Case cases[] = {
        {R"({"bee_id":"p"})", "abcdef\xEF\xBF\xBD", 8, "utf8"},
        {R"({"bee_id":"p","last_n_bytes":0})", "", 0, "utf8"},
        {R"({"bee_id":"p","last_n_bytes":4})", "ef\xEF\xBF\xBD", 4, "utf8"},
        {R"({"bee_id":"p","last_n_bytes":400})", "abcdef\xEF\xBF\xBD", 8, "utf8"},
        {R"({"bee_id":"p","last_n_bytes":-5})", "abcdef\xEF\xBF\xBD", 8, "utf8"},
        {R"({"bee_id":"p","last_n_bytes":2.5})", "abcdef\xEF\xBF\xBD", 8, "utf8"},
        {R"({"bee_id":"p","last_n_bytes":"10"})", "abcdef\xEF\xBF\xBD", 8, "utf8"},
        {R"({"bee_id":"p","last_n_bytes":1e1})", "abcdef\xEF\xBF\xBD", 8, "utf8"},
        {R"({"bee_id":"p","encoding":"BASE64"})", "abcdef\xEF\xBF\xBD", 8, "utf8"},
        {R"({"bee_id":"p","encoding":"base64","last_n_bytes":2})", "4oI=", 2, "base64"},
        {R"({"bee_id":"p","encoding":"base64","last_n_bytes":0})", "", 0, "base64"},
    };
    for (const auto& c : cases) {
        Json r = ok("read_output", c.args);
        EXPECT_EQ(r["output"], c.output) << c.args;
        EXPECT_EQ(r["bytes"], c.bytes) << c.args;
        EXPECT_EQ(r["encoding"], c.encoding) << c.args;
    }
}

TEST_F(ToolsTest, SpawnDefaultsFromTheFirstRunningBeeAndFindsTheParent) {
    const std::string wd = home.path().string();
    // A queen bee first: never a source of defaults, never a parent.
    plain_bee("queen/old-1", "sleep 30", "/");
    // The trailing slash is deliberate: the default folder and project below must be copied with
    // it, not normalised.
    plain_bee("front", "sleep 30", wd + "/");

    Json r = ok("spawn_bee", R"({"name":"Helper","command":"sleep 30","type":"agent","env":{"A":"1","B":2,"C":null}})");
    const std::string id = r["beeId"];
    auto events = app->events();
    // One call sends two events, the parent's promotion first and the spawn second.
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].name, "queen:promote-orchestrator");
    EXPECT_EQ(events[0].payload, R"({"beeId":"front"})");
    EXPECT_EQ(events[1].name, "queen:bee-spawned");
    Json payload = *json::parse(events[1].payload);
    EXPECT_EQ(payload["workingDir"], wd + "/");
    EXPECT_EQ(payload["projectId"], wd + "/");
    EXPECT_EQ(payload["parentBeeId"], "front");
    EXPECT_EQ(payload["type"], "agent");

    // Trailing slashes do not count, letter case does.
    app = std::make_shared<test::FakeApp>();
    // `pm` still holds the earlier bees, including Helper, which runs in the same folder. Its id
    // starts with "queen/", so "front" remains the parent.
    ok("spawn_bee", R"({"name":"a","command":"sleep 30","working_dir":")" + wd + R"(//"})");
    ok("spawn_bee", R"({"name":"b","command":"sleep 30","working_dir":"/TMP"})");
    events = app->events();
    // The first spawn has a parent and sends two events; the second has none and sends just its
    // spawn event, which is therefore at index 2.
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0].payload, R"({"beeId":"front"})");
    EXPECT_EQ(json::parse(events[2].payload).value()["parentBeeId"], nullptr);

    // Explicit parent and project are used unchanged, even empty ones.
    app = std::make_shared<test::FakeApp>();
    ok("spawn_bee", R"({"name":"Two","command":"sleep 30","parent_id":"","project_id":"p1"})");
    events = app->events();
    ASSERT_EQ(events.size(), 2u);
    // An empty `parent_id` counts as given: the promotion is still sent, with an empty id, and the
    // payload holds "" where a missing parent would be null.
    EXPECT_EQ(events[0].payload, R"({"beeId":""})");
    payload = *json::parse(events[1].payload);
    EXPECT_EQ(payload["parentBeeId"], "");
    EXPECT_EQ(payload["projectId"], "p1");
}

TEST_F(ToolsTest, SpawnWithoutAnyWorkingFolderFilesUnderQueen) {
    // A running bee without a folder offers no default and doesn't become the parent, so the
    // project falls back to "queen".
    plain_bee("nowhere", "sleep 30", std::nullopt);
    ok("spawn_bee", R"({"name":"x","command":"sleep 30"})");
    auto ev = app->events_named("queen:bee-spawned");
    ASSERT_EQ(ev.size(), 1u);
    Json payload = *json::parse(ev[0].payload);
    EXPECT_EQ(payload["projectId"], "queen");
    EXPECT_EQ(payload["workingDir"], nullptr);
    EXPECT_EQ(payload["parentBeeId"], nullptr);
    EXPECT_TRUE(app->events_named("queen:promote-orchestrator").empty());
}

TEST_F(ToolsTest, AgentCommandComesFromSettings) {
    std::filesystem::create_directories(home.path() / ".quorvala");
    // The temporary stream closes at the end of this statement, so the settings are on disk before
    // the spawn reads them.
    std::ofstream(home.path() / ".quorvala" / "settings.json")
        << R"({"agentTools":[{"name":"Echoer","enabled":true,"command":"echo","defaultArgs":"agent-says-hi"}]})";
    // With no command given, the bee's name selects the agent tool, ignoring letter case: "echoer"
    // finds "Echoer". The command is then its `command` and `defaultArgs` joined by a space.
    Json r = ok("spawn_bee", R"({"name":"echoer","type":"agent"})");
    wait_output(r["beeId"], "agent-says-hi");
    EXPECT_EQ(pm->get_bee_status(r["beeId"]).value().command, "echo agent-says-hi");
}

TEST_F(ToolsTest, RestartDropsTheBeesOwnVariables) {
    Json r = ok("spawn_bee",
                R"({"name":"envy","type":"agent","command":"echo V=[$V]; cat","env":{"V":"set"}})");
    const std::string id = r["beeId"];
    wait_output(id, "V=[set]");
    ok("restart_bee", R"({"bee_id":")" + id + R"("})");
    // The first run printed "V=[set]", which doesn't contain this needle, so a match can come only
    // from the restarted process.
    wait_output(id, "V=[]");
}

TEST_F(ToolsTest, RestartOfAnEndedBeeStartsItAgain) {
    plain_bee("done", "echo once", std::nullopt);
    wait_stopped("done");
    Json r = ok("restart_bee", R"({"bee_id":"done"})");
    EXPECT_EQ(r["beeId"], "done");
    // Checked in the reply, not by a later query, because `echo once` may have ended again by
    // then.
    EXPECT_EQ(r["status"], "running");
    wait_output("done", "once");
}

TEST_F(ToolsTest, ConcurrentSpawnsOfOneNameGetDistinctIds) {
    constexpr int kThreads = 8;
    // Sized up front so that each thread writes its own element without a lock; growing the vector
    // from the threads would be a data race.
    std::vector<std::string> ids(kThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i)
        threads.emplace_back([&, i] {
            auto r = execute_tool("spawn_bee", *json::parse(R"({"name":"same","command":"sleep 30"})"), pm, app);
            if (r) ids[i] = r.value()["beeId"];
        });
    for (auto& t : threads) t.join();
    std::set<std::string> unique(ids.begin(), ids.end());
    EXPECT_EQ(unique.size(), static_cast<size_t>(kThreads));
    // A single failed spawn would leave one empty string, which still counts as distinct in the
    // set. The registry would then hold 7 bees instead of 8, and this check catches it.
    EXPECT_EQ(pm->list_bees().size(), static_cast<size_t>(kThreads));
}

}  // namespace
}  // namespace quorvala::mcp_tools
