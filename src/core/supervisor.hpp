// The guard that ends every bee when the application ends, however it ends:
// a quit, a crash, SIGKILL. main() forks it before any thread exists; it keeps
// one end of a socket pair whose other end only the application holds. The
// application tells it each bee's process-group leader (a bee leads its own
// session and group) while the leader may be signalled: from the spawn until
// it is reaped, or, for a killed bee, until its SIGKILL has been sent. When
// its end reads end-of-file (the kernel closed the application's end), it
// sends SIGTERM to every process of those groups and sessions, gives them the
// grace a Stop gives, sends SIGKILL to what is left and exits.
//
// A death signal (PR_SET_PDEATHSIG) would reach only a bee's first process,
// and fires when the thread that started it ends, not the application; a
// subreaper (PR_SET_CHILD_SUBREAPER) keeps orphans but ends none. Neither
// covers a bee's whole tree after the application is gone.
#pragma once

#include <sys/types.h>

#include <chrono>

namespace quorvala::supervisor {

// How long the guard waits between SIGTERM and SIGKILL: a Stop's grace.
inline constexpr std::chrono::milliseconds kGrace{500};

// The guard's process name, as /proc/<pid>/comm shows it.
inline constexpr const char* kName = "quorvala-guard";

// Forks the guard. Call once, before any thread is started. False when it
// could not be started; the application then runs without it.
bool start();

// The guard's pid while one was started by this process; -1 otherwise.
pid_t pid();

// The bee whose session and process group `leader` leads may be signalled /
// is done. Nothing without a guard; thread-safe.
void track(pid_t leader);
void untrack(pid_t leader);

// The guard's loop on its end of the socket pair: keeps the leaders it is
// told, and at end-of-file ends their trees (TERM, `grace`, KILL) and returns.
void guard(int fd, std::chrono::milliseconds grace);

}  // namespace quorvala::supervisor
