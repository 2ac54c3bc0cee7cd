// The bee commands as the page invokes them.
#include "bee_fixture.hpp"
#include "bees/commands.hpp"
#include "core/command_runner.hpp"
#include "support/command_table.hpp"

#include <gtest/gtest.h>

#include <chrono>

#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

using namespace quorvala;
using namespace quorvala::test;
using namespace std::chrono_literals;

namespace {

// Joins the command table's helpers with a process manager of its own. The commands are bound to
// the same manager that pm() returns, so a test can act through a command and look at the result
// directly, or the other way round. `d` comes from the CommandTable base, which is built before
// the constructor's body registers the commands.
struct BeeCommands : ::testing::Test, CommandTable {
    std::shared_ptr<ProcessManager> processes = std::make_shared<ProcessManager>();
    BeeCommands() { register_bee_commands(d, processes); }
    ProcessManager& pm() { return *processes; }
};

// Follows one bee from its start to its end. The bee's own command sets the pace: it prints "hi",
// blocks in `read` until write_pty sends a newline, and only then runs stty, so the size it
// reports is the one set by the resize in between.
TEST_F(BeeCommands, SpawnStreamsToThePagesChannelAndAnswersTheRecord) {
    auto ch = app->add_channel(5);
    Answer a = call("spawn_bee", R"({"beeId":"p/web","name":"Web","config":{"command":"echo hi; read x; stty size",)"
                                 R"("group":"g"},"interactive":false,"channel":"__CHANNEL__:5"})");
    ASSERT_TRUE(a.ok) << a.json;
    Json info = Json::parse(a.json);
    // Keys in declaration order.
    EXPECT_EQ(a.json.substr(0, 48), R"({"id":"p/web","name":"Web","command":"echo hi; r)");
    // Matched as text to fix the order of the keys; the pid differs from run to run, so the match
    // stops before its value.
    EXPECT_NE(a.json.find(R"("workingDir":null,"status":"running","exitCode":null,"pid":)"), std::string::npos);
    EXPECT_NE(a.json.find(R"(,"group":"g","startedAt":)"), std::string::npos);
    // The start time, in milliseconds since 1970, is the spawn's.
    const auto now_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count();
    EXPECT_LE(info["startedAt"].get<int64_t>(), now_ms);
    // One minute leaves room for a slow run, yet a value given in seconds would still fall far
    // below it.
    EXPECT_GT(info["startedAt"].get<int64_t>(), now_ms - 60000);
    // Without this wait the newline sent below could be echoed before "hi" is printed, which would
    // change the replay.
    ASSERT_TRUE(ch->wait_for("hi\r\n"));

    EXPECT_EQ(ok("resize_pty", R"({"beeId":"p/web","cols":100,"rows":30})"), Json(nullptr));
    // Byte 10 is "\n": it ends the bee's `read`, and the terminal echoes it.
    EXPECT_EQ(ok("write_pty", R"({"beeId":"p/web","data":[10]})"), Json(nullptr));
    // stty prints rows before columns, so 100 columns and 30 rows read "30 100".
    ASSERT_TRUE(ch->wait_for("30 100\r\n"));

    // Re-attaching replays the backlog as byte values.
    Json backlog = ok("attach_channel", R"({"beeId":"p/web","channel":"__CHANNEL__:6"})");
    ASSERT_TRUE(backlog.is_array());
    std::string replay;
    for (auto& b : backlog) replay += static_cast<char>(b.get<int>());
    // The bee's "hi" line, the echo of the newline that was written, then stty's line, with each
    // break as "\r\n" from the terminal.
    EXPECT_EQ(replay, "hi\r\n\r\n30 100\r\n");

    Json listed = ok("list_bees", "{}");
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0]["id"], "p/web");
    // The event tells that the bee has ended; asked any earlier, the status could still be
    // "running".
    EXPECT_TRUE(app->wait_for_event("bee:status:p/web"));
    Json st = ok("get_bee_status", R"({"beeId":"p/web"})");
    EXPECT_EQ(st["status"], "stopped");
    EXPECT_EQ(st["exitCode"], 0);
    // An ended bee stays on record with its exit code, but it no longer has a pid.
    EXPECT_TRUE(st["pid"].is_null());
}

TEST_F(BeeCommands, WritePtyAnswersLaterAndHoldsUpNoOtherBee) {
    // A host with a serial command worker, as the shell has, takes answers
    // after the command has returned: a paste the program does not take
    // keeps nothing else waiting.
    auto deaf = pm().spawn_bee("deaf", "d", cmd("stty raw -echo; echo ready; sleep 100"), false, nullptr, app);
    // Turning echo off leaves cat's own copy of the input as the output to wait for below.
    auto echo = pm().spawn_bee("echo", "e", cmd("stty -echo; cat"), false, nullptr, app);
    ASSERT_TRUE(deaf.ok() && echo.ok());
    // "ready" is printed after stty, so raw mode is on before the paste is sent; sleep never reads
    // it.
    ASSERT_TRUE(wait_output(pm(), "deaf", "ready"));
    std::mutex m;
    std::condition_variable cv;
    std::map<std::string, Answer> later;
    auto invoke = [&](const std::string& bee, const Json& payload) {
        Invocation inv{"write_pty", &payload, app.get(), app};
        // `bee` is copied because the answer can come after `invoke` has returned. The mutex, the
        // condition variable and the map are used by reference, so both answers must have arrived
        // before the test leaves its scope; killing the deaf bee below brings the second one.
        inv.answer_later = [&, bee](Answer a) {
            std::lock_guard g(m);
            later[bee] = std::move(a);
            cv.notify_all();
        };
        return d.dispatch(inv);
    };
    // One MiB is far more than a terminal's input buffer holds, so with no reader the write cannot
    // complete.
    const Json paste = {{"beeId", "deaf"}, {"data", std::vector<int>(1 << 20, 'x')}};
    const Json keys = {{"beeId", "echo"}, {"data", {104, 105, 10}}};
    auto first = invoke("deaf", paste);
    auto second = invoke("echo", keys);
    ASSERT_TRUE(first && second);
    // With `later` set, the returned value is not the answer itself; that one comes through
    // answer_later.
    EXPECT_TRUE(first->later);
    EXPECT_TRUE(second->later);
    {
        std::unique_lock l(m);
        // The callback stores answers under the same lock, so no answer for the deaf bee can slip
        // in between the end of this wait and the count below.
        ASSERT_TRUE(cv.wait_for(l, 5s, [&] { return later.count("echo"); }));
        EXPECT_TRUE(later["echo"].ok);
        EXPECT_EQ(later["echo"].json, "null");
        EXPECT_EQ(later.count("deaf"), 0u) << "the paste is still waiting";
    }
    EXPECT_TRUE(wait_output(pm(), "echo", "hi\r\n"));
    // The bee goes away: the paste that waited for it fails with its text.
    pm().kill_bee("deaf");
    {
        std::unique_lock l(m);
        ASSERT_TRUE(cv.wait_for(l, 5s, [&] { return later.count("deaf"); }));
        EXPECT_FALSE(later["deaf"].ok);
        EXPECT_EQ(later["deaf"].json, R"("Process not found: deaf")");
    }
    // A host without later answers gets the answer from the call itself.
    EXPECT_EQ(ok("write_pty", keys.dump()), Json(nullptr));
    // After kill_bee the id is no longer found, while a bee that ended by itself can still be
    // asked for its status, as the first test shows.
    EXPECT_EQ(error("write_pty", R"({"beeId":"deaf","data":[1]})"), "Process not found: deaf");
}

TEST_F(BeeCommands, RestartAndKill) {
    // Here the config is an array with the fields by position, the command first; seven of the
    // eight fields are enough.
    Json first = ok("spawn_bee", R"({"beeId":"r","name":"R","config":["sleep 100",null,false,false,[],{},null],)"
                                 R"("interactive":false,"channel":"__CHANNEL__:1"})");
    Json second = ok("restart_bee", R"({"beeId":"r","name":"R","config":{"command":"sleep 100"},)"
                                    R"("interactive":true,"channel":"__CHANNEL__:1"})");
    EXPECT_NE(first["pid"], second["pid"]);
    // The old process may outlive the answer of restart_bee for a moment, so its end is polled
    // for.
    EXPECT_TRUE(wait_until([&] { return !process_alive(first["pid"].get<int>()); }, 3s));
    // restart_bee of an unknown id spawns as spawn_bee does.
    ok("restart_bee", R"({"beeId":"fresh","name":"F","config":{"command":"true"},"interactive":false,"channel":"__CHANNEL__:1"})");
    EXPECT_TRUE(app->wait_for_event("bee:status:fresh"));

    EXPECT_EQ(ok("kill_bee", R"({"beeId":"r"})"), Json(nullptr));
    // Killing an unknown id succeeds as well and still sends a status event, which is counted at
    // the end.
    EXPECT_EQ(ok("kill_bee", R"({"beeId":"nobody"})"), Json(nullptr));
    // A fixed pause rather than a wait for an event, because the check is for an event that must
    // not come: a second one for the same bee needs time to show up.
    std::this_thread::sleep_for(700ms);
    auto ev = app->events_named("bee:status:r");
    // Two processes ran under this id, but only one event is expected: the kill reports the end,
    // the restart does not.
    ASSERT_EQ(ev.size(), 1u);
    EXPECT_EQ(ev[0].payload, R"({"beeId":"r","exitCode":null,"status":"stopped"})");
    EXPECT_EQ(app->events_named("bee:status:nobody").size(), 1u);
    EXPECT_TRUE(wait_until([&] { return !process_alive(second["pid"].get<int>()); }, 3s));
}

TEST_F(BeeCommands, BusyWhileTheShellHasHandedItsTerminalToACommand) {
    // A shell with job control, as a terminal bee runs it: at its prompt the
    // terminal is its own; a command in the foreground takes it until it ends.
    auto sh = pm().spawn_bee("p/terminal-1", "T", cmd("bash --norc --noprofile -i"), true, nullptr, app);
    ASSERT_TRUE(sh.ok()) << sh.error().display();
    auto busy = [&] { return ok("is_bee_busy", R"({"beeId":"p/terminal-1"})"); };
    // A failed ASSERT in here leaves only the lambda; the test itself goes on.
    auto type = [&](const std::string& text) { ASSERT_TRUE(pm().write_pty("p/terminal-1", {text.begin(), text.end()}).ok()); };
    type("echo at-prompt\n");
    ASSERT_TRUE(wait_output(pm(), "p/terminal-1", "at-prompt\r\n"));
    EXPECT_EQ(busy(), Json(false));
    type("sleep 30\n");
    // Typing returns before the shell has started the command, so the change is polled for instead
    // of checked once.
    EXPECT_TRUE(wait_until([&] { return busy() == Json(true); }, 10s));
    std::this_thread::sleep_for(200ms);  // sleep itself is up, past the shell's fork
    // Byte 3 is Ctrl-C: the terminal turns it into SIGINT for the foreground group, which ends
    // sleep, and the shell takes the terminal back.
    type("\x03");
    EXPECT_TRUE(wait_until([&] { return busy() == Json(false); }, 10s)) << output_of(pm(), "p/terminal-1");
    // A pipeline in the background leaves the terminal to the shell.
    type("sleep 30 &\n");
    type("echo after-bg\n");
    ASSERT_TRUE(wait_output(pm(), "p/terminal-1", "after-bg\r\n"));
    EXPECT_EQ(busy(), Json(false));
    // A program started directly owns its terminal: it is the bee, not a command in it.
    ASSERT_TRUE(pm().spawn_bee("p/cmd", "C", cmd("sleep 30"), true, nullptr, app).ok());
    EXPECT_EQ(ok("is_bee_busy", R"({"beeId":"p/cmd"})"), Json(false));
    // Once the shell has ended nothing holds the terminal.
    type("exit\n");
    EXPECT_TRUE(wait_until([&] { return pm().get_bee_status("p/terminal-1").value().status != BeeStatus::Running; }, 10s));
    // The ended shell is still on record, so the answer is false and not "Process not found".
    EXPECT_EQ(busy(), Json(false));
}

TEST_F(BeeCommands, FailuresAnswerTheErrorText) {
    EXPECT_EQ(error("get_bee_status", R"({"beeId":"ghost"})"), "Process not found: ghost");
    EXPECT_EQ(error("is_bee_busy", R"({"beeId":"ghost"})"), "Process not found: ghost");
    EXPECT_EQ(error("write_pty", R"({"beeId":"ghost","data":[104]})"), "Process not found: ghost");
    // Zero fits a u16 and so passes the argument check; what gets reported is the unknown bee.
    EXPECT_EQ(error("resize_pty", R"({"beeId":"ghost","cols":0,"rows":0})"), "Process not found: ghost");
    EXPECT_EQ(error("attach_channel", R"({"beeId":"ghost","channel":"__CHANNEL__:3"})"), "Process not found: ghost");
    // A command of blanks is a valid string, so it passes the argument check and is refused only
    // by the spawn, hence the "PTY error" text.
    EXPECT_EQ(error("spawn_bee", R"({"beeId":"blank","name":"B","config":{"command":"   "},"interactive":true,)"
                                 R"("channel":"__CHANNEL__:1"})"),
              "PTY error: Cannot start an empty command");
    // The refused spawn must leave no record behind.
    EXPECT_TRUE(pm().list_bees().empty());
}

TEST_F(BeeCommands, ArgumentErrorsStopTheCommand) {
    // Each payload has a single argument at fault, and the texts are compared whole, so a change
    // of wording fails here. 70000 is above the u16 limit of 65535, and 256 is just above the u8
    // limit of 255.
    struct Case {
        std::string cmd, payload, error;
    } cases[] = {
        {"kill_bee", "{}", "invalid args `beeId` for command `kill_bee`: command kill_bee missing required key beeId"},
        {"resize_pty", R"({"beeId":"a","cols":70000,"rows":1})",
         "invalid args `cols` for command `resize_pty`: invalid value: integer `70000`, expected u16"},
        {"write_pty", R"({"beeId":"a","data":[104,256]})",
         "invalid args `data` for command `write_pty`: invalid value: integer `256`, expected u8"},
        {"spawn_bee", R"({"beeId":"a","name":"n","config":{"cwd":"/"},"interactive":false,"channel":"__CHANNEL__:1"})",
         "invalid args `config` for command `spawn_bee`: missing field `command`"},
        {"spawn_bee", R"({"beeId":"a","name":"n","config":["x"],"interactive":false,"channel":"__CHANNEL__:1"})",
         "invalid args `config` for command `spawn_bee`: invalid length 1, expected struct BeeConfig with 8 elements"},
        {"spawn_bee", R"({"beeId":"a","name":"n","config":{"command":"x"},"interactive":"no","channel":"__CHANNEL__:1"})",
         "invalid args `interactive` for command `spawn_bee`: invalid type: string \"no\", expected a boolean"},
        {"spawn_bee", R"({"beeId":"a","name":"n","config":{"command":"x"},"interactive":false,"channel":"ch-1"})",
         "invalid channel value `ch-1`, expected a string in the `__CHANNEL__:ID` format"},
    };
    for (const auto& tc : cases) EXPECT_EQ(error(tc.cmd, tc.payload), tc.error) << tc.cmd;
    // Arguments are decoded before the command acts, so a refused call may leave neither a bee nor
    // an event.
    EXPECT_TRUE(pm().list_bees().empty());
    EXPECT_TRUE(app->events().empty());
}

// The shell's way of running the page's commands: each through a
// CommandRunner, answers gathered in the order they come.
struct RunnerCommands : BeeCommands {
    CommandRunner runner;
    // A shared_ptr with an empty owner: it points at the fixture's own dispatcher without owning
    // it. Nothing is deleted through it, and the fixture has to outlive every use of it.
    std::shared_ptr<const Dispatcher> table{std::shared_ptr<void>{}, &d};
    std::mutex m;
    std::condition_variable cv;
    std::vector<std::pair<std::string, Answer>> answers;  // (tag, answer) as they came

    // The first callback puts the app into the invocation, and the second stores the answer under
    // the caller's tag, so an index in `answers` tells the order of arrival.
    void send(const std::string& tag, const std::string& cmd, const Json& payload) {
        runner.dispatch(
            table, cmd, payload, [this](Invocation& inv) {
                inv.app = app.get();
                inv.app_shared = app;
            },
            [this, tag](Answer a) {
                std::lock_guard g(m);
                answers.emplace_back(tag, std::move(a));
                cv.notify_all();
            });
    }
    // Answers stay in the list, so `n` counts from the start of the test and not from the previous
    // wait. More than `n` may be there on return.
    bool wait_answers(size_t n, std::chrono::milliseconds timeout = 60s) {
        std::unique_lock l(m);
        return cv.wait_for(l, timeout, [&] { return answers.size() >= n; });
    }
    // The tests leave bees running (sleep 100, cat); they are killed here, while the manager still
    // exists.
    ~RunnerCommands() override { pm().kill_all(); }
};

// The id serves as the name too, and the channel number becomes the text form the command expects:
// 100 gives "__CHANNEL__:100".
Json start_payload(const std::string& id, const std::string& command, uint64_t channel,
                   const Json& env = Json::object()) {
    return {{"beeId", id},
            {"name", id},
            {"config", {{"command", command}, {"env", env}}},
            {"interactive", false},
            {"channel", "__CHANNEL__:" + std::to_string(channel)}};
}

// The id, the MARK variable and the channel number all derive from `i`, so output or environment
// mixed up between two starts shows as a wrong line. The sleep keeps each process alive for the
// /proc checks.
TEST_F(RunnerCommands, TwoHundredStartsSentAtOnceEachRunOnceWithTheirOwnOutputAndEnvironment) {
    constexpr int kBees = 200;
    std::vector<std::shared_ptr<FakeChannel>> channels;
    // All channels are added before the first start is sent, so no bee can print before its
    // channel is there.
    for (int i = 0; i < kBees; ++i) channels.push_back(app->add_channel(100 + i));
    for (int i = 0; i < kBees; ++i) {
        const std::string id = "many/b" + std::to_string(i);
        send(id, "spawn_bee",
             start_payload(id, R"(printf '<%s|%s>' "$QUORVALA_BEE_ID" "$MARK"; sleep 100)", 100 + i,
                           {{"MARK", "m" + std::to_string(i)}}));
    }
    ASSERT_TRUE(wait_answers(kBees));
    std::map<std::string, int> pid_of;
    {
        std::lock_guard g(m);
        // wait_answers is content with 200 or more, so the exact count is checked here.
        ASSERT_EQ(answers.size(), static_cast<size_t>(kBees));
        for (const auto& [tag, a] : answers) {
            ASSERT_TRUE(a.ok) << tag << ": " << a.json;
            Json info = Json::parse(a.json);
            EXPECT_EQ(info["id"], tag);
            EXPECT_TRUE(pid_of.emplace(tag, info["pid"].get<int>()).second) << tag << " answered twice";
        }
    }
    // One process each, the one the registry holds, in its own group.
    std::set<int> pids;
    for (const auto& info : pm().list_bees()) {
        ASSERT_TRUE(info.pid) << info.id;
        EXPECT_EQ(static_cast<int>(*info.pid), pid_of[info.id]) << info.id;
        EXPECT_EQ(info.status, BeeStatus::Running) << info.id;
        pids.insert(static_cast<int>(*info.pid));
        auto st = proc_stat(static_cast<int>(*info.pid));
        ASSERT_TRUE(st) << info.id;
        // A process group's id is the pid of its leader, so equal values mean that the bee leads a
        // group of its own.
        EXPECT_EQ(st->pgrp, st->pid) << info.id;
    }
    // The set drops repeats, so 200 entries mean 200 different processes; a bee missing from the
    // list would make it smaller too.
    EXPECT_EQ(pids.size(), static_cast<size_t>(kBees));
    // Each channel carries its own bee's line, once.
    for (int i = 0; i < kBees; ++i) {
        // For i = 7 this is "<many/b7|m7>". The payload sets only MARK; QUORVALA_BEE_ID is added
        // by the spawn.
        const std::string line = "<many/b" + std::to_string(i) + "|m" + std::to_string(i) + ">";
        ASSERT_TRUE(channels[i]->wait_for(line, 10s)) << line << " got: " << channels[i]->text();
        // The wait ends as soon as the line is found; comparing the whole text also rules out a
        // second copy or another bee's output next to it.
        EXPECT_EQ(channels[i]->text(), line) << i;
    }
}

TEST_F(RunnerCommands, AListSentBehindPendingStartsIsAnsweredFirstAndEachBeeKeepsItsOrder) {
    // Every start is held inside its spawn (the variables are read there)
    // until the list has been answered; a start held for long opens the gate
    // (the list did not come first), so the test ends either way.
    std::mutex gate_m;
    std::condition_variable gate_cv;
    bool open = false;
    int held = 0;
    // Called inside each spawn, this counts the start in `held` and then blocks until the gate
    // opens. It uses the test's locals by reference, so no spawn may still be under way when the
    // test returns.
    pm().set_bee_variables([&] {
        std::unique_lock l(gate_m);
        ++held;
        gate_cv.notify_all();
        // The first start to time out opens the gate for all: 50 starts run one after another
        // would otherwise wait 50 times 5 s.
        if (!gate_cv.wait_for(l, 5s, [&] { return open; })) open = true;
        gate_cv.notify_all();
        return std::map<std::string, std::string>{};
    });
    constexpr int kStarts = 50;
    for (int i = 0; i < kStarts; ++i) {
        const std::string id = "held/b" + std::to_string(i);
        send(id, "spawn_bee", start_payload(id, "stty -echo; cat", 1));
    }
    // Behind the starts: a write to the first bee (it must wait for its
    // start) and a list of the bees (it must not).
    send("write", "write_pty", {{"beeId", "held/b0"}, {"data", {104, 105, 10}}});
    send("list", "list_bees", Json::object());
    // One answer is all that can come while the gate is shut: the starts are blocked in their
    // spawns, and the write waits behind the start of its bee.
    ASSERT_TRUE(wait_answers(1, 10s));
    {
        std::lock_guard g(m);
        ASSERT_EQ(answers.size(), 1u);
        EXPECT_EQ(answers[0].first, "list");
        // A bee still held inside its spawn is not listed yet, hence the empty list.
        EXPECT_EQ(answers[0].second.json, "[]");
    }
    {
        std::unique_lock l(gate_m);
        // The list may be answered before any start has reached the hook, so the test waits for
        // one to get there before it opens the gate.
        EXPECT_TRUE(gate_cv.wait_for(l, 10s, [&] { return held > 0; })) << "the starts are under way";
        open = true;
    }
    gate_cv.notify_all();
    // 50 starts, the write and the list make 52 answers. With all of them in, no spawn is left
    // that could still use the gate.
    ASSERT_TRUE(wait_answers(kStarts + 2));
    std::lock_guard g(m);
    size_t start_of_b0 = 0, write = 0;
    for (size_t i = 0; i < answers.size(); ++i) {
        EXPECT_TRUE(answers[i].second.ok) << answers[i].first << ": " << answers[i].second.json;
        if (answers[i].first == "held/b0") start_of_b0 = i;
        if (answers[i].first == "write") write = i;
    }
    // Indexes follow the order of arrival, so the smaller one was answered first.
    EXPECT_LT(start_of_b0, write) << "the write waited for its bee's start";
    // The bytes 104, 105, 10 are "hi\n", which cat prints back once it runs.
    EXPECT_TRUE(wait_output(pm(), "held/b0", "hi\r\n"));
    EXPECT_EQ(pm().list_bees().size(), static_cast<size_t>(kStarts));
}

}  // namespace
