// A bee's input: every write to its pseudo-terminal goes through one ordered
// queue, drained on a thread of its own while the program takes its input, so
// a program that reads slowly (or not at all) holds up no caller and no other
// bee. A write fails only when the program has taken nothing for a while.
#pragma once

#include "bees/bee_table.hpp"
#include "core/error.hpp"

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace quorvala {

class PtyWriter : public std::enable_shared_from_this<PtyWriter> {
public:
    using Done = std::function<void(Result<void>)>;

    // How long the program may take none of its input before the writes
    // waiting for it fail.
    static constexpr std::chrono::milliseconds kIdleTimeout{5000};
    // The most bytes waiting at once; a write beyond it is refused at once
    // (a single write always fits into an empty queue).
    static constexpr size_t kMaxQueuedBytes = 16u << 20;

    // `end` is the master's writing descriptor (non-blocking); `bee_id` names
    // the drain thread and the not-found error once the bee is gone.
    PtyWriter(std::shared_ptr<PtyEnd> end, std::string bee_id, thread::Starter start_thread);
    PtyWriter(const PtyWriter&) = delete;
    PtyWriter& operator=(const PtyWriter&) = delete;

    // Queues `data` behind every earlier write. `done` runs exactly once,
    // when all of it is in the terminal or it has failed, on the caller's
    // thread (when it went in at once, or was refused) or on the drain thread.
    // Failures: "write timed out: the program is not reading its input" once
    // the program has taken nothing for kIdleTimeout (every write waiting
    // then fails with it), the system's error, a full queue, or the bee's
    // not-found error after close().
    void write(std::vector<uint8_t> data, Done done);

    // One byte (Ctrl-C) when nothing is waiting and the terminal has room;
    // never waits.
    void write_byte_nowait(uint8_t byte);

    // The bee is gone: what waits fails with "Process not found", later
    // writes too, and the drain thread ends.
    void close();

private:
    struct Pending {
        std::vector<uint8_t> data;
        size_t offset = 0;
        Done done;
    };
    using Finished = std::vector<std::pair<Done, Result<void>>>;

    void drain();
    // With the lock held: writes what the terminal takes now; true when the
    // front write is complete.
    bool write_some(Pending& p, int& err);
    void fail_all_locked(const YollError& e, Finished& out);

    std::shared_ptr<PtyEnd> end_;
    const std::string bee_id_;
    thread::Starter start_thread_;
    std::mutex m_;
    std::deque<Pending> queue_;
    size_t queued_bytes_ = 0;
    bool draining_ = false;
    bool closed_ = false;
};

}  // namespace quorvala
