#include "app/run_events.hpp"
#include "support/fake_app.hpp"
#include "support/temp_home.hpp"
#include "support/wait.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>
#include <optional>
#include <thread>

using namespace quorvala;
using namespace std::chrono_literals;

namespace {

// Running: present in /proc and not a zombie (a dead bee whose parent has
// gone may stay a zombie for a while).
bool alive(uint32_t pid) {
    if (pid <= 1) return false;
    std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(f, line) || line.rfind(')') == std::string::npos) return false;
    const char state = line[line.rfind(')') + 2];
    return state != 'Z' && state != 'X';
}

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

// A restart asks the same question; on "OK" the bees go and the restart's own
// way out runs instead of the plain exit.
TEST_F(RunEvents, ARestartAsksTheQuitQuestionAndProceedsItsOwnWay) {
    for (const bool answer : {false, true}) {
        SCOPED_TRACE(answer ? "OK" : "Cancel");
        auto restarting = std::make_shared<test::FakeApp>();
        uint32_t a = spawn(answer ? "ok" : "cancel", "sleep 60");
        restarting->set_confirm_answer(answer);
        std::promise<void> proceeded;
        EXPECT_TRUE(on_run_event(RunEvent::CloseRequested, restarting, shared, [&] { proceeded.set_value(); }));
        ASSERT_TRUE(test::wait_until([&] { return restarting->dialogs().size() == 1; }));
        EXPECT_EQ(restarting->dialogs()[0],
                  "Quit Quorvala?\n1 process(es) are still running. All processes will be terminated.");
        auto done = proceeded.get_future();
        EXPECT_EQ(done.wait_for(answer ? 5s : 200ms), answer ? std::future_status::ready : std::future_status::timeout);
        EXPECT_EQ(alive(a), !answer);
        EXPECT_FALSE(restarting->exit_code().has_value());
        if (a > 1) ::kill(-static_cast<pid_t>(a), SIGKILL);
        EXPECT_TRUE(test::wait_until([&] { return shared.processes->get_running_pids().empty(); }));
    }
}

// The shell's way out, in a process of its own: once the loop is asked to end
// the Exit event runs and the process ends at once, whatever threads still
// wait. A bee that ignores TERM and HUP must be gone all the same.
class ExitingApp : public test::FakeApp {
public:
    void exit(int code) override { exit_.set_value(code); }
    int wait_for_exit() { return exit_.get_future().get(); }

private:
    std::promise<int> exit_;
};

const char* const kStubborn = "trap '' TERM HUP INT; echo up; while :; do sleep 1; done";

// Runs in the death test's own process: spawns a calm and a stubborn bee,
// leaves their pids in `pid_file`, takes the given way out, and _Exits.
[[noreturn]] void run_app_and_exit(const std::string& way, const std::string& pid_file) {
    auto app = std::make_shared<ExitingApp>();
    SharedObjects shared;
    BeeConfig calm, stubborn;
    calm.command = "sleep 60";
    stubborn.command = kStubborn;
    auto a = shared.processes->spawn_bee_headless("calm", "calm", calm, app);
    auto b = shared.processes->spawn_bee_headless("stubborn", "stubborn", stubborn, app);
    if (!a || !b) std::_Exit(3);
    std::ofstream(pid_file) << *a.value().pid << " " << *b.value().pid << "\n";
    // The trap is in place once the bee has printed.
    while (shared.processes->read_output("stubborn", std::nullopt).value().empty()) std::this_thread::sleep_for(10ms);
    int code = 5;
    if (way == "dialog") {
        app->set_confirm_answer(true);
        if (!on_run_event(RunEvent::CloseRequested, app, shared)) std::_Exit(4);
        code = app->wait_for_exit();
    }
    on_run_event(RunEvent::Exit, app, shared);
    std::_Exit(code);
}

// Takes one way out in a process of its own (a death test re-runs the test in
// a fresh process) and checks afterwards that both bees are gone.
void expect_no_bee_survives(const std::string& way, int status) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The pid file's folder reaches the death test's process through the
    // environment.
    static std::optional<test::TempDir> dir;
    if (!std::getenv("QV_RUN_EVENTS_DIR")) {
        dir.emplace();
        ::setenv("QV_RUN_EVENTS_DIR", dir->path().c_str(), 1);
    }
    const std::string pid_file = std::string(std::getenv("QV_RUN_EVENTS_DIR")) + "/" + way + ".pids";
    EXPECT_EXIT(run_app_and_exit(way, pid_file), ::testing::ExitedWithCode(status), "");
    uint32_t calm = 0, stubborn = 0;
    std::ifstream(pid_file) >> calm >> stubborn;
    ASSERT_GT(calm, 1u);
    ASSERT_GT(stubborn, 1u);
    EXPECT_TRUE(test::wait_until([&] { return !alive(calm) && !alive(stubborn); }, 5s))
        << "calm alive: " << alive(calm) << ", stubborn alive: " << alive(stubborn);
    // Whatever outlived the app is ended here, and only that: the bees' own
    // process groups.
    for (uint32_t pid : {calm, stubborn}) {
        if (alive(pid)) ::kill(-static_cast<pid_t>(pid), SIGKILL);
    }
}

TEST(RunEventsInAnExitingProcess, OkInTheQuitDialogLeavesNoBeeAlive) { expect_no_bee_survives("dialog", 0); }

TEST(RunEventsInAnExitingProcess, TheExitEventLeavesNoBeeAlive) { expect_no_bee_survives("exit", 5); }

}  // namespace
