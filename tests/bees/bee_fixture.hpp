// Helpers for the bee runtime's tests: config builders, waiting, and /proc
// inspection of processes, descriptors and threads.
#pragma once

#include "bees/process_manager.hpp"
#include "projects/config.hpp"
#include "support/fake_app.hpp"
#include "support/wait.hpp"

#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>

namespace quorvala::test {

inline BeeConfig cmd(const std::string& command) {
    BeeConfig c;
    c.command = command;
    return c;
}

inline std::string as_text(const std::vector<uint8_t>& v) { return std::string(v.begin(), v.end()); }

// A failed read gives "", the same as a bee that has printed nothing; a test that must tell the
// two apart has to ask the manager itself.
inline std::string output_of(const ProcessManager& pm, const std::string& id) {
    auto r = pm.read_output(id, std::nullopt);
    return r ? as_text(r.value()) : std::string();
}

// Reads the output afresh on each poll, so a needle that arrives in pieces is still found; text
// printed before the call counts too.
inline bool wait_output(const ProcessManager& pm, const std::string& id, const std::string& needle,
                        std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    return wait_until([&] { return output_of(pm, id).find(needle) != std::string::npos; }, timeout);
}

struct ProcStat {
    int pid = 0;
    char state = '?';
    int ppid = 0;
    int pgrp = 0;
};

inline std::optional<ProcStat> proc_stat(int pid) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(f, line)) return std::nullopt;
    // The command name stands in parentheses and may itself hold spaces or ")", so parsing starts
    // after the last one: "12 (a) b) S 1 12" leaves "S 1 12", which is state, parent and group.
    auto close = line.rfind(')');
    if (close == std::string::npos) return std::nullopt;
    std::istringstream rest(line.substr(close + 2));
    ProcStat s;
    s.pid = pid;
    rest >> s.state >> s.ppid >> s.pgrp;
    return s;
}

// Visits processes one by one, not as a snapshot: one that ends between readdir and the read of
// its stat gives nullopt and is skipped.
template <typename F>
void for_each_process(F f) {
    DIR* d = ::opendir("/proc");
    if (!d) return;
    while (dirent* e = ::readdir(d)) {
        // atoi gives 0 for entries such as "self" or "meminfo", which leaves the numeric pid
        // folders.
        int pid = std::atoi(e->d_name);
        if (pid <= 0) continue;
        if (auto s = proc_stat(pid)) f(*s);
    }
    ::closedir(d);
}

// True while some process of the group is alive (zombies count as dead).
inline bool group_alive(int pgid) {
    bool alive = false;
    for_each_process([&](const ProcStat& s) {
        if (s.pgrp == pgid && s.state != 'Z' && s.state != 'X') alive = true;
    });
    return alive;
}

// A pid without a readable stat, as after it has been reaped, counts as dead.
inline bool process_alive(int pid) {
    auto s = proc_stat(pid);
    return s && s->state != 'Z' && s->state != 'X';
}

inline int zombie_children() {
    int n = 0;
    const int me = ::getpid();
    for_each_process([&](const ProcStat& s) {
        if (s.ppid == me && s.state == 'Z') ++n;
    });
    return n;
}

inline int live_children() {
    int n = 0;
    const int me = ::getpid();
    for_each_process([&](const ProcStat& s) {
        if (s.ppid == me && s.state != 'Z') ++n;
    });
    return n;
}

// Skipping names that start with "." leaves out "." and ".."; a folder that cannot be opened
// counts as 0.
inline int count_entries(const char* dir) {
    int n = 0;
    if (DIR* d = ::opendir(dir)) {
        while (dirent* e = ::readdir(d)) n += e->d_name[0] != '.';
        ::closedir(d);
    }
    return n;
}

inline int open_fds() { return count_entries("/proc/self/fd") - 1; }  // minus the one opendir holds
inline int thread_count() { return count_entries("/proc/self/task"); }

// The pty's line discipline turns "\n" into "\r\n".
inline std::string crlf(const std::string& s) {
    // "a\nb" becomes "a\r\nb"; text that already holds "\r\n" would get a second "\r".
    std::string out;
    for (char c : s) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

}  // namespace quorvala::test
