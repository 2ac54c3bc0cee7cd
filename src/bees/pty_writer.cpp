/*
 * Feeds a terminal's input through one queue guarded by m_. A write goes in directly on the
 * caller's thread while nothing waits; once the terminal is full, a drain thread takes over, and
 * later writes only queue until it has emptied the queue. Finished callbacks are collected under
 * the lock and run after its release, so a callback may call the writer again.
 */
#include "bees/pty_writer.hpp"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace quorvala {

namespace {

using Clock = std::chrono::steady_clock;

// How often a drain that waits for room looks whether the bee is gone.
constexpr std::chrono::milliseconds kCloseCheck{100};

const char* const kNotReading = "write timed out: the program is not reading its input";
const char* const kQueueFull = "input queue full: the program is not reading its input";

}  // namespace

PtyWriter::PtyWriter(std::shared_ptr<PtyEnd> end, std::string bee_id, thread::Starter start_thread)
    : end_(std::move(end)), bee_id_(std::move(bee_id)), start_thread_(std::move(start_thread)) {}

// False with err 0 means the terminal is full; false with err set means the write failed. Accepted
// bytes leave queued_bytes_ at once, the rest only through the caller: if 60 of 100 bytes go in
// before an error, the caller subtracts 40.
bool PtyWriter::write_some(Pending& p, int& err) {
    err = 0;
    while (p.offset < p.data.size()) {
        const ssize_t n = ::write(end_->fd, p.data.data() + p.offset, p.data.size() - p.offset);
        if (n > 0) {
            p.offset += static_cast<size_t>(n);
            queued_bytes_ -= static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN) err = errno;
        return false;
    }
    return true;
}

void PtyWriter::fail_all_locked(const YollError& e, Finished& out) {
    for (auto& p : queue_) out.emplace_back(std::move(p.done), e);
    queue_.clear();
    queued_bytes_ = 0;
}

void PtyWriter::write(std::vector<uint8_t> data, Done done) {
    Finished finished;
    bool start = false;
    {
        std::lock_guard g(m_);
        if (closed_) {
            finished.emplace_back(std::move(done), YollError::process_not_found(bee_id_));
        } else if (queued_bytes_ > 0 && queued_bytes_ + data.size() > kMaxQueuedBytes) {
            finished.emplace_back(std::move(done), YollError::pty(kQueueFull));
        } else {
            queued_bytes_ += data.size();
            queue_.push_back({std::move(data), 0, std::move(done)});
            // No drain means the queue was empty before this push, so the front is this very
            // write.
            if (!draining_) {
                // Nothing waits: what the terminal takes now goes in at once
                // (keystrokes, almost always all of it); only the rest waits
                // for the drain thread.
                int err = 0;
                Pending& p = queue_.front();
                if (write_some(p, err) || err) {
                    queued_bytes_ -= p.data.size() - p.offset;
                    finished.emplace_back(std::move(p.done),
                                          err ? Result<void>(YollError::pty(YollError::os_error_text(err))) : Result<void>());
                    queue_.pop_front();
                } else {
                    // Set before the lock is released, so a concurrent write queues up instead of
                    // starting a second thread.
                    draining_ = start = true;
                }
            }
        }
    }
    // The captured shared_ptr keeps the writer alive until drain returns.
    if (start && !start_thread_("pty-write-" + bee_id_, [self = shared_from_this()] { self->drain(); })) {
        std::lock_guard g(m_);
        draining_ = false;
        // Other writes may have queued behind this one since the lock was released; with no thread
        // to serve them, they fail too.
        fail_all_locked(YollError::pty("Failed to spawn write thread: " + YollError::os_error_text(EAGAIN)), finished);
    }
    for (auto& [d, r] : finished) {
        if (d) d(std::move(r));
    }
}

void PtyWriter::drain() {
    auto last_progress = Clock::now();
    for (;;) {
        Finished finished;
        std::chrono::milliseconds wait{0};
        {
            std::lock_guard g(m_);
            if (closed_ || queue_.empty()) {
                // Cleared under the same lock as the queue check, so the next write knows it must
                // start a new drain.
                draining_ = false;
                return;
            }
            Pending& p = queue_.front();
            const size_t before = p.offset;
            int err = 0;
            const bool complete = write_some(p, err);
            const auto now = Clock::now();
            // Any accepted byte restarts the idle time, so a slow but steady reader does not time
            // out.
            if (p.offset != before) last_progress = now;
            if (complete || err) {
                queued_bytes_ -= p.data.size() - p.offset;
                finished.emplace_back(std::move(p.done),
                                      err ? Result<void>(YollError::pty(YollError::os_error_text(err))) : Result<void>());
                queue_.pop_front();
            } else if (now - last_progress >= kIdleTimeout) {
                // The program has taken nothing for a while: everything that
                // waits for it fails, in order. Later writes start afresh.
                fail_all_locked(YollError::pty(kNotReading), finished);
            } else {
                // The cast drops fractions: with 0.4 ms left it gives 0, and the extra millisecond
                // keeps the loop from spinning.
                wait = std::min(kCloseCheck, std::chrono::duration_cast<std::chrono::milliseconds>(
                                                 kIdleTimeout - (now - last_progress)) +
                                                 std::chrono::milliseconds(1));
            }
        }
        for (auto& [d, r] : finished) {
            if (d) d(std::move(r));
        }
        if (wait.count() > 0) {
            struct pollfd pfd {end_->fd, POLLOUT, 0};
            (void)::poll(&pfd, 1, static_cast<int>(wait.count()));
        }
    }
}

void PtyWriter::write_byte_nowait(uint8_t byte) {
    std::lock_guard g(m_);
    // A byte sent while another write is waiting could land in the middle of its data, so it is
    // dropped instead.
    if (closed_ || draining_ || !queue_.empty()) return;
    ssize_t r;
    do {
        r = ::write(end_->fd, &byte, 1);
    } while (r < 0 && errno == EINTR);
}

void PtyWriter::close() {
    Finished finished;
    {
        std::lock_guard g(m_);
        // The drain thread sees this when it next takes the lock, after a poll of at most 100 ms.
        // Callbacks still waiting run on the thread that calls close.
        closed_ = true;
        fail_all_locked(YollError::process_not_found(bee_id_), finished);
    }
    for (auto& [d, r] : finished) {
        if (d) d(std::move(r));
    }
}

}  // namespace quorvala
