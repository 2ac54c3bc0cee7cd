/*
 * Runs real child processes on pseudo-terminals through a ProcessManager and checks what can be
 * observed from outside: output, status records, events and the processes left behind. A bee's
 * output goes to a bounded buffer and, if one is attached, to a channel; its end is written to its
 * record and sent as an event to the fake application. Reading and watching happen on threads of
 * their own, so the tests poll with a time limit for what must happen and sleep for a fixed time
 * before checking that something did not. Process groups, descriptors and thread names come from
 * the Linux /proc tree and the fixture's helpers. One test drives the output buffer alone, without
 * a process.
 */
#include "bee_fixture.hpp"
#include "bees/pty_bridge.hpp"
#include "bees/pty_writer.hpp"
#include "core/shell_env.hpp"
#include "support/temp_home.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <numeric>

using namespace quorvala;
using namespace quorvala::test;
using namespace std::chrono_literals;

namespace {

// Gives each test its own manager and fake application. Members are destroyed in reverse order, so
// the manager goes first, while the fixture still holds the application that receives its events.
struct Bees : ::testing::Test {
    std::shared_ptr<FakeApp> app = std::make_shared<FakeApp>();
    ProcessManager pm;

    // A refused spawn is recorded as a failed expectation but does not stop the test; the caller
    // then gets an empty ProcessInfo without a pid. Tests that dereference info.pid therefore
    // depend on the start having worked.
    ProcessInfo spawn(const std::string& id, const BeeConfig& c, std::shared_ptr<OutputChannel> ch = nullptr,
                      bool interactive = false) {
        auto r = pm.spawn_bee(id, "Name " + id, c, interactive, std::move(ch), app);
        EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().display());
        return r.ok() ? r.value() : ProcessInfo{};
    }
    // True once the record exists and is no longer Running. A bee without a record makes the
    // lookup fail on every poll, so a killed bee counts as not ended and the wait runs out.
    bool ended(const std::string& id) {
        return wait_until([&] {
            auto s = pm.get_bee_status(id);
            return s.ok() && s.value().status != BeeStatus::Running;
        });
    }
};

TEST_F(Bees, OutputStreamsInOrderToChannelAndBuffer) {
    auto ch = std::make_shared<FakeChannel>();
    BeeConfig c = cmd("printf 'hello\\n'; seq 1 3000");
    c.group = "web";
    c.working_dir = "/tmp";
    ProcessInfo info = spawn("out", c, ch);
    EXPECT_EQ(info.id, "out");
    EXPECT_EQ(info.name, "Name out");
    EXPECT_EQ(info.command, c.command);
    EXPECT_EQ(info.working_dir, "/tmp");
    EXPECT_EQ(info.group, "web");
    EXPECT_EQ(info.status, BeeStatus::Running);
    EXPECT_FALSE(info.exit_code);
    ASSERT_TRUE(info.pid);

    ASSERT_TRUE(app->wait_for_event("bee:status:out"));
    std::string expected = "hello\n";
    for (int i = 1; i <= 3000; ++i) expected += std::to_string(i) + "\n";
    // The terminal turns each "\n" the program prints into "\r\n", hence crlf(). The status event
    // alone is not taken as proof that the channel has everything, so the comparison is polled.
    ASSERT_TRUE(wait_until([&] { return ch->text() == crlf(expected); })) << ch->text().size();
    EXPECT_EQ(output_of(pm, "out"), crlf(expected));
    // Output may be cut into chunks at any point, but an empty chunk is not sent and none exceeds
    // 4096 bytes.
    for (const auto& chunk : ch->chunks()) {
        EXPECT_GE(chunk.size(), 1u);
        EXPECT_LE(chunk.size(), 4096u);
    }
}

TEST_F(Bees, EnvironmentLayersAndTerminal) {
    ::setenv("QV_APP_ONLY_VAR", "from-app", 1);
    BeeConfig c = cmd("printf '%s|%s|%s|%s|%s|' \"$FOO\" \"$TERM\" \"$COLORTERM\" \"$QUORVALA_BEE_ID\" \"$QV_APP_ONLY_VAR\"; "
                      "stty size");
    // FOO is new and must get through. TERM and QUORVALA_BEE_ID are also set by the manager, whose
    // values must win over the ones configured here.
    c.env = {{"FOO", "bar"}, {"TERM", "dumb"}, {"QUORVALA_BEE_ID", "wrong"}};
    spawn("env/1", c);
    ASSERT_TRUE(ended("env/1"));
    // From left to right: the configured value, two terminal settings and the bee id from the
    // manager, a variable inherited from the application, and the initial terminal size of 24 rows
    // by 80 columns.
    EXPECT_EQ(output_of(pm, "env/1"), "bar|xterm-256color|truecolor|env/1|from-app|24 80\r\n");
    ::unsetenv("QV_APP_ONLY_VAR");
}

TEST_F(Bees, WorkingFolderOrHome) {
    TempDir dir;
    const std::string home = std::getenv("HOME") ? std::getenv("HOME") : "";
    // An existing folder is used as given. A missing folder and no folder at all both fall back to
    // the home folder instead of failing the start.
    struct Case {
        std::optional<std::string> wd;
        std::string expected;
    } cases[] = {
        {dir.path().string(), std::filesystem::canonical(dir.path()).string()},
        {(dir / "missing").string(), std::filesystem::canonical(home).string()},
        {std::nullopt, std::filesystem::canonical(home).string()},
    };
    int i = 0;
    for (const auto& tc : cases) {
        // pwd -P prints the path with symbolic links resolved, which is why the expected paths go
        // through canonical().
        BeeConfig c = cmd("pwd -P");
        c.working_dir = tc.wd;
        const std::string id = "wd" + std::to_string(i++);
        spawn(id, c);
        ASSERT_TRUE(ended(id));
        EXPECT_EQ(output_of(pm, id), tc.expected + "\r\n") << tc.wd.value_or("(none)");
    }
}

TEST_F(Bees, AnEndedBeesBufferHoldsItsLastOutput) {
    // The end is reported only once the output still in the terminal has
    // been read: a bee that prints and exits at once is seen whole.
    for (int i = 0; i < 20; ++i) {
        const std::string id = "quick" + std::to_string(i);
        spawn(id, cmd("seq 1 5000; printf 'tail-" + std::to_string(i) + "'"));
        ASSERT_TRUE(ended(id));
        // The numbers 1 to 5000 have 9 + 180 + 2700 + 16004 = 18893 digits, and 5000 two-byte line
        // ends bring that to 28893. "tail-" adds 5 and the run number its own digits, so run 0
        // must give 28899 bytes.
        const std::string out = output_of(pm, id);
        EXPECT_EQ(out.size(), 28893u + 5 + std::to_string(i).size()) << id;  // "\n" arrives as "\r\n"
        EXPECT_EQ(out.substr(out.size() - 5 - std::to_string(i).size()), "tail-" + std::to_string(i));
    }
}

TEST_F(Bees, DirectModeSplitsAtWhiteSpace) {
    // No shell is involved here: the words are printf, %s|, a, b and c, and printf repeats its
    // format for each remaining argument, giving a|b|c|. Tab, newline and the ideographic space
    // U+3000 separate words just as a blank does. The escape takes exactly four hex digits, so the
    // c after it is a letter of its own.
    spawn("direct", cmd("  printf \t %s|   a\nb\u3000c  "), nullptr, true);
    ASSERT_TRUE(ended("direct"));
    EXPECT_EQ(output_of(pm, "direct"), "a|b|c|");
    EXPECT_EQ(pty_bridge::split_words("/bin/zsh -l"), (std::vector<std::string>{"/bin/zsh", "-l"}));
    // Quotes have no meaning in direct mode; they stay in the words and do not hold a blank
    // together.
    EXPECT_EQ(pty_bridge::split_words("echo 'a b'"), (std::vector<std::string>{"echo", "'a", "b'"}));
    // Bytes that are not UTF-8, an overlong space among them, stay in their word.
    EXPECT_EQ(pty_bridge::split_words("a\xC0\xA0z \xFF"), (std::vector<std::string>{"a\xC0\xA0z", "\xFF"}));
}

TEST_F(Bees, StartFailuresAreRefusedAndLeaveNoBee) {
    TempDir dir;
    const std::string plain = (dir / "plain").string();
    std::ofstream(plain) << "not a program\n";
    // With no execute bit set for anyone, starting this file fails with "Permission denied", even
    // for root.
    std::filesystem::permissions(plain, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    // Taken before the first start, as the baseline for finding descriptors left open by failed
    // starts or replaced bees.
    const int fds = open_fds();
    struct Case {
        std::string command;
        bool interactive;
        std::string error;
    } cases[] = {
        {"", true, "PTY error: Cannot start an empty command"},
        {" \t\n ", true, "PTY error: Cannot start an empty command"},
        {"no-such-program-qv --flag", true,
         "PTY error: Unable to spawn no-such-program-qv because it doesn't exist on the filesystem and was not "
         "found in PATH"},
        {"/nonexistent/qv-prog", true, "PTY error: Unable to spawn /nonexistent/qv-prog: No such file or directory (os error 2)"},
        {plain, true, "PTY error: Unable to spawn " + plain + ": Permission denied (os error 13)"},
    };
    for (const auto& tc : cases) {
        // An older bee under the same id is gone afterwards, too.
        spawn("fail", cmd("sleep 100"));
        // The command is what makes this start fail, yet the sleeping bee that held the id must be
        // gone as well: a refused start does not bring the old record back.
        auto r = pm.spawn_bee("fail", "n", cmd(tc.command), tc.interactive, nullptr, app);
        ASSERT_FALSE(r.ok()) << tc.command;
        EXPECT_EQ(r.error().display(), tc.error);
        EXPECT_FALSE(pm.get_bee_status("fail").ok());
    }
    // Replaced bees are torn down in the background, so the counts are polled. Zombies are counted
    // too: a child that was killed but not waited for would otherwise go unnoticed.
    EXPECT_TRUE(wait_until([&] { return open_fds() <= fds && live_children() == 0 && zombie_children() == 0; }));
}

TEST_F(Bees, EndsAreRecordedAndReported) {
    // A missing command through the shell starts fine and ends with 127.
    spawn("clean", cmd("exit 0"));
    spawn("three", cmd("exit 3"));
    spawn("missing", cmd("no-such-command-qv"));
    // $$ is the shell's own pid, so the bee dies from SIGKILL without an exit status of its own.
    // Such an end is reported as crashed with exit code 1.
    ProcessInfo self = spawn("signalled", cmd("kill -9 $$"));
    // Stays alive to show that the running lists leave out the four bees that have ended, while
    // list_bees still counts all five.
    spawn("running", cmd("sleep 100"));
    BeeConfig restart_cfg = cmd("exit 3");
    ASSERT_TRUE(app->wait_for_event("bee:status:clean"));
    ASSERT_TRUE(app->wait_for_event("bee:status:three"));
    ASSERT_TRUE(app->wait_for_event("bee:status:missing"));
    ASSERT_TRUE(app->wait_for_event("bee:status:signalled"));
    EXPECT_EQ(app->events_named("bee:status:clean")[0].payload, R"({"beeId":"clean","exitCode":0,"status":"stopped"})");
    EXPECT_EQ(app->events_named("bee:status:three")[0].payload, R"({"beeId":"three","exitCode":3,"status":"crashed"})");
    EXPECT_EQ(app->events_named("bee:status:missing")[0].payload,
              R"({"beeId":"missing","exitCode":127,"status":"crashed"})");
    EXPECT_EQ(app->events_named("bee:status:signalled")[0].payload,
              R"({"beeId":"signalled","exitCode":1,"status":"crashed"})");
    // The records stay, ended and without pid, until killed or replaced.
    auto st = pm.get_bee_status("three");
    ASSERT_TRUE(st.ok());
    EXPECT_EQ(st.value().status, BeeStatus::Crashed);
    EXPECT_EQ(st.value().exit_code, 3);
    EXPECT_FALSE(st.value().pid);
    EXPECT_EQ(pm.list_bees().size(), 5u);
    auto pids = pm.get_running_pids();
    EXPECT_EQ(pids.size(), 1u);
    EXPECT_TRUE(pids.count("running"));
    ASSERT_EQ(pm.running_bees().size(), 1u);
    EXPECT_EQ(pm.running_bees()[0].id, "running");

    // Auto-restart follows each unclean end, 2 s later; never the clean one.
    ASSERT_TRUE(app->wait_for_event("bee:auto-restart:three", 1, 5s));
    ASSERT_TRUE(app->wait_for_event("bee:auto-restart:signalled", 1, 5s));
    // The payload carries the whole config, enough to start the bee again. The event comes
    // although auto_restart is false in that config, so the flag does not hold it back at this
    // level.
    EXPECT_EQ(app->events_named("bee:auto-restart:three")[0].payload,
              R"({"beeId":"three","config":{"auto_restart":false,"auto_start":false,"command":"exit 3","env":{},)"
              R"("group":null,"restart_when_changed":[],"type":"command","working_dir":null},"name":"Name three"})");
    // Checked after the other two restart events have come. The clean bee was started before them,
    // so a wrongly sent event for it would be due by now.
    EXPECT_TRUE(app->events_named("bee:auto-restart:clean").empty());
    // Status before auto-restart for the same bee.
    auto all = app->events();
    // Both positions start at 0, so if the restart event were missing from the list, the strict
    // comparison below would fail instead of passing unnoticed.
    size_t status_at = 0, restart_at = 0;
    for (size_t i = 0; i < all.size(); ++i) {
        if (all[i].name == "bee:status:three") status_at = i;
        if (all[i].name == "bee:auto-restart:three") restart_at = i;
    }
    EXPECT_LT(status_at, restart_at);
    (void)self;
}

TEST_F(Bees, KillEndsATreeThatIgnoresSigterm) {
    TempDir dir;
    const std::string got = (dir / "got").string();
    // The tree ignores SIGTERM; the Ctrl-C byte reaches its raw-mode reader.
    ProcessInfo info = spawn("stubborn", cmd("trap '' TERM INT; stty raw -echo; sleep 100 & "
                                             "head -c1 | od -An -tx1 > '" + got + "'; wait"));
    const int pid = static_cast<int>(*info.pid);
    ASSERT_TRUE(wait_until([&] {
        int n = 0;
        // The bee leads its own process group, so its pid is also the group id that finds its
        // descendants. Killing before all four processes exist would test a smaller tree.
        for_each_process([&](const ProcStat& s) { n += s.pgrp == pid && s.state != 'Z'; });
        return n >= 4;  // sh, sleep, head, od
    }));
    std::this_thread::sleep_for(100ms);  // let stty take effect
    pm.kill_bee("stubborn");
    // The record is gone as soon as the kill returns; the processes may take longer, since they
    // outlive SIGTERM and need a stronger signal.
    EXPECT_FALSE(pm.get_bee_status("stubborn").ok());
    EXPECT_TRUE(wait_until([&] { return !group_alive(pid); }, 5s));
    std::ifstream f(got);
    std::string hex;
    f >> hex;
    // Reading with >> skips the blanks od puts in front of the value. "03" shows that the kill
    // first typed Ctrl-C into the terminal.
    EXPECT_EQ(hex, "03");
    // Leaves time for a late report from the thread watching the child; a plain kill must not
    // produce a status event.
    std::this_thread::sleep_for(200ms);
    EXPECT_TRUE(app->events_named("bee:status:stubborn").empty());
}

TEST_F(Bees, KillWithEventReportsStoppedOnce) {
    spawn("k", cmd("sleep 100"));
    pm.kill_bee_with_event("k", *app);
    // An id without a bee still gets its stopped event from this variant, while the plain kill
    // below does nothing for an unknown id.
    pm.kill_bee_with_event("never-spawned", *app);
    pm.kill_bee("never-spawned-either");
    // Long enough for the sleeping program to die and be noticed. The end seen afterwards must not
    // add a second event to the one the kill has sent.
    std::this_thread::sleep_for(800ms);
    auto ev = app->events_named("bee:status:k");
    ASSERT_EQ(ev.size(), 1u);
    EXPECT_EQ(ev[0].payload, R"({"beeId":"k","exitCode":null,"status":"stopped"})");
    EXPECT_EQ(app->events_named("bee:status:never-spawned").size(), 1u);
    EXPECT_TRUE(app->events_named("bee:status:never-spawned-either").empty());
}

TEST_F(Bees, KillOfAnEndedBeeSendsNoSignal) {
    spawn("done", cmd("true"));
    ASSERT_TRUE(ended("done"));
    // An ended bee keeps its record until it is killed or replaced, so the kill still has
    // something to do here: it empties the table.
    pm.kill_bee("done");
    EXPECT_FALSE(pm.get_bee_status("done").ok());
    EXPECT_TRUE(pm.list_bees().empty());
}

TEST_F(Bees, KillAllAndWaitLeavesNothingBehind) {
    std::vector<int> groups;
    for (int i = 0; i < 3; ++i) {
        // Each bee is a group of three processes, the shell and two sleeps, and all of them ignore
        // SIGTERM through the inherited trap.
        auto info = spawn("all" + std::to_string(i), cmd("trap '' TERM; sleep 100 & sleep 100 & wait"));
        groups.push_back(static_cast<int>(*info.pid));
    }
    // Waits until each group has its three members, so that the kill meets complete trees and not
    // shells that are still starting their children.
    ASSERT_TRUE(wait_until([&] {
        for (int g : groups) {
            int n = 0;
            for_each_process([&](const ProcStat& s) { n += s.pgrp == g; });
            if (n < 3) return false;
        }
        return true;
    }));
    pm.kill_all_and_wait();
    EXPECT_TRUE(pm.list_bees().empty());
    for (int g : groups) EXPECT_TRUE(wait_until([&] { return !group_alive(g); }, 1s)) << g;
    EXPECT_TRUE(app->events().empty());
    // A start that ends after that (one of the command pool's) leaves no bee
    // and no process.
    BeeConfig late = cmd("sleep 100");
    // A marker to find the process by: a child started with this config would carry it in its
    // environment, even if the manager kept no record of it.
    late.env = {{"QV_LATE_START", "1"}};
    auto r = pm.spawn_bee("late", "late", late, false, nullptr, app);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().display(), "PTY error: Unable to spawn late: the application is ending");
    EXPECT_TRUE(pm.list_bees().empty());
    bool left = false;
    for_each_process([&](const ProcStat& s) {
        // Entries in environ are separated by zero bytes, so the file is read whole instead of by
        // line. One that cannot be read, because the process has gone or belongs to another user,
        // yields an empty string and no match.
        std::ifstream env("/proc/" + std::to_string(s.pid) + "/environ");
        std::string all((std::istreambuf_iterator<char>(env)), std::istreambuf_iterator<char>());
        if (s.state != 'Z' && all.find("QV_LATE_START=1") != std::string::npos) left = true;
    });
    EXPECT_FALSE(left);
}

TEST_F(Bees, KillAllSignalsEveryBeeAndEmitsNothing) {
    std::vector<int> pids;
    for (int i = 0; i < 3; ++i) pids.push_back(static_cast<int>(*spawn("ka" + std::to_string(i), cmd("sleep 100")).pid));
    spawn("ended", cmd("true"));
    ASSERT_TRUE(ended("ended"));
    // The bee that ended by itself may already have reported its end, so the check compares counts
    // instead of expecting no events at all.
    const size_t events_before = app->events().size();
    pm.kill_all();
    EXPECT_TRUE(pm.list_bees().empty());
    for (int p : pids) EXPECT_TRUE(wait_until([&] { return !process_alive(p); }, 3s));
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(app->events().size(), events_before);
    pm.kill_all();  // empty table: nothing happens
}

TEST_F(Bees, SpawnOfATakenIdReplacesTheOldBeeSilently) {
    ProcessInfo first = spawn("same", cmd("sleep 100"));
    ProcessInfo second = spawn("same", cmd("sleep 100"));
    // Different pids show that a new process was started under the id. The old one is killed
    // without a status event, because an event naming the shared id would look like the end of the
    // new bee.
    EXPECT_NE(first.pid, second.pid);
    EXPECT_TRUE(wait_until([&] { return !process_alive(static_cast<int>(*first.pid)); }, 3s));
    std::this_thread::sleep_for(200ms);
    EXPECT_TRUE(app->events_named("bee:status:same").empty());
    auto st = pm.get_bee_status("same");
    ASSERT_TRUE(st.ok());
    EXPECT_EQ(st.value().pid, second.pid);
    EXPECT_EQ(st.value().status, BeeStatus::Running);
}

TEST_F(Bees, ConcurrentSpawnsOfOneIdLeaveOneBeeRunning) {
    // Spawns racing for one id: whichever record is replaced, its process
    // tree is killed, so exactly one bee remains alive.
    std::vector<std::thread> ts;
    // Sized before the threads start, so each thread writes only its own element, nothing is
    // reallocated and no lock is needed. A pid of 0 marks a spawn that did not succeed.
    std::vector<uint32_t> pids(8);
    for (int i = 0; i < 8; ++i) {
        // i is captured by value because the loop goes on changing it while the thread runs.
        ts.emplace_back([&, i] {
            auto r = pm.spawn_bee("race", "r", cmd("sleep 100"), false, nullptr, app);
            if (r.ok()) pids[i] = *r.value().pid;
        });
    }
    for (auto& t : ts) t.join();
    auto st = pm.get_bee_status("race");
    ASSERT_TRUE(st.ok());
    for (uint32_t p : pids) {
        // Skips failed spawns and the pid now on record; each remaining process lost its place in
        // the table and must die.
        if (p == 0 || p == *st.value().pid) continue;
        EXPECT_TRUE(wait_until([&] { return !process_alive(static_cast<int>(p)); }, 3s)) << p;
    }
    EXPECT_TRUE(process_alive(static_cast<int>(*st.value().pid)));
}

TEST_F(Bees, WriteReachesTheProgram) {
    // With echo off, the text can appear in the output only because cat wrote it back. The sleep
    // that follows gives stty time to take effect.
    spawn("cat", cmd("stty -echo; cat"));
    std::this_thread::sleep_for(100ms);
    std::string text = "hello bee\n";
    ASSERT_TRUE(pm.write_pty("cat", std::vector<uint8_t>(text.begin(), text.end())).ok());
    EXPECT_TRUE(wait_output(pm, "cat", "hello bee\r\n"));
    auto missing = pm.write_pty("nobody", {'x'});
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().display(), "Process not found: nobody");
}

// The outcome of an asynchronous write, once it is known.
struct Outcome {
    std::promise<Result<void>> promise;
    // Built from promise, so promise must stay declared above it.
    std::future<Result<void>> future = promise.get_future();
    // The callback holds a pointer to this object, which must therefore outlive the write. It may
    // run only once, as setting a promise a second time throws.
    std::function<void(Result<void>)> done() {
        return [this](Result<void> r) { promise.set_value(std::move(r)); };
    }
    // The error text; "ok" for a success, "pending" when none came in time.
    std::string text(std::chrono::milliseconds wait = 15s) {
        if (future.wait_for(wait) != std::future_status::ready) return "pending";
        // get() takes the result out and leaves the future invalid, so text() may be called again
        // after "pending" but not after it has returned a result.
        auto r = future.get();
        return r ? "ok" : r.error().display();
    }
};

TEST_F(Bees, WriteToATerminalNobodyReadsFailsInsteadOfHanging) {
    // Raw mode: the line discipline keeps input instead of dropping it.
    spawn("deaf", cmd("stty raw -echo; echo ready; sleep 100"));
    ASSERT_TRUE(wait_output(pm, "deaf", "ready"));
    // Exactly as much as may be queued for one bee: large enough to leave the queue full, yet
    // still accepted.
    const std::vector<uint8_t> full(PtyWriter::kMaxQueuedBytes, 'x');
    Outcome paste;
    pm.write_pty_async("deaf", full, paste.done());
    // What waits is bounded: more is refused at once.
    auto more = pm.write_pty("deaf", std::vector<uint8_t>(65536, 'y'));
    ASSERT_FALSE(more.ok());
    EXPECT_EQ(more.error().display(), "PTY error: input queue full: the program is not reading its input");
    // Meanwhile the application is not held up: other bees work.
    spawn("other", cmd("echo ok"));
    EXPECT_TRUE(wait_output(pm, "other", "ok"));
    // The paste fails once the program has taken nothing for a while.
    EXPECT_EQ(paste.text(), "PTY error: write timed out: the program is not reading its input");
    // A kill while a write waits does not wait for it; the write fails.
    Outcome again;
    // Taking another full-size write shows that the failed paste has given its room back.
    // Otherwise the error would be about a full queue instead of the missing process.
    pm.write_pty_async("deaf", full, again.done());
    pm.kill_bee("deaf");
    EXPECT_FALSE(pm.get_bee_status("deaf").ok());
    EXPECT_EQ(again.text(), "Process not found: deaf");
}

TEST_F(Bees, WritesToOneBeeArriveInTheOrderMade) {
    // Keystrokes that go in at once and pastes that wait for room, mixed and
    // queued without waiting for each other: the program gets them in order,
    // and each is reported in order.
    TempDir dir;
    const std::string got = (dir / "got").string();
    std::vector<std::vector<uint8_t>> pieces;
    std::string expected;
    // Single keystrokes next to pastes far larger than a terminal takes at once. The six sizes add
    // up to 373010 bytes and are gone through ten times, 3730100 bytes in all.
    const size_t sizes[] = {1, 7, 3000, 70000, 2, 300000};
    for (int i = 0; i < 60; ++i) {
        std::vector<uint8_t> piece(sizes[i % 6]);
        // The letter moves on every 100 bytes and its start shifts with the piece, so swapped
        // pieces or blocks show up. In piece 3, byte 250 is 'A' + (3 + 2) = 'F'.
        for (size_t k = 0; k < piece.size(); ++k) piece[k] = static_cast<uint8_t>('A' + (i + k / 100) % 26);
        expected.append(piece.begin(), piece.end());
        pieces.push_back(std::move(piece));
    }
    // head stops after exactly the expected number of bytes, so "done" appears only when
    // everything has arrived. A lost byte would keep it waiting until the time limit.
    spawn("order", cmd("stty raw -echo; echo ready; head -c " + std::to_string(expected.size()) + " > '" + got +
                       "'; echo done"));
    ASSERT_TRUE(wait_output(pm, "order", "ready"));
    std::mutex m;
    std::vector<int> reported;
    for (int i = 0; i < static_cast<int>(pieces.size()); ++i) {
        // The callback refers to the mutex and the list of this test, so both must live until the
        // last report. A failure is stored as -1 - i: piece 0 then gives -1, which cannot be
        // mistaken for a success.
        pm.write_pty_async("order", pieces[i], [&, i](Result<void> r) {
            std::lock_guard g(m);
            reported.push_back(r ? i : -1 - i);
        });
    }
    ASSERT_TRUE(wait_output(pm, "order", "done", 30s));
    std::ifstream f(got, std::ios::binary);
    const std::string received((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    EXPECT_EQ(received.size(), expected.size());
    // Compared through a bool, so a mismatch does not print megabytes of text.
    EXPECT_TRUE(received == expected) << "the bytes arrive in the order written";
    // The last report may come after the program has printed "done", so the list is waited for
    // before its order is checked.
    ASSERT_TRUE(wait_until([&] {
        std::lock_guard g(m);
        return reported.size() == pieces.size();
    }));
    std::vector<int> in_order(pieces.size());
    std::iota(in_order.begin(), in_order.end(), 0);
    EXPECT_EQ(reported, in_order);
}

TEST_F(Bees, ALargeWriteIntoASlowReaderArrivesWholeAndInOrder) {
    // The program takes about 200 KB/s (20,000 bytes every 0.1 s) until it has
    // all of 1 MiB: the paste takes seconds, and none of it may be cut off.
    TempDir dir;
    const std::string got = (dir / "got").string();
    const size_t total = 1 << 20;
    // Each round asks for 20000 bytes or what is left, whichever is less; asking for more would
    // leave head waiting for input that does not come. After 52 full rounds 8576 bytes remain, so
    // at least 53 rounds and over 5 seconds of sleeping are needed.
    spawn("slow", cmd("stty raw -echo; echo ready; n=0; while [ $n -lt " + std::to_string(total) +
                      " ]; do r=$((" + std::to_string(total) + " - n)); [ $r -gt 20000 ] && r=20000; head -c $r >> '" +
                      got + "'; n=$(stat -c %s '" + got + "'); sleep 0.1; done; echo done"));
    ASSERT_TRUE(wait_output(pm, "slow", "ready"));
    std::vector<uint8_t> data;
    data.reserve(total);
    char line[16];
    for (int i = 0; data.size() < total; ++i) {
        // Seven digits and a newline make 8 bytes, so 131072 lines fill 1 MiB exactly. Numbered
        // lines make a missing or moved block visible in the comparison.
        std::snprintf(line, sizeof line, "%07d\n", i);
        data.insert(data.end(), line, line + 8);
    }
    ASSERT_EQ(data.size(), total);
    auto r = pm.write_pty("slow", data);
    ASSERT_TRUE(r.ok()) << r.error().display();
    ASSERT_TRUE(wait_output(pm, "slow", "done", 30s));
    std::ifstream f(got, std::ios::binary);
    const std::string received((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    EXPECT_EQ(received.size(), total);
    EXPECT_TRUE(received == std::string(data.begin(), data.end())) << "the bytes arrive in order";
}

TEST_F(Bees, CtrlCInterruptsTheProgram) {
    // The terminal is the program's controlling terminal: 0x03 typed into it
    // sends SIGINT to the foreground job, directly started or under the shell.
    struct Case {
        const char* id;
        const char* command;
        bool interactive;
    } cases[] = {{"direct", "sleep 100", true}, {"shell", "sleep 100", false}};
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.id);
        spawn(tc.id, cmd(tc.command), nullptr, tc.interactive);
        std::this_thread::sleep_for(200ms);  // the program is up and waiting
        ASSERT_TRUE(pm.write_pty(tc.id, {0x03}).ok());
        ASSERT_TRUE(ended(tc.id));
        auto st = pm.get_bee_status(tc.id);
        ASSERT_TRUE(st.ok());
        // An end by SIGINT is recorded like the one by SIGKILL: crashed with exit code 1,
        // whichever way the bee was started.
        EXPECT_EQ(st.value().status, BeeStatus::Crashed);
        EXPECT_EQ(st.value().exit_code, 1) << "ended by a signal";
    }
}

TEST_F(Bees, DirectModeFindsProgramsFromARelativeFolder) {
    // A relative working folder counts from the application's own folder; a
    // program in it, or in a relative PATH entry under it, is found there.
    TempDir dir;
    std::filesystem::create_directories(dir / "proj/bin");
    for (const char* p : {"proj/hello.sh", "proj/bin/tool"}) {
        // The script prints its own path and its folder, so the expected text shows both which
        // file was found and where it ran.
        std::ofstream(dir / p) << "#!/bin/sh\necho \"ran $0 in $(pwd -P)\"\n";
        std::filesystem::permissions(dir / p, std::filesystem::perms::owner_all);
    }
    const std::string proj = std::filesystem::canonical(dir / "proj").string();
    // The config says just "proj", which resolves only while the test process itself is in this
    // folder. Declared after dir, this object is destroyed first.
    ScopedCwd cwd(dir.path());
    // The first program is found in the working folder although the config names no PATH entry for
    // it; the second through the entry "bin", taken relative to that folder. In both cases $0 is
    // an absolute path.
    struct Case {
        const char* id;
        const char* command;
        std::map<std::string, std::string> env;
        std::string expected;
    } cases[] = {
        {"in-folder", "hello.sh", {}, "ran " + proj + "/hello.sh in " + proj},
        {"relative-path", "tool", {{"PATH", "bin:/usr/bin:/bin"}}, "ran " + proj + "/bin/tool in " + proj},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.id);
        BeeConfig c = cmd(tc.command);
        c.working_dir = "proj";
        for (const auto& [k, v] : tc.env) c.env[k] = v;
        auto r = pm.spawn_bee(tc.id, tc.id, c, true, nullptr, app);
        ASSERT_TRUE(r.ok()) << r.error().display();
        ASSERT_TRUE(ended(tc.id));
        EXPECT_EQ(output_of(pm, tc.id), tc.expected + "\r\n");
    }
}

TEST_F(Bees, ResizeChangesWhatTheProgramSees) {
    spawn("size", cmd("stty size; read x; stty size"));
    ASSERT_TRUE(wait_output(pm, "size", "24 80\r\n"));
    // resize_pty takes columns before rows, while stty prints rows first, so 120 and 40 come back
    // as "40 120". The read in the command holds the second stty until the newline below is
    // written.
    ASSERT_TRUE(pm.resize_pty("size", 120, 40).ok());
    ASSERT_TRUE(pm.write_pty("size", {'\n'}).ok());
    EXPECT_TRUE(wait_output(pm, "size", "40 120\r\n"));
    auto missing = pm.resize_pty("nobody", 1, 1);
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().display(), "Process not found: nobody");
    // A size of zero is accepted without an error, at a time when the program may already have
    // ended.
    EXPECT_TRUE(pm.resize_pty("size", 0, 0).ok());
}

TEST_F(Bees, ReadOutputKeepsTheLast256KiB) {
    spawn("many", cmd("seq 1 60000"));
    ASSERT_TRUE(ended("many"));
    std::string expected;
    for (int i = 1; i <= 60000; ++i) expected += std::to_string(i) + "\r\n";
    // The output is 288894 digits plus 120000 bytes of line ends, 408894 in all, so the buffer
    // must have dropped the first 146750 bytes.
    ASSERT_GT(expected.size(), 262144u);
    ASSERT_TRUE(wait_until([&] { return output_of(pm, "many").size() == 262144; }));
    EXPECT_EQ(output_of(pm, "many"), expected.substr(expected.size() - 262144));
    // The limit counts bytes from the end: 0 gives nothing, 7 gives exactly "60000\r\n", and more
    // than is stored gives the whole buffer.
    EXPECT_EQ(as_text(pm.read_output("many", 0).value()), "");
    EXPECT_EQ(as_text(pm.read_output("many", 7).value()), expected.substr(expected.size() - 7));
    EXPECT_EQ(pm.read_output("many", 10'000'000).value().size(), 262144u);
    EXPECT_EQ(pm.read_output("nobody", std::nullopt).error().display(), "Process not found: nobody");
}

TEST(OutputRing, KeepsTheNewestBytes) {
    // The cases cover output that fits, one that drops its oldest bytes ("abcdef" and "ghij" make
    // 10, so "ab" goes), an exact fit, a chunk larger than the buffer, several small chunks
    // running past the end, and no output at all.
    struct Case {
        size_t capacity;
        std::vector<std::string> chunks;
        std::string expected;
    } cases[] = {
        {8, {"abc", "def"}, "abcdef"},
        {8, {"abcdef", "ghij"}, "cdefghij"},
        {8, {"abcdefgh"}, "abcdefgh"},
        {8, {"xy", "abcdefghijk"}, "defghijk"},
        {8, {"abcde", "fgh", "ij", "k"}, "defghijk"},
        {8, {}, ""},
    };
    for (const auto& tc : cases) {
        OutputBuffer b(tc.capacity);
        for (const auto& c : tc.chunks) b.append(reinterpret_cast<const uint8_t*>(c.data()), c.size());
        EXPECT_EQ(as_text(b.all()), tc.expected);
        EXPECT_LE(b.size(), tc.capacity);
        // last(3) on shorter content returns all of it; taking the smaller number keeps the
        // subtraction from wrapping below zero for the empty case.
        EXPECT_EQ(as_text(b.last(3)), tc.expected.substr(tc.expected.size() - std::min<size_t>(3, tc.expected.size())));
    }
    // The full-size case: 4096 bytes onto 262000 drop the oldest 3952.
    OutputBuffer big;
    std::string first(262000, 'a'), chunk(4096, 'b');
    // Cycling through the alphabet makes most wrong starting offsets show, which a run of one
    // letter would hide.
    for (size_t i = 0; i < first.size(); ++i) first[i] = static_cast<char>('a' + i % 26);
    big.append(reinterpret_cast<const uint8_t*>(first.data()), first.size());
    big.append(reinterpret_cast<const uint8_t*>(chunk.data()), chunk.size());
    EXPECT_EQ(as_text(big.all()), first.substr(3952) + chunk);
}

TEST_F(Bees, AttachReplaysTheBacklogAndReplacesTheChannel) {
    spawn("att", cmd("echo before; read x; echo after; read y; echo last"));
    ASSERT_TRUE(wait_output(pm, "att", "before"));
    auto ch1 = std::make_shared<FakeChannel>(1);
    auto backlog = pm.attach_channel("att", ch1);
    ASSERT_TRUE(backlog.ok());
    EXPECT_EQ(as_text(backlog.value()), "before\r\n");
    ASSERT_TRUE(pm.write_pty("att", {'\n'}).ok());
    ASSERT_TRUE(ch1->wait_for("after"));
    auto ch2 = std::make_shared<FakeChannel>(2);
    auto backlog2 = pm.attach_channel("att", ch2);
    // The empty line in the middle is the terminal's echo of the newline typed to let the first
    // read go on.
    EXPECT_EQ(as_text(backlog2.value()), "before\r\n\r\nafter\r\n");
    ASSERT_TRUE(pm.write_pty("att", {'\n'}).ok());
    ASSERT_TRUE(ch2->wait_for("last"));
    // Attaching replaces: the first channel gets nothing more, and the second gets live only what
    // came after its backlog.
    EXPECT_EQ(ch1->text().find("last"), std::string::npos);
    EXPECT_EQ(ch2->text(), "\r\nlast\r\n");

    auto ch3 = std::make_shared<FakeChannel>(3);
    auto missing = pm.attach_channel("nobody", ch3);
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().display(), "Process not found: nobody");
    EXPECT_TRUE(ch3->chunks().empty());
}

TEST_F(Bees, AttachDuringAFloodLosesAndRepeatsNothing) {
    // Channels are swapped over and over while a bee floods numbered lines.
    // Each channel's backlog followed by what it received live must be one
    // contiguous run of the output: a chunk lost in a swap leaves a gap, a
    // chunk sent twice repeats.
    const int lines = 400000;
    std::string expected;
    // Holds the offset at which each number's line begins in the expected output, so a piece of
    // output can be placed without searching; index 0 stays unused.
    std::vector<size_t> line_at(lines + 2, 0);
    for (int i = 1; i <= lines; ++i) {
        line_at[i] = expected.size();
        expected += std::to_string(i) + "\r\n";
    }
    // A piece may begin in the middle of a line, so its place is worked out from the first line
    // known to be whole. In "8\r\n19\r\n20" that is 19, which begins at offset 63 with 3 bytes
    // before it, so the piece must match the output from offset 60.
    auto contiguous = [&](const std::string& t) {
        size_t p = t.find("\r\n");
        if (p == std::string::npos) return true;
        size_t q = t.find("\r\n", p + 2);
        if (q == std::string::npos) return expected.find(t) != std::string::npos;
        int k = std::stoi(t.substr(p + 2, q - p - 2));
        // Rejects a number out of range, and one whose line begins too early for the bytes in
        // front of it, where the unsigned subtraction below would wrap.
        if (k < 1 || k > lines || line_at[k] < p + 2) return false;
        const size_t start = line_at[k] - (p + 2);
        return start + t.size() <= expected.size() && expected.compare(start, t.size(), t) == 0;
    };
    spawn("flood", cmd("seq 1 " + std::to_string(lines)));
    std::string backlog;
    std::shared_ptr<FakeChannel> live;
    int swaps = 0, broken = 0;
    while (true) {
        // Read before attaching: once the bee is seen as ended, one more swap takes the final
        // backlog and the loop stops.
        auto st = pm.get_bee_status("flood");
        const bool running = st.ok() && st.value().status == BeeStatus::Running;
        auto ch = std::make_shared<FakeChannel>(static_cast<uint64_t>(swaps));
        auto r = pm.attach_channel("flood", ch);
        ASSERT_TRUE(r.ok());
        // Checked only after the new channel has replaced this one, when its text is complete: up
        // to there the old backlog and the live chunks must join without a seam.
        if (live && !contiguous(backlog + live->text())) ++broken;
        backlog = as_text(r.value());
        live = ch;
        ++swaps;
        if (!running) break;
    }
    EXPECT_EQ(broken, 0) << "of " << swaps << " swaps";
    std::string joined;
    // Waits until the last line, "400000\r\n" with 8 bytes, stands at the end. The size test comes
    // first so that the subtraction and the compare position stay within the string.
    ASSERT_TRUE(wait_until([&] {
        joined = backlog + live->text();
        return joined.size() >= expected.size() - line_at[lines] + 2 &&
               joined.compare(joined.size() - (expected.size() - line_at[lines]), std::string::npos,
                              expected, line_at[lines]) == 0;
    }));
    EXPECT_TRUE(contiguous(joined));
    // With only a few swaps the race between attaching and sending would hardly have been tried.
    EXPECT_GT(swaps, 20);
}

// A channel whose page has stopped draining: send blocks until released.
class StalledChannel : public OutputChannel {
public:
    // Blocks the calling thread until release(). The wait gives up the mutex meanwhile, so
    // release() and size() can still get in. Bytes count as received only after that.
    bool send(const uint8_t* data, size_t len) override {
        std::unique_lock l(m_);
        cv_.wait(l, [&] { return open_; });
        text_.append(reinterpret_cast<const char*>(data), len);
        return true;
    }
    uint64_t id() const override { return 9; }
    // The channel stays open from here on, so later sends pass without waiting.
    void release() {
        std::lock_guard g(m_);
        open_ = true;
        cv_.notify_all();
    }
    size_t size() {
        std::lock_guard g(m_);
        return text_.size();
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    bool open_ = false;
    std::string text_;
};

TEST_F(Bees, ASlowPageHoldsTheBeeBackWithoutLosingOutput) {
    auto ch = std::make_shared<StalledChannel>();
    // The channel holds up the reader, the terminal's buffer fills, and the program's own writes
    // block. That is why it must still be Running after the sleep.
    spawn("slow", cmd("head -c 5000000 /dev/zero | tr '\\0' a; echo; echo end"), ch);
    std::this_thread::sleep_for(700ms);
    // Nothing drains: the child cannot have written 5 MB.
    auto st = pm.get_bee_status("slow");
    ASSERT_TRUE(st.ok());
    EXPECT_EQ(st.value().status, BeeStatus::Running);
    ch->release();
    ASSERT_TRUE(ended("slow"));
    // The 5000000 letters, "\r\n" from the bare echo and "end\r\n": holding the program back must
    // not cost a byte.
    EXPECT_TRUE(wait_until([&] { return ch->size() == 5000000 + 2 + 5; })) << ch->size();
}

TEST_F(Bees, AGoneChannelDoesNotStopBuffering) {
    auto ch = std::make_shared<FakeChannel>();
    spawn("gone", cmd("echo one; read x; echo two"), ch);
    ASSERT_TRUE(ch->wait_for("one"));
    // From here the channel takes nothing more. The second line must still reach the buffer, so
    // reading goes on without a working channel.
    ch->close();
    ASSERT_TRUE(pm.write_pty("gone", {'\n'}).ok());
    EXPECT_TRUE(wait_output(pm, "gone", "two"));
    EXPECT_EQ(ch->text().find("two"), std::string::npos);
}

TEST_F(Bees, ABeeExitingAtOnceKeepsItsOutput) {
    spawn("quick", cmd("printf quick"));
    ASSERT_TRUE(app->wait_for_event("bee:status:quick"));
    EXPECT_TRUE(wait_output(pm, "quick", "quick"));
    auto ch = std::make_shared<FakeChannel>();
    // Attaching also works on a bee that has ended; the backlog is then all its output.
    EXPECT_EQ(as_text(pm.attach_channel("quick", ch).value()), "quick");
}

TEST_F(Bees, HeadlessBeesRunThroughTheShellWithoutChannel) {
    // With no further argument after the command string, $0 is the name of the shell. That varies
    // from system to system, so only the end of the line is checked.
    auto r = pm.spawn_bee_headless("hl", "Headless", cmd("echo $0 $QUORVALA_BEE_ID"), app);
    ASSERT_TRUE(r.ok());
    ASSERT_TRUE(ended("hl"));
    EXPECT_NE(output_of(pm, "hl").find(" hl\r\n"), std::string::npos);
}

TEST_F(Bees, ShellComesFromTheLoginEnvironment) {
    // A login environment without SHELL runs bees with /bin/sh; the child then
    // gets the account's shell as SHELL.
    ScopedEnv no_shell("SHELL", std::nullopt);
    // The login environment is cached, so it is reset here to be read again without SHELL, and
    // once more after the run so that the altered copy does not reach later tests.
    shell_env::reset_cache_for_tests();
    // Arguments in cmdline are separated by zero bytes, which tr turns into blanks. The printed
    // command itself contains "|$" and "| " but not "|/", so finding that below means SHELL was
    // set to an absolute path.
    spawn("sh", cmd("cat /proc/$$/cmdline | tr '\\0' ' '; echo \"|$SHELL\""));
    ASSERT_TRUE(ended("sh"));
    shell_env::reset_cache_for_tests();
    EXPECT_EQ(output_of(pm, "sh").substr(0, 11), "/bin/sh -c ");
    EXPECT_NE(output_of(pm, "sh").find("|/"), std::string::npos);
}

TEST_F(Bees, ThreadsAreNamedAfterTheBee) {
    spawn("web", cmd("sleep 100"));
    spawn("a-very-long-bee-id", cmd("sleep 100"));
    std::vector<std::string> names;
    ASSERT_TRUE(wait_until([&] {
        // The list is rebuilt on each poll, since the threads may not have started or named
        // themselves yet.
        names.clear();
        DIR* d = ::opendir("/proc/self/task");
        while (dirent* e = ::readdir(d)) {
            if (e->d_name[0] == '.') continue;
            std::ifstream f(std::string("/proc/self/task/") + e->d_name + "/comm");
            std::string n;
            std::getline(f, n);
            names.push_back(n);
        }
        ::closedir(d);
        // Linux keeps 15 bytes of a thread name: "pty-read-" leaves 6 for the id and
        // "child-watch-" leaves 3, hence "a-very" and "a-v". "child-watch-web" just fits.
        auto has = [&](const std::string& n) { return std::find(names.begin(), names.end(), n) != names.end(); };
        return has("pty-read-web") && has("child-watch-web") && has("pty-read-a-very") && has("child-watch-a-v");
    }));
}

TEST_F(Bees, AChildWhoseThreadsCannotStartIsEndedAndReaped) {
    // Without its reader or its watcher a child would never be reaped, and
    // its record would show it running for ever: the spawn fails instead,
    // and the child is killed and reaped.
    const int fds = open_fds();
    for (const char* thread : {"pty-read-", "child-watch-"}) {
        SCOPED_TRACE(thread);
        // The manager takes the function that starts its threads. This one refuses names with the
        // given prefix and starts the others for real, so in the second round a reader can already
        // be running when the watcher is refused.
        ProcessManager failing([thread](std::string name, std::function<void()> fn) {
            if (name.rfind(thread, 0) == 0) return false;
            return quorvala::thread::start_detached(std::move(name), std::move(fn));
        });
        auto r = failing.spawn_bee("t", "t", cmd("sleep 100"), false, nullptr, app);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().display(), std::string("PTY error: Failed to spawn ") +
                                           (thread[0] == 'p' ? "read" : "watch") +
                                           " thread: Resource temporarily unavailable (os error 11)");
        EXPECT_FALSE(failing.get_bee_status("t").ok());
        EXPECT_TRUE(failing.get_running_pids().empty());
        EXPECT_TRUE(wait_until([&] { return live_children() == 0 && zombie_children() == 0; }));
    }
    // Polled after both rounds, because a reader that did start may still be letting go of its
    // descriptors.
    EXPECT_TRUE(wait_until([&] { return open_fds() <= fds; }));
}

TEST_F(Bees, DroppingTheManagerKillsEveryBee) {
    int pid;
    {
        // The inner scope destroys the manager without any kill call. The pid is copied out first,
        // as the records go with it.
        ProcessManager local;
        auto r = local.spawn_bee("drop", "d", cmd("sleep 100"), false, nullptr, app);
        ASSERT_TRUE(r.ok());
        pid = static_cast<int>(*r.value().pid);
    }
    EXPECT_TRUE(wait_until([&] { return !process_alive(pid); }, 3s));
}

}  // namespace
