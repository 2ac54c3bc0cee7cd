#include "core/supervisor.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <thread>
#include <vector>

namespace quorvala::supervisor {

namespace {

// The application's end of the socket pair, and the guard's pid.
std::atomic<int> app_end{-1};
std::atomic<pid_t> guard_pid{-1};

// One message: 'T' (track) or 'U' (untrack), and the leader.
struct Message {
    int32_t op;
    int32_t leader;
};

void tell(char op, pid_t leader) {
    const int fd = app_end.load();
    if (fd < 0 || leader <= 1) return;
    const Message m{op, static_cast<int32_t>(leader)};
    // A sequenced packet goes whole or not at all; a gone guard is no error
    // (MSG_NOSIGNAL: no SIGPIPE either).
    while (::send(fd, &m, sizeof m, MSG_NOSIGNAL) < 0 && errno == EINTR) {
    }
}

// Live processes whose process group or session is one of `leaders`.
std::vector<pid_t> members(const std::set<pid_t>& leaders) {
    std::vector<pid_t> out;
    DIR* proc = ::opendir("/proc");
    if (!proc) return out;
    while (dirent* e = ::readdir(proc)) {
        char* end = nullptr;
        const long pid = std::strtol(e->d_name, &end, 10);
        if (pid <= 1 || *end != '\0') continue;
        char path[64];
        std::snprintf(path, sizeof path, "/proc/%ld/stat", pid);
        const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
        if (fd < 0) continue;
        char buf[512];
        const ssize_t n = ::read(fd, buf, sizeof buf - 1);
        ::close(fd);
        if (n <= 0) continue;
        buf[n] = '\0';
        // After the name's closing parenthesis: state, ppid, pgrp, session.
        const char* rest = std::strrchr(buf, ')');
        if (!rest) continue;
        char state = 0;
        long ppid = 0, pgrp = 0, session = 0;
        if (std::sscanf(rest + 1, " %c %ld %ld %ld", &state, &ppid, &pgrp, &session) != 4) continue;
        if (state == 'Z' || state == 'X') continue;
        if (leaders.count(static_cast<pid_t>(pgrp)) || leaders.count(static_cast<pid_t>(session))) {
            out.push_back(static_cast<pid_t>(pid));
        }
    }
    ::closedir(proc);
    return out;
}

// Every group, and every process of the groups and sessions, gets `sig`.
// False when none of them lives.
bool signal_all(const std::set<pid_t>& leaders, int sig) {
    const std::vector<pid_t> live = members(leaders);
    for (pid_t leader : leaders) ::kill(-leader, sig);
    for (pid_t p : live) ::kill(p, sig);
    return !live.empty();
}

void end_trees(const std::set<pid_t>& leaders, std::chrono::milliseconds grace) {
    if (leaders.empty() || !signal_all(leaders, SIGTERM)) return;
    const auto deadline = std::chrono::steady_clock::now() + grace;
    while (std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (members(leaders).empty()) return;
    }
    signal_all(leaders, SIGKILL);
}

// The forked guard: nothing of the application is kept but its own end.
[[noreturn]] void run_guard(int fd) {
    ::setsid();  // out of the application's group: a signal to it (Ctrl-C in a terminal) is not for the guard
    ::prctl(PR_SET_NAME, kName, 0, 0, 0);
    for (int sig : {SIGINT, SIGQUIT, SIGHUP, SIGTERM, SIGPIPE, SIGTSTP, SIGTTIN, SIGTTOU}) ::signal(sig, SIG_IGN);
    // Its end becomes 3; 0 to 2 the null device; every other descriptor closed.
    if (fd != 3) {
        if (::dup2(fd, 3) < 0) ::_exit(1);
        ::close(fd);
    }
    ::fcntl(3, F_SETFD, FD_CLOEXEC);
    const int null_fd = ::open("/dev/null", O_RDWR);
    for (int i = 0; i < 3; ++i) {
        if (null_fd >= 0 && null_fd != i) ::dup2(null_fd, i);
    }
    if (::syscall(SYS_close_range, 4u, ~0u, 0u) != 0) {
        for (int i = 4; i < 65536; ++i) ::close(i);
    }
    if (::chdir("/") != 0) {
        // a guard in any folder still works
    }
    guard(3, kGrace);
    ::_exit(0);
}

}  // namespace

void guard(int fd, std::chrono::milliseconds grace) {
    std::set<pid_t> leaders;
    for (;;) {
        Message m{};
        const ssize_t n = ::recv(fd, &m, sizeof m, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;  // end-of-file: the application is gone
        if (n != sizeof m || m.leader <= 1) continue;
        if (m.op == 'T') leaders.insert(m.leader);
        else if (m.op == 'U') leaders.erase(m.leader);
    }
    end_trees(leaders, grace);
}

bool start() {
    if (app_end.load() >= 0) return true;
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds) != 0) return false;
    const pid_t child = ::fork();
    if (child < 0) {
        ::close(fds[0]);
        ::close(fds[1]);
        return false;
    }
    if (child == 0) {
        ::close(fds[0]);
        run_guard(fds[1]);
    }
    ::close(fds[1]);
    guard_pid = child;
    app_end = fds[0];
    return true;
}

pid_t pid() { return guard_pid.load(); }

void track(pid_t leader) { tell('T', leader); }
void untrack(pid_t leader) { tell('U', leader); }

}  // namespace quorvala::supervisor
