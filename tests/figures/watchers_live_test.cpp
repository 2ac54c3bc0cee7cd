// Both watcher threads against real bees of a ProcessManager, with fixture
// logs in a temporary HOME and short pauses.

#include "bees/process_manager.hpp"
#include "core/json.hpp"
#include "figures/log_fixtures.hpp"
#include "figures/resource_monitor.hpp"
#include "figures/token_watcher.hpp"
#include "support/fake_app.hpp"
#include "support/temp_home.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

using namespace quorvala;
using namespace std::chrono_literals;
using quorvala::test::append_file;
using quorvala::test::claude_usage;
using quorvala::test::write_file;
namespace stdfs = std::filesystem;

namespace {

// Checks the token watcher and the resource monitor by the events that a FakeApp records while
// spawned sleep processes stand in for working bees. Each test spawns its bees, starts one watcher
// with short pauses, and then either waits for a given number of events or sleeps through several
// pauses to show that none arrive. Event counts taken just before a step serve as the baseline for
// the next check, so the order of count, action and wait matters.
BeeConfig bee_config(const std::string& command, const std::optional<std::string>& dir = std::nullopt) {
    BeeConfig c;
    c.command = command;
    c.working_dir = dir;
    return c;
}

// No recorded event and a payload that does not parse both give a null Json, so the caller's size
// checks decide the outcome.
Json last_payload(const test::FakeApp& app, const std::string& name) {
    const auto events = app.events_named(name);
    if (events.empty()) return Json();
    return json::parse(events.back().payload).value_or(Json());
}

// The pointer leads into `list`, which must outlive it; nullptr means that no entry has the id.
const Json* entry_for(const Json& list, const std::string& bee) {
    for (const auto& e : list)
        if (e.value("beeId", "") == bee) return &e;
    return nullptr;
}

}  // namespace

TEST(TokenWatcherLive, AgentBeeGetsTotalsAndTrackingSwitchHoldsPasses) {
    test::TempHome home;
    const stdfs::path project = home / "project";
    stdfs::create_directories(project);
    const stdfs::path log =
        home.path() / ".claude/projects" / session_logs::claude_folder_name(project.string()) / "session.jsonl";
    // Written before the watcher starts, so the first event can already be compared with these
    // exact numbers.
    write_file(log, claude_usage(120, 30, 1000, 50, "0.25") + "\n");

    auto app = std::make_shared<test::FakeApp>();
    auto pm = std::make_shared<ProcessManager>();
    // Both bees share one project folder and differ in the command: only the one with "claude" in
    // it may appear in the payload.
    ASSERT_TRUE(pm->spawn_bee_headless("agent", "Claude", bee_config("sleep 30 # claude", project.string()), app).ok());
    ASSERT_TRUE(pm->spawn_bee_headless("server", "Server", bee_config("sleep 30", project.string()), app).ok());
    auto tracking = std::make_shared<std::atomic<bool>>(true);
    token_watcher::start_token_watcher(app, pm, tracking, {50ms, 100ms});

    ASSERT_TRUE(app->wait_for_event("tokens:update"));
    const auto first = app->events_named("tokens:update").front().payload;
    EXPECT_EQ(first,
              R"({"tokens":[{"beeId":"agent","inputTokens":120,"outputTokens":30,"cacheReadTokens":1000,)"
              R"("cacheCreationTokens":50,"totalCostUsd":0.25}]})");

    // Tracking off: nothing is read or sent, whatever the agent writes.
    tracking->store(false);
    std::this_thread::sleep_for(200ms);  // let a pass under way finish
    // Counted after the sleep, so an event from a pass that began before the switch belongs to the
    // baseline.
    const size_t before = app->events_named("tokens:update").size();
    append_file(log, claude_usage(1, 2) + "\n");
    std::this_thread::sleep_for(400ms);
    EXPECT_EQ(app->events_named("tokens:update").size(), before);

    // On again: what was appended meanwhile comes in one entry.
    tracking->store(true);
    ASSERT_TRUE(app->wait_for_event("tokens:update", before + 1));
    const Json p = last_payload(*app, "tokens:update");
    ASSERT_EQ(p["tokens"].size(), 1u);
    // Totals run on across the pause: 120 + 1 = 121 input tokens here, and 30 + 2 = 32 output
    // tokens below.
    EXPECT_EQ(p["tokens"][0]["inputTokens"], 121);
    EXPECT_EQ(p["tokens"][0]["outputTokens"], 32);

    pm->kill_all();
}

TEST(ResourceMonitorLive, RunningBeesGetMetricsAndStoppedOnesDropOut) {
    auto app = std::make_shared<test::FakeApp>();
    auto pm = std::make_shared<ProcessManager>();
    ASSERT_TRUE(pm->spawn_bee_headless("one", "One", bee_config("sleep 30"), app).ok());
    ASSERT_TRUE(pm->spawn_bee_headless("two", "Two", bee_config("sleep 30"), app).ok());
    // Taken while both bees run, because the payload's pids are compared with it later.
    const auto pids = pm->get_running_pids();
    resource_monitor::start_monitor(app, pm, {50ms, 100ms});

    ASSERT_TRUE(app->wait_for_event("metrics:update", 2));
    Json p = last_payload(*app, "metrics:update");
    ASSERT_EQ(p["processes"].size(), 2u);
    for (const char* id : {"one", "two"}) {
        const Json* e = entry_for(p["processes"], id);
        ASSERT_NE(e, nullptr) << id;
        EXPECT_EQ((*e)["pid"], pids.at(id));
        EXPECT_TRUE((*e)["cpuPercent"].is_number());
        EXPECT_GT((*e)["memoryBytes"].get<uint64_t>(), 0u);
    }

    pm->kill_bee("two");
    const size_t seen = app->events_named("metrics:update").size();
    // Two more events are awaited because the first may come from a pass that was under way when
    // the bee was killed.
    ASSERT_TRUE(app->wait_for_event("metrics:update", seen + 2));
    p = last_payload(*app, "metrics:update");
    ASSERT_EQ(p["processes"].size(), 1u);
    EXPECT_EQ(p["processes"][0]["beeId"], "one");

    // No bee running: no event at all.
    pm->kill_all();
    std::this_thread::sleep_for(200ms);
    // The sleep before this count lets a last pass finish, so a late event is not mistaken for a
    // new one.
    const size_t after = app->events_named("metrics:update").size();
    std::this_thread::sleep_for(400ms);
    EXPECT_EQ(app->events_named("metrics:update").size(), after);
}
