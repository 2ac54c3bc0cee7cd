// Where the command runner runs what it is given: quick commands at once,
// slow ones on its pool, each lane in order.
#include "core/command_runner.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

using namespace quorvala;
using namespace std::chrono_literals;

namespace {

// Commands that note where and in which order they ran; "slow" ones wait at
// a gate until it opens.
struct Host {
    std::shared_ptr<Dispatcher> d = std::make_shared<Dispatcher>();
    std::mutex m;
    std::condition_variable cv;
    bool open = false;
    std::set<std::string> inside;      // slow commands waiting at the gate
    std::vector<std::string> answers;  // in the order they came
    std::set<std::thread::id> threads;

    Host() {
        auto gate = [this](const Invocation&, const Args& a) -> Reply {
            std::unique_lock l(m);
            inside.insert(a.text("tag"));
            threads.insert(std::this_thread::get_id());
            cv.notify_all();
            cv.wait(l, [&] { return open; });
            return reply_null();
        };
        auto quick = [this](const Invocation&, const Args&) -> Reply {
            std::lock_guard g(m);
            threads.insert(std::this_thread::get_id());
            return reply_null();
        };
        d->add("slow", gate, Placement{true, "key"});
        d->add("quick", quick, Placement{false, "key"});
    }
    void send(CommandRunner& r, const std::string& cmd, const std::string& tag, const std::string& key) {
        r.dispatch(d, cmd, Json{{"tag", tag}, {"key", key}}, nullptr, [this, tag](Answer a) {
            std::lock_guard g(m);
            answers.push_back(tag + (a.ok ? "" : ":" + a.json));
            cv.notify_all();
        });
    }
    bool wait(const std::function<bool()>& pred) {
        std::unique_lock l(m);
        return cv.wait_for(l, 10s, pred);
    }
    void release() {
        {
            std::lock_guard g(m);
            open = true;
        }
        cv.notify_all();
    }
};

TEST(CommandRunner, SlowCommandsOfDifferentLanesRunSideBySideAndEachLaneKeepsItsOrder) {
    Host h;
    CommandRunner runner(2, "test-pool");
    h.send(runner, "slow", "a1", "a");
    h.send(runner, "slow", "b1", "b");
    h.send(runner, "quick", "a2", "a");  // behind a1
    h.send(runner, "quick", "c1", "c");  // its lane is idle: at once, here
    ASSERT_TRUE(h.wait([&] { return h.inside.size() == 2; })) << "a1 and b1 both under way";
    {
        std::lock_guard g(h.m);
        EXPECT_EQ(h.answers, std::vector<std::string>{"c1"});
        EXPECT_EQ(h.threads.count(std::this_thread::get_id()), 1u) << "the quick one ran on the caller";
    }
    h.release();
    ASSERT_TRUE(h.wait([&] { return h.answers.size() == 4; }));
    std::lock_guard g(h.m);
    const auto at = [&](const std::string& tag) { return std::find(h.answers.begin(), h.answers.end(), tag) - h.answers.begin(); };
    EXPECT_LT(at("a1"), at("a2"));
}

TEST(CommandRunner, WithoutAPoolSlowCommandsRunOnTheCaller) {
    Host h;
    h.release();
    CommandRunner runner(2, "test-pool", [](std::string, std::function<void()>) { return false; });
    h.send(runner, "slow", "s", "a");
    std::lock_guard g(h.m);
    EXPECT_EQ(h.answers, std::vector<std::string>{"s"}) << "answered before dispatch returned";
    EXPECT_EQ(h.threads, std::set<std::thread::id>{std::this_thread::get_id()});
}

}  // namespace
