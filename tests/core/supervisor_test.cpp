// The guard ends the trees of the bees it was told of once the application is
// gone, however it went; it keeps nothing of the application's and leaves a
// tree it was told is done alone.
#include "core/process.hpp"
#include "core/supervisor.hpp"
#include "support/temp_home.hpp"
#include "support/wait.hpp"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

using namespace quorvala;
namespace stdfs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Live processes whose process group or session `leader` leads.
std::vector<pid_t> tree_of(pid_t leader) {
    std::vector<pid_t> out;
    for (const auto& e : stdfs::directory_iterator("/proc")) {
        const std::string name = e.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream in(e.path() / "stat");
        std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const auto close = stat.rfind(')');
        if (close == std::string::npos) continue;
        char state = 0;
        long ppid = 0, pgrp = 0, session = 0;
        if (std::sscanf(stat.c_str() + close + 1, " %c %ld %ld %ld", &state, &ppid, &pgrp, &session) != 4) continue;
        if (state != 'Z' && state != 'X' && (pgrp == leader || session == leader)) out.push_back(std::stoi(name));
    }
    return out;
}

bool gone(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto close = stat.rfind(')');
    return close == std::string::npos || stat[close + 2] == 'Z';
}

// Reaps whatever was handed to this process (it is the subreaper) and has ended.
void reap_orphans() {
    while (::waitpid(-1, nullptr, WNOHANG) > 0) {
    }
}

enum class End { Killed, Quit };

struct AppRun {
    pid_t app = -1;
    pid_t guard = -1;
    pid_t bee = -1;
};

// A stand-in for the application, forked: it starts the guard, then a bee in
// a session of its own that ignores TERM and HUP and has a child in a process
// group of its own (still in its session); it tells the guard of the bee
// (and, with `untrack`, that it is done with it), reports the pids and ends
// as `end` says once told to.
AppRun run_app(const stdfs::path& dir, bool track, bool untrack, End end) {
    int report[2], go[2];
    EXPECT_EQ(::pipe(report), 0);
    EXPECT_EQ(::pipe(go), 0);
    const pid_t app = ::fork();
    if (app == 0) {
        ::close(report[0]);
        ::close(go[1]);
        // A descriptor the application holds that a started child would inherit.
        const int stray = ::open("/dev/zero", O_RDONLY);
        (void)stray;
        if (!supervisor::start()) ::_exit(2);
        process::SpawnOptions o;
        const std::string ready = (dir / "ready").string();
        o.argv = {"/bin/sh", "-c",
                  "trap '' TERM HUP; perl -e 'setpgrp(0, 0); exec \"sleep\", \"300\"' & : > '" + ready +
                      "'; wait; sleep 300"};
        o.new_session = true;
        auto child = process::spawn(o);
        if (!child) ::_exit(3);
        if (track) supervisor::track(child.value().pid);
        if (untrack) supervisor::untrack(child.value().pid);
        while (!stdfs::exists(ready)) ::usleep(5000);
        const pid_t pids[2] = {supervisor::pid(), child.value().pid};
        if (::write(report[1], pids, sizeof pids) != sizeof pids) ::_exit(4);
        char c;
        if (::read(go[0], &c, 1) != 1) ::_exit(5);
        if (end == End::Killed) ::raise(SIGKILL);
        ::_exit(0);
    }
    ::close(report[1]);
    ::close(go[0]);
    AppRun r;
    r.app = app;
    pid_t pids[2] = {-1, -1};
    EXPECT_EQ(::read(report[0], pids, sizeof pids), static_cast<ssize_t>(sizeof pids));
    ::close(report[0]);
    r.guard = pids[0];
    r.bee = pids[1];
    EXPECT_GT(r.guard, 1);
    EXPECT_GT(r.bee, 1);
    // The bee's whole tree runs: the shell and its child in another group.
    EXPECT_TRUE(test::wait_until([&] { return tree_of(r.bee).size() >= 2; }, 5s));
    EXPECT_EQ(::write(go[1], "x", 1), 1);
    ::close(go[1]);
    int status = 0;
    EXPECT_EQ(::waitpid(app, &status, 0), app);
    return r;
}

void end_tree(pid_t leader) {
    for (pid_t p : tree_of(leader)) ::kill(p, SIGKILL);
    ::kill(-leader, SIGKILL);
}

class Supervisor : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0), 0); }
    void TearDown() override {
        for (pid_t bee : bees_) end_tree(bee);
        test::wait_until([&] {
            reap_orphans();
            for (pid_t bee : bees_) {
                if (!tree_of(bee).empty()) return false;
            }
            return true;
        });
        reap_orphans();
    }
    std::vector<pid_t> bees_;
    test::TempDir dir_;
};

TEST_F(Supervisor, EndsTheTreesOfTrackedBeesHoweverTheApplicationEnds) {
    for (End end : {End::Killed, End::Quit}) {
        SCOPED_TRACE(end == End::Killed ? "SIGKILL" : "exit");
        stdfs::remove(dir_ / "ready");
        const AppRun r = run_app(dir_.path(), true, false, end);
        bees_.push_back(r.bee);
        // TERM is ignored: the tree ends by the SIGKILL after the grace.
        EXPECT_TRUE(test::wait_until([&] { return tree_of(r.bee).empty(); }, 2s)) << tree_of(r.bee).size();
        EXPECT_TRUE(test::wait_until([&] {
            reap_orphans();
            return gone(r.guard);
        }, 5s)) << "the guard ends with its work";
    }
}

TEST_F(Supervisor, LeavesAnUntrackedTreeAloneAndEndsAtOnce) {
    const AppRun r = run_app(dir_.path(), true, true, End::Killed);
    bees_.push_back(r.bee);
    EXPECT_TRUE(test::wait_until([&] {
        reap_orphans();
        return gone(r.guard);
    }, 1s)) << "nothing to wait for";
    EXPECT_EQ(tree_of(r.bee).size(), 2u) << "a tree the guard was told is done is not its own";
}

TEST_F(Supervisor, KeepsOnlyItsOwnEndAndTheNullDevice) {
    int report[2], go[2];
    ASSERT_EQ(::pipe(report), 0);
    ASSERT_EQ(::pipe(go), 0);
    const pid_t app = ::fork();
    if (app == 0) {
        ::close(report[0]);
        ::close(go[1]);
        const int stray = ::open("/dev/zero", O_RDONLY);  // not close-on-exec
        (void)stray;
        if (!supervisor::start()) ::_exit(2);
        const pid_t guard = supervisor::pid();
        (void)!::write(report[1], &guard, sizeof guard);
        char c;
        (void)!::read(go[0], &c, 1);
        ::_exit(0);
    }
    ::close(report[1]);
    ::close(go[0]);
    pid_t guard = -1;
    ASSERT_EQ(::read(report[0], &guard, sizeof guard), static_cast<ssize_t>(sizeof guard));
    ASSERT_TRUE(test::wait_until([&] {
        std::ifstream in("/proc/" + std::to_string(guard) + "/comm");
        std::string comm;
        std::getline(in, comm);
        return comm == supervisor::kName;
    }, 2s));
    ASSERT_TRUE(test::wait_until([&] {
        std::vector<std::string> fds;
        for (const auto& e : stdfs::directory_iterator("/proc/" + std::to_string(guard) + "/fd")) {
            fds.push_back(e.path().filename());
        }
        return fds.size() == 4;
    }, 2s));
    for (int fd : {0, 1, 2}) {
        EXPECT_EQ(stdfs::read_symlink("/proc/" + std::to_string(guard) + "/fd/" + std::to_string(fd)), "/dev/null");
    }
    EXPECT_EQ(stdfs::read_symlink("/proc/" + std::to_string(guard) + "/fd/3").string().rfind("socket:", 0), 0u);
    ASSERT_EQ(::write(go[1], "x", 1), 1);
    ::close(go[1]);
    ::close(report[0]);
    ::waitpid(app, nullptr, 0);
    EXPECT_TRUE(test::wait_until([&] {
        reap_orphans();
        return gone(guard);
    }, 1s));
}

}  // namespace
