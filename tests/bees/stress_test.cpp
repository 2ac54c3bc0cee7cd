// Many spawn/kill cycles must leave no descriptors, threads, children or
// zombies behind.
#include "bee_fixture.hpp"

#include <gtest/gtest.h>

using namespace quorvala;
using namespace quorvala::test;
using namespace std::chrono_literals;

namespace {

TEST(BeeCycles, ThousandSpawnKillCyclesLeakNothing) {
    auto app = std::make_shared<FakeApp>();
    ProcessManager pm;
    // Warm the login environment and the first-use allocations.
    ASSERT_TRUE(pm.spawn_bee("warm", "w", cmd("true"), false, nullptr, app).ok());
    ASSERT_TRUE(wait_until([&] { return live_children() == 0 && zombie_children() == 0; }));
    pm.kill_bee("warm");
    std::this_thread::sleep_for(700ms);
    const int fds = open_fds();
    const int threads = thread_count();

    for (int i = 0; i < 1000; ++i) {
        const std::string id = "cycle" + std::to_string(i % 7);
        // A mix: long-running, exiting at once, with and without a channel,
        // killed, replaced by a spawn of the same id, and killed through the
        // event path.
        BeeConfig c = cmd(i % 3 == 0 ? "true" : "exec sleep 100");
        std::shared_ptr<OutputChannel> ch = i % 2 ? std::make_shared<FakeChannel>() : nullptr;
        auto r = pm.spawn_bee(id, "c", c, false, ch, app);
        ASSERT_TRUE(r.ok()) << i << ": " << r.error().display();
        if (i % 5 == 0) continue;  // replaced by a later spawn of this id
        if (i % 5 == 1) pm.kill_bee_with_event(id, *app);
        else pm.kill_bee(id);
    }
    pm.kill_all();
    // Everything settles within the kill grace period and the watchers' wait.
    EXPECT_TRUE(wait_until([&] { return live_children() == 0; }, 20s)) << live_children();
    EXPECT_TRUE(wait_until([&] { return zombie_children() == 0; }, 10s)) << zombie_children();
    EXPECT_TRUE(wait_until([&] { return open_fds() <= fds; }, 10s)) << open_fds() << " vs " << fds;
    // Child watchers of crashed bees live 2 s longer for the auto-restart event.
    EXPECT_TRUE(wait_until([&] { return thread_count() <= threads; }, 10s)) << thread_count() << " vs " << threads;
}

}  // namespace
