// The notification queue: shown one after another and answered with their
// results, a bounded queue, a bounded wait, and what is left when it stops.
#include "shell/notifier.hpp"

#include "support/wait.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace quorvala::shell {
namespace {

using namespace std::chrono_literals;
using ShowResult = Result<void, std::string>;

// A notification service that records what it is asked to show, answers
// from a table by title, and can be held busy.
class FakeService {
public:
    Notifier::Show show() {
        return [this](const std::string& title, const std::string& body) -> ShowResult {
            std::unique_lock l(m_);
            ++entered_;
            cv_.notify_all();
            cv_.wait(l, [&] { return !held_; });
            shown_.push_back(title + "|" + body);
            if (title == "throws") throw std::runtime_error("the service broke");
            if (title.rfind("fail", 0) == 0) return std::string("refused: " + title);
            return {};
        };
    }
    void hold() {
        std::lock_guard g(m_);
        held_ = true;
    }
    void release() {
        std::lock_guard g(m_);
        held_ = false;
        cv_.notify_all();
    }
    // Waits until `n` shows have begun.
    bool wait_entered(int n) {
        std::unique_lock l(m_);
        return cv_.wait_for(l, 5s, [&] { return entered_ >= n; });
    }
    std::vector<std::string> shown() {
        std::lock_guard g(m_);
        return shown_;
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    bool held_ = false;
    int entered_ = 0;
    std::vector<std::string> shown_;
};

// Collects the answers posted notifications get.
struct Answers {
    std::mutex m;
    std::vector<std::string> got;  // "ok" or the reason
    Notifier::Done add() {
        return [this](ShowResult r) {
            std::lock_guard g(m);
            got.push_back(r ? "ok" : r.error());
        };
    }
    std::vector<std::string> all() {
        std::lock_guard g(m);
        return got;
    }
};

TEST(Notifier, ShowsInOrderAndAnswersEachWithItsResult) {
    FakeService service;
    Notifier n(service.show());
    EXPECT_TRUE(n.show("Done", "all green"));
    auto failed = n.show("fail 1", "x");
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "refused: fail 1");
    auto broke = n.show("throws", "x");
    ASSERT_FALSE(broke);
    EXPECT_EQ(broke.error(), "the service broke");

    Answers answers;
    for (const char* title : {"a", "fail b", "c"}) n.post(title, "body", answers.add());
    ASSERT_TRUE(test::wait_until([&] { return answers.all().size() == 3; }, 5s));
    EXPECT_EQ(answers.all(), (std::vector<std::string>{"ok", "refused: fail b", "ok"}));
    EXPECT_EQ(service.shown(),
              (std::vector<std::string>{"Done|all green", "fail 1|x", "throws|x", "a|body", "fail b|body", "c|body"}));
}

TEST(Notifier, WaitsABoundedTimeAndDropsWhatWasNotShown) {
    FakeService service;
    Notifier n(service.show(), Notifier::Limits{8, 200ms});
    service.hold();
    Answers first;
    n.post("stuck", "x", first.add());
    ASSERT_TRUE(service.wait_entered(1));

    // The service does not answer: show() gives up after its wait, and its
    // notification, still queued behind the stuck one, is never shown.
    const auto t0 = std::chrono::steady_clock::now();
    auto r = n.show("late", "x");
    const auto waited = std::chrono::steady_clock::now() - t0;
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "the notification service did not answer within 200 ms");
    EXPECT_GE(waited, 200ms);
    EXPECT_LT(waited, 3s);

    service.release();
    ASSERT_TRUE(test::wait_until([&] { return first.all().size() == 1; }, 5s));
    EXPECT_TRUE(n.show("after", "x"));
    EXPECT_EQ(service.shown(), (std::vector<std::string>{"stuck|x", "after|x"}));
}

TEST(Notifier, QueueIsBounded) {
    FakeService service;
    Answers answers;
    {
        Notifier n(service.show(), Notifier::Limits{3, 5s});
        service.hold();
        n.post("busy", "x", answers.add());
        ASSERT_TRUE(service.wait_entered(1));
        for (int i = 0; i < 3; ++i) n.post("queued " + std::to_string(i), "x", answers.add());
        // The fourth waiting one is refused at once, and so is a waiting show().
        n.post("one too many", "x", answers.add());
        EXPECT_EQ(answers.all(), (std::vector<std::string>{"too many notifications are waiting to be shown"}));
        auto r = n.show("another", "x");
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), "too many notifications are waiting to be shown");
    }
    // Stopped while the service was busy: what still waited is answered.
    EXPECT_EQ(answers.all(), (std::vector<std::string>{"too many notifications are waiting to be shown",
                                                       "notifications have stopped", "notifications have stopped",
                                                       "notifications have stopped"}));
    service.release();
    ASSERT_TRUE(test::wait_until([&] { return answers.all().size() == 5; }, 5s));
    EXPECT_EQ(answers.all().back(), "ok");  // the one being shown finishes
    EXPECT_EQ(service.shown(), (std::vector<std::string>{"busy|x"}));
}

}  // namespace
}  // namespace quorvala::shell
