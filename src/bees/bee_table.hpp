// The records behind the ProcessManager: one ManagedBee per bee id, with its
// pseudo-terminal ends, output ring and channel slot. Internal to the bee
// runtime (process_manager, pty_bridge and their tests).
#pragma once

#include "bees/process_manager.hpp"
#include "core/app.hpp"
#include "core/supervisor.hpp"
#include "core/thread.hpp"
#include "core/types.hpp"
#include "projects/config.hpp"

#include <sys/types.h>

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace quorvala {

class PtyWriter;

// The last `capacity` bytes of a bee's output, oldest first. The storage is
// allocated once; appending never moves retained bytes.
class OutputBuffer {
public:
    static constexpr size_t kMaxSize = 262144;

    explicit OutputBuffer(size_t capacity = kMaxSize) : data_(capacity) {}

    size_t size() const { return len_; }
    size_t max_size() const { return data_.size(); }

    void append(const uint8_t* p, size_t n);
    // The last min(n, size()) bytes, oldest first.
    std::vector<uint8_t> last(size_t n) const;
    std::vector<uint8_t> all() const { return last(len_); }

private:
    std::vector<uint8_t> data_;
    size_t start_ = 0;  // index of the oldest byte
    size_t len_ = 0;
};

// A bee's output ring with the count of chunks appended so far. The count lets
// attach_channel hand over exactly once: a chunk is either in the snapshot or
// sent to the new channel.
struct OutputState {
    std::mutex m;
    OutputBuffer buffer;
    uint64_t chunks = 0;
    // Set by the reader thread once the terminal reports end of output, so
    // the child watcher can let the last bytes land before it reports the end.
    bool ended = false;
    std::condition_variable ended_cv;
};

// Where a bee's output goes live. `from_chunk` is the first chunk number the
// channel has not seen in its backlog.
struct ChannelSlot {
    std::mutex m;
    std::shared_ptr<OutputChannel> channel;
    uint64_t from_chunk = 0;
};

// One owned descriptor of the pseudo-terminal master, with its own mutex.
struct PtyEnd {
    explicit PtyEnd(int f) : fd(f) {}
    ~PtyEnd();
    PtyEnd(const PtyEnd&) = delete;
    PtyEnd& operator=(const PtyEnd&) = delete;
    std::mutex m;
    int fd;
};

// Shared by the child watcher and the killers: once the watcher has reaped the
// child its pid may be reused, so nobody signals it any more. The guard that
// outlives the application (core/supervisor) knows the tree from here on,
// until it is done: reaped, or, once killed, sent its SIGKILL.
struct ChildState {
    explicit ChildState(pid_t p) : pid(p) { supervisor::track(p); }
    // The watcher reaped the child (under `m`). A tree being killed stays
    // with the guard until its SIGKILL: members that ignore SIGTERM live on.
    void mark_reaped() {
        reaped = true;
        if (!killing) supervisor::untrack(pid);
    }
    // The SIGKILL has gone to what is left of the tree.
    void done() const { supervisor::untrack(pid); }
    mutable std::mutex m;
    const pid_t pid;
    bool reaped = false;
    bool killing = false;
};

struct ManagedBee {
    ProcessInfo info;
    std::shared_ptr<PtyWriter> writer;
    std::shared_ptr<PtyEnd> master;
    BeeConfig config;
    std::shared_ptr<OutputState> output;
    std::shared_ptr<ChannelSlot> channel;
    std::shared_ptr<ChildState> child;
};

struct BeeTable {
    explicit BeeTable(thread::Starter starter) : start_thread(std::move(starter)) {}

    mutable std::shared_mutex lock;
    // Every change of `bees`, or of a bee's `info`, is followed by
    // list_changed() under the writer's lock.
    std::unordered_map<std::string, ManagedBee> bees;
    // What list_bees() answers is the same while this stays: a value no
    // table had before, taken at each change (0: never changed, no bees).
    uint64_t list_stamp = 0;
    // Set by kill_all_and_wait (the application ends): a start that
    // finishes after it stores nothing and ends its child at once.
    bool closed = false;

    // How the runtime starts its threads.
    const thread::Starter start_thread;

    // Set once at start-up, read at each spawn.
    std::mutex variables_m;
    BeeVariables variables;

    // Killed trees whose SIGKILL is still to come after the grace period, so
    // that an exit ends them at once instead of leaving them to threads that
    // die with the process.
    std::mutex dying_m;
    std::vector<std::shared_ptr<ChildState>> dying;
};

}  // namespace quorvala
