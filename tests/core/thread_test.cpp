// Starting the application's named, detached threads.
#include "core/thread.hpp"

#include <gtest/gtest.h>
#include <pthread.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>

using namespace quorvala;

namespace {

// Starts threads through the code under test, lets each one read its own name from the platform,
// and passes that name back through a promise and a future.
std::string own_name() {
    char name[16] = {};
    ::pthread_getname_np(::pthread_self(), name, sizeof name);
    return name;
}

TEST(Thread, StartsADetachedThreadUnderItsName) {
    struct Case {
        std::string name, seen;
    } cases[] = {
        {"config-watcher", "config-watcher"},
        {"child-watch-a-very-long-bee-id", "child-watch-a-v"},  // cut to the 15 bytes the platform keeps
    };
    for (const auto& c : cases) {
        std::promise<std::string> seen;
        auto got = seen.get_future();
        ASSERT_TRUE(thread::start_detached(c.name, [&seen] { seen.set_value(own_name()); }));
        // A detached thread cannot be joined, so the future is the only sign that the body ran.
        // The bounded wait turns a body that never runs into a failed assertion, where get() alone
        // would block for good.
        ASSERT_EQ(got.wait_for(std::chrono::seconds(5)), std::future_status::ready);
        EXPECT_EQ(got.get(), c.seen);
    }
}

TEST(Thread, SetNameNamesTheCallingThread) {
    std::promise<std::string> seen;
    auto got = seen.get_future();
    std::thread([&seen] {
        thread::set_name("mcp-worker");
        seen.set_value(own_name());
    }).join();
    EXPECT_EQ(got.get(), "mcp-worker");
}

}  // namespace
