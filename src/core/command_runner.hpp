// Runs a host's commands off one intake thread (the shell's command worker):
// a quick command there and then, a slow one (see Placement) on a small pool,
// so that nothing waits behind a process start or a git run. Commands of one
// lane (the same bee, the same folder) still run one after another in the
// order they came, whichever thread runs them: a write to a bee whose start is
// under way waits for that start, a list of the bees does not.
#pragma once

#include "core/dispatcher.hpp"
#include "core/json.hpp"
#include "core/thread.hpp"

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace quorvala {

class CommandRunner {
public:
    // `threads`: the size of the pool, started at the first slow command,
    // each thread named "{name}-{n}". When none can be started, slow commands
    // run on the submitting thread.
    explicit CommandRunner(size_t threads = 4, std::string name = "ipc-pool",
                           thread::Starter start_thread = thread::start_detached);
    // The pool's threads end once their current task is done; tasks still
    // waiting are dropped.
    ~CommandRunner();
    CommandRunner(const CommandRunner&) = delete;
    CommandRunner& operator=(const CommandRunner&) = delete;

    // Runs `task` here when it is quick and its lane is idle; otherwise
    // queues it behind its lane (empty: none) or on the pool. Call it from
    // one thread: the order of its calls is the order each lane keeps.
    void submit(const std::string& lane, bool slow, std::function<void()> task);

    // One invocation of `dispatcher`, placed as its command says. `prepare`
    // fills in the host's side of the invocation (its App, a later answer)
    // on the thread that runs it, just before; `answer` gets the answer
    // exactly once, from that thread or, for a deferred one, later.
    void dispatch(std::shared_ptr<const Dispatcher> dispatcher, std::string command, std::optional<Json> payload,
                  std::function<void(Invocation&)> prepare, std::function<void(Answer)> answer);

private:
    struct State;
    std::shared_ptr<State> s_;
};

}  // namespace quorvala
