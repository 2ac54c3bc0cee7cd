// The one way the application starts a child process: posix_spawn, which
// starts the child without copying the application's address space (its
// cost does not grow with the application's size or thread count), with
// default signal dispositions and an empty mask, every other descriptor
// closed, optionally in a new session with a controlling terminal.
#pragma once

#include "core/error.hpp"

#include <sys/types.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvala::process {

using Env = std::map<std::string, std::string>;

enum class Stdio { Null, Pipe, Inherit };

struct SpawnOptions {
    // argv[0] without a slash is looked up in the child's PATH (from `env` when
    // given, else the application's).
    std::vector<std::string> argv;
    std::optional<std::string> cwd;
    // The child's whole environment; nullopt inherits the application's.
    std::optional<Env> env;
    Stdio stdin_mode = Stdio::Null;
    Stdio stdout_mode = Stdio::Null;
    Stdio stderr_mode = Stdio::Null;
    // Start a new session (setsid). Implied by tty_path.
    bool new_session = false;
    // When set: the path of a pseudo-terminal's slave side. The child starts a
    // new session, opens it first (which makes it its controlling terminal)
    // and uses it for 0, 1 and 2.
    std::optional<std::string> tty_path;
};

struct Child {
    pid_t pid = -1;
    int stdin_fd = -1;   // write end, when stdin_mode is Pipe
    int stdout_fd = -1;  // read end, when stdout_mode is Pipe
    int stderr_fd = -1;  // read end, when stderr_mode is Pipe
};

// Starts the child. A program that cannot be executed (not found, not
// executable, bad working folder, a terminal that cannot be opened) is
// reported as the errno, and the child is already reaped. All returned
// descriptors are close-on-exec. Safe to call from many threads at once.
Result<Child, int> spawn(const SpawnOptions& opts);

struct Output {
    int wait_status = 0;  // raw status from waitpid
    std::string out;
    std::string err;
    bool timed_out = false;
    bool exited_ok() const;    // exited with status 0
    std::optional<int> exit_code() const;  // nullopt when killed by a signal
};

// Where run() sends the child's standard error: collected into Output::err,
// or the null device (then nothing that inherits it, such as a background job
// the child leaves behind, keeps the run waiting).
enum class StderrTo { Collect, Null };

// Runs the child to its end, collecting stdout (and stderr unless sent to the
// null device). With a timeout the child's process group (when it has its
// own session) or the child is killed with SIGKILL once it passes.
Result<Output, int> run(SpawnOptions opts, std::optional<std::chrono::milliseconds> timeout = std::nullopt,
                        StderrTo stderr_to = StderrTo::Collect);

// Waits for the child to end and reaps it, going on when a signal interrupts
// the wait. Its raw wait status; nullopt when there is no such child.
std::optional<int> wait(pid_t pid);

// Reaps a child that nobody waits for, on a detached thread. Without a thread
// the child stays a zombie until the application ends.
void reap_detached(pid_t pid);

// Sends `sig` to the process group `leader` leads and to the leader itself;
// when `leader_reaped`, to the group only (a reaped leader's pid may already
// name another process). 0, 1 and negative values are never signalled: they
// would reach the caller's own group, init or every process.
void kill_group(pid_t leader, int sig, bool leader_reaped = false);
// The arguments kill_group passes to kill(2), in order: -leader for the group,
// then the leader; none for 0, 1 or a negative leader.
std::vector<pid_t> kill_group_targets(pid_t leader, bool leader_reaped);

// SIGKILL to the child's group and the child, then reaps it: for a child that
// was started but must not go on.
void kill_and_reap(pid_t pid);

// The application's own environment as a map.
Env current_env();

// Resolves a program name against a PATH value; empty when not found.
std::string find_in_path(const std::string& name, const std::string& path_value);

}  // namespace quorvala::process
