/*
 * Runs submitted tasks either on the calling thread or on a pool started on demand, with the
 * queues behind one mutex in a shared State. A slow task claims its lane in `busy` and enters
 * `ready`; later tasks of that lane collect behind it, and the pool thread that finishes one moves
 * the next into `ready`. Dispatching builds on submitting: it wraps one invocation in a task that
 * reports through the answer callback. Pool threads share ownership of State, so they can finish
 * their task after the runner is gone without being joined.
 */
#include "core/command_runner.hpp"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <unordered_map>
#include <utility>

namespace quorvala {

struct CommandRunner::State {
    struct Queued {
        std::string lane;
        std::function<void()> task;
    };
    const size_t threads;
    const std::string name;
    const thread::Starter start_thread;

    std::mutex m;
    std::condition_variable cv;
    // Tasks free to run now. A named lane has at most one task here or running; tasks without a
    // lane may stand side by side.
    std::deque<Queued> ready;
    // Lanes with a task on the pool: the tasks waiting behind it, in order.
    std::unordered_map<std::string, std::deque<std::function<void()>>> busy;
    size_t started = 0;
    // Set at the first attempt, whatever its outcome, so a failed start is not repeated for each
    // slow command.
    bool pool_tried = false;
    bool stop = false;

    State(size_t n, std::string nm, thread::Starter st) : threads(n), name(std::move(nm)), start_thread(std::move(st)) {}

    static void run_guarded(const std::function<void()>& task) {
        try {
            task();
        } catch (...) {
            // A task answers its own failures; nothing may end a pool thread.
        }
    }

    static void pool_loop(const std::shared_ptr<State>& s) {
        std::unique_lock l(s->m);
        for (;;) {
            s->cv.wait(l, [&] { return s->stop || !s->ready.empty(); });
            // Tested before the queue, so a stopping pool takes no further task.
            if (s->stop) return;
            Queued q = std::move(s->ready.front());
            s->ready.pop_front();
            l.unlock();
            run_guarded(q.task);
            // A destructor run under the lock would hold up the other threads, and would deadlock
            // if it called submit().
            q.task = nullptr;  // what it holds goes before the lock is taken
            l.lock();
            if (q.lane.empty()) continue;
            auto it = s->busy.find(q.lane);
            // The destructor clears `busy`, so the lane may have gone while the task ran.
            if (it == s->busy.end()) continue;
            if (it->second.empty()) {
                s->busy.erase(it);
                continue;
            }
            // The lane's next task goes on where this one ended.
            s->ready.push_back(Queued{q.lane, std::move(it->second.front())});
            // The lane's entry stays in `busy` even when this empties its queue: an empty queue
            // means one task is under way and none waits.
            it->second.pop_front();
            s->cv.notify_one();
        }
    }

    // Under the lock: starts the pool the first time; whether there is one.
    bool have_pool(const std::shared_ptr<State>& self) {
        if (!pool_tried) {
            pool_tried = true;
            // Weak, so that a thread which gets going only after State has been freed ends at once
            // instead of keeping it alive.
            std::weak_ptr<State> weak = self;
            for (size_t i = 0; i < threads; ++i) {
                const bool ok = start_thread(name + "-" + std::to_string(i + 1), [weak] {
                    if (auto s = weak.lock()) pool_loop(s);
                });
                if (ok) ++started;
            }
        }
        // One started thread is enough for a pool; it just works through the tasks more slowly.
        return started > 0;
    }
};

CommandRunner::CommandRunner(size_t threads, std::string name, thread::Starter start_thread)
    : s_(std::make_shared<State>(threads, std::move(name), std::move(start_thread))) {}

CommandRunner::~CommandRunner() {
    {
        std::lock_guard g(s_->m);
        s_->stop = true;
        s_->ready.clear();
        s_->busy.clear();
    }
    s_->cv.notify_all();
}

void CommandRunner::submit(const std::string& lane, bool slow, std::function<void()> task) {
    std::unique_lock l(s_->m);
    if (!lane.empty()) {
        // This comes before the test for `slow`: even a quick task must wait behind a busy lane,
        // or it would overtake earlier work.
        auto it = s_->busy.find(lane);
        if (it != s_->busy.end()) {
            it->second.push_back(std::move(task));
            return;
        }
    }
    // A task run here does not claim its lane. Submissions come from one thread, so no other can
    // arrive until it returns.
    if (!slow || !s_->have_pool(s_)) {
        l.unlock();
        State::run_guarded(task);
        return;
    }
    // Example with slow tasks A, B and C on "dir=/a": A creates an empty queue here and goes to
    // `ready`, B and C join the queue. When A ends, B moves to `ready`; when C ends, the queue is
    // empty and the entry is erased.
    if (!lane.empty()) s_->busy.emplace(lane, std::deque<std::function<void()>>{});
    s_->ready.push_back(State::Queued{lane, std::move(task)});
    l.unlock();
    s_->cv.notify_one();
}

void CommandRunner::dispatch(std::shared_ptr<const Dispatcher> dispatcher, std::string command,
                             std::optional<Json> payload, std::function<void(Invocation&)> prepare,
                             std::function<void(Answer)> answer) {
    // Placement and lane are read before the moves below empty `dispatcher`, `command` and
    // `payload`.
    const Placement where = dispatcher->placement(command);
    const std::string lane = dispatcher->lane(command, payload ? &*payload : nullptr);
    struct Call {
        std::shared_ptr<const Dispatcher> dispatcher;
        std::string command;
        std::optional<Json> payload;
        std::function<void(Invocation&)> prepare;
        std::function<void(Answer)> answer;
    };
    // Shared because std::function needs a copyable callable, and because the invocation points
    // into this payload, which must live until the task has run.
    auto call = std::make_shared<Call>(
        Call{std::move(dispatcher), std::move(command), std::move(payload), std::move(prepare), std::move(answer)});
    submit(lane, where.slow, [call] {
        Invocation inv{call->command, call->payload ? &*call->payload : nullptr};
        inv.answer_later = call->answer;
        if (call->prepare) call->prepare(inv);
        std::optional<Answer> a;
        try {
            a = call->dispatcher->dispatch(inv);
        } catch (const std::exception& e) {
            a = Answer{false, json::dump(Json(std::string("Internal error: ") + e.what()))};
        }
        if (!a) a = command_not_found(call->command);
        // A deferred command answers through its Responder, so answering here too would give the
        // page two answers.
        if (!a->later) call->answer(std::move(*a));
    });
}

}  // namespace quorvala
