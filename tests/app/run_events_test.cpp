#include "app/run_events.hpp"
#include "support/fake_app.hpp"
#include "support/wait.hpp"

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <thread>

using namespace quorvala;
using namespace std::chrono_literals;

namespace {

bool alive(uint32_t pid) { return ::kill(static_cast<pid_t>(pid), 0) == 0; }

struct RunEvents : ::testing::Test {
    std::shared_ptr<test::FakeApp> app = std::make_shared<test::FakeApp>();
    SharedObjects shared;

    uint32_t spawn(const std::string& id, const std::string& command) {
        BeeConfig cfg;
        cfg.command = command;
        auto r = shared.processes->spawn_bee_headless(id, id, cfg, app);
        EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().display());
        return r.ok() && r.value().pid ? *r.value().pid : 0;
    }
    ~RunEvents() override { shared.processes->kill_all_and_wait(); }
};

TEST_F(RunEvents, CloseWithNoBeeRunningClosesAtOnce) {
    EXPECT_FALSE(on_run_event(RunEvent::CloseRequested, app, shared));
    std::this_thread::sleep_for(50ms);
    EXPECT_TRUE(app->dialogs().empty());
}

TEST_F(RunEvents, CancelKeepsEverythingRunning) {
    uint32_t a = spawn("a", "sleep 60"), b = spawn("b", "sleep 60");
    app->set_confirm_answer(false);
    EXPECT_TRUE(on_run_event(RunEvent::CloseRequested, app, shared));
    ASSERT_TRUE(test::wait_until([&] { return app->dialogs().size() == 1; }));
    EXPECT_EQ(app->dialogs()[0],
              "Quit Quorvala?\n2 process(es) are still running. All processes will be terminated.");
    std::this_thread::sleep_for(100ms);
    EXPECT_TRUE(alive(a));
    EXPECT_TRUE(alive(b));
    EXPECT_FALSE(app->exit_code().has_value());
}

TEST_F(RunEvents, OkKillsEveryBeeAndExitsWithZero) {
    uint32_t a = spawn("a", "sleep 60"), b = spawn("b", "sleep 60");
    app->set_confirm_answer(true);
    EXPECT_TRUE(on_run_event(RunEvent::CloseRequested, app, shared));
    ASSERT_TRUE(test::wait_until([&] { return app->exit_code().has_value(); }));
    EXPECT_EQ(*app->exit_code(), 0);
    EXPECT_TRUE(shared.processes->list_bees().empty());
    EXPECT_TRUE(test::wait_until([&] { return !alive(a) && !alive(b); }));
}

TEST_F(RunEvents, ExitEndsEvenBeesThatIgnoreSigterm) {
    uint32_t stubborn = spawn("stubborn", "trap '' TERM INT; while :; do sleep 1; done");
    ASSERT_NE(stubborn, 0u);
    std::this_thread::sleep_for(200ms);  // let the trap be installed
    on_run_event(RunEvent::Exit, app, shared);
    EXPECT_TRUE(shared.processes->list_bees().empty());
    EXPECT_TRUE(test::wait_until([&] { return !alive(stubborn); }, 2s));
    EXPECT_TRUE(app->events().empty()) << "killing on exit sends no status events";
}

}  // namespace
