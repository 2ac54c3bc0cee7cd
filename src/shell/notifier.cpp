/*
 * Queues desktop notifications and shows them one by one on a detached thread, passing each
 * outcome to the callback stored with its note. Callers and the thread meet in a shared State,
 * whose mutex guards the queue, the id counter and the stop flag. The blocking show() is built on
 * the same queue: its callback fills a shared waiter, and a timeout takes the note back out.
 */
#include "shell/notifier.hpp"

#include "core/thread.hpp"

#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <optional>

namespace quorvala::shell {

using ShowResult = Result<void, std::string>;

struct Notifier::State {
    struct Note {
        uint64_t id = 0;
        std::string title;
        std::string body;
        Done done;
    };

    Show show;
    Limits limits;
    std::mutex m;
    std::condition_variable cv;
    std::deque<Note> queue;
    // Starts at 1 so that 0 can mean refused.
    uint64_t next_id = 1;
    bool stopped = false;

    // Queues the note; its id, or 0 when it was refused (and answered).
    uint64_t enqueue(std::string title, std::string body, Done done) {
        std::optional<std::string> refusal;
        uint64_t id = 0;
        {
            std::lock_guard g(m);
            if (stopped) refusal = "notifications have stopped";
            else if (queue.size() >= limits.queue) refusal = "too many notifications are waiting to be shown";
            else {
                id = next_id++;
                queue.push_back(Note{id, std::move(title), std::move(body), std::move(done)});
            }
        }
        // Called after the lock is released, so the callback may post again without deadlocking.
        // It was not moved from, because only the accepting branch does that.
        if (refusal) done(*refusal);
        else cv.notify_one();
        return id;
    }

    // Drops the note unless it is being shown already; true when it was.
    bool cancel(uint64_t id) {
        std::lock_guard g(m);
        for (auto it = queue.begin(); it != queue.end(); ++it) {
            if (it->id != id) continue;
            // The note's callback is dropped uncalled; show() gives its caller the timeout text
            // instead.
            queue.erase(it);
            return true;
        }
        return false;
    }

    void run() {
        for (;;) {
            Note note;
            {
                std::unique_lock l(m);
                cv.wait(l, [&] { return stopped || !queue.empty(); });
                if (stopped) return;
                // Once taken out, the note is beyond the reach of cancel() and the destructor, so
                // only this thread answers it.
                note = std::move(queue.front());
                queue.pop_front();
            }
            ShowResult r;
            try {
                r = show(note.title, note.body);
            } catch (const std::exception& e) {
                r = ShowResult(std::string(e.what()));
            }
            note.done(std::move(r));
        }
    }
};

namespace {

// Whole seconds read as such: 5000 gives "5 s", 1500 gives "1500 ms".
std::string duration_text(std::chrono::milliseconds d) {
    if (d.count() % 1000 == 0) return std::to_string(d.count() / 1000) + " s";
    return std::to_string(d.count()) + " ms";
}

}  // namespace

Notifier::Notifier(Show show, Limits limits) : state_(std::make_shared<State>()) {
    state_->show = std::move(show);
    state_->limits = limits;
    // The thread holds the state, so it may finish a show after the notifier
    // is gone.
    thread::start_detached_or_abort("notifications", [st = state_] { st->run(); });
}

Notifier::~Notifier() {
    std::deque<State::Note> left;
    {
        std::lock_guard g(state_->m);
        state_->stopped = true;
        // Emptied under the same lock that sets the flag, so no note is answered both here and by
        // run().
        left.swap(state_->queue);
    }
    state_->cv.notify_all();
    for (auto& n : left) n.done(std::string("notifications have stopped"));
}

void Notifier::post(std::string title, std::string body, Done done) {
    state_->enqueue(std::move(title), std::move(body), std::move(done));
}

Result<void, std::string> Notifier::show(std::string title, std::string body) {
    struct Waiter {
        std::mutex m;
        std::condition_variable cv;
        std::optional<ShowResult> result;
    };
    // Shared with the callback, which may still run after a timeout has ended this call.
    auto w = std::make_shared<Waiter>();
    const uint64_t id = state_->enqueue(std::move(title), std::move(body), [w](ShowResult r) {
        std::lock_guard g(w->m);
        w->result = std::move(r);
        w->cv.notify_all();
    });
    {
        std::unique_lock l(w->m);
        // A refusal has already filled the result, so the wait then returns at once.
        if (w->cv.wait_for(l, state_->limits.wait, [&] { return w->result.has_value(); })) return std::move(*w->result);
    }
    if (id) state_->cancel(id);
    return "the notification service did not answer within " + duration_text(state_->limits.wait);
}

}  // namespace quorvala::shell
