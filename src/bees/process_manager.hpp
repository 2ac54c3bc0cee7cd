// The bee registry: every bee the application has started and not yet killed,
// keyed by bee id, with its pseudo-terminal, output buffer and channel slot.
#pragma once

#include "core/app.hpp"
#include "core/error.hpp"
#include "core/thread.hpp"
#include "core/types.hpp"
#include "projects/config.hpp"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace quorvala {

struct BeeTable;  // the map and its readers/writer lock (private to the runtime)

// Variables every bee gets at its spawn, read at that moment.
using BeeVariables = std::function<std::map<std::string, std::string>()>;

class ProcessManager {
public:
    // `start_thread` starts the runtime's threads (readers, writers, child
    // watchers, delayed kills); tests pass one that fails.
    explicit ProcessManager(thread::Starter start_thread = thread::start_detached);
    // Dropping the last handle kills every bee.
    ~ProcessManager();
    ProcessManager(const ProcessManager&) = delete;
    ProcessManager& operator=(const ProcessManager&) = delete;

    // Starts a bee for the page, with its output channel (may be null).
    Result<ProcessInfo> spawn_bee(std::string id, const std::string& name, const BeeConfig& config, bool interactive,
                                  std::shared_ptr<OutputChannel> channel, std::shared_ptr<App> app);
    // Starts a bee without a channel, always through the shell (MCP tools).
    Result<ProcessInfo> spawn_bee_headless(std::string id, const std::string& name, const BeeConfig& config,
                                           std::shared_ptr<App> app);

    // Variables every bee gets at its spawn (read then), over its config's.
    void set_bee_variables(BeeVariables source);

    // Removes the bee and kills its process tree (Ctrl-C, SIGTERM, SIGKILL
    // after 500 ms). No event. Unknown ids are no error. Writes still waiting
    // for the bee fail with "Process not found".
    void kill_bee(const std::string& id);
    // kill_bee, then emits bee:status:{id} with status "stopped".
    void kill_bee_with_event(const std::string& id, App& app);
    // Removes every bee and kills its tree, without Ctrl-C and without events.
    void kill_all();
    // kill_all, then waits up to 500 ms and sends SIGKILL to whatever is left
    // of every tree killed so far, by this call or earlier ones whose delayed
    // SIGKILL is still to come. Used on exit, before the process ends: no bee
    // outlives it, and a start still under way (or asked for later) ends its
    // child and fails.
    void kill_all_and_wait();

    Result<ProcessInfo> get_bee_status(const std::string& id) const;
    // Whether a program other than the bee's own process holds its terminal's
    // foreground: a shell running a command, as against one at its prompt.
    // False once the bee's process has ended.
    Result<bool> foreground_busy(const std::string& id) const;
    std::vector<ProcessInfo> list_bees() const;
    // The same, with the list's stamp: list_stamp() stays at that value
    // while list_bees() would answer the same list, and no registry ever
    // gives one stamp to two different lists.
    std::vector<ProcessInfo> list_bees(uint64_t& stamp) const;
    uint64_t list_stamp() const;
    std::unordered_map<std::string, uint32_t> get_running_pids() const;
    Result<std::vector<uint8_t>> read_output(const std::string& id, std::optional<size_t> last_n) const;
    // Queues `data` for the bee's input behind its earlier writes; `done`
    // gets the outcome once all of it is in or it has failed (see PtyWriter),
    // on this thread or the bee's writer thread. Returns at once.
    void write_pty_async(const std::string& id, std::vector<uint8_t> data, std::function<void(Result<void>)> done);
    // write_pty_async, waiting for the outcome.
    Result<void> write_pty(const std::string& id, const std::vector<uint8_t>& data);
    Result<void> resize_pty(const std::string& id, uint16_t cols, uint16_t rows);
    Result<std::vector<uint8_t>> attach_channel(const std::string& id, std::shared_ptr<OutputChannel> channel);

    // For the watchers: (bee id, pid, command, working dir) of running bees.
    struct RunningBee {
        std::string id;
        uint32_t pid;
        std::string command;
        std::optional<std::string> working_dir;
    };
    std::vector<RunningBee> running_bees() const;

    std::shared_ptr<BeeTable> table() const { return table_; }

private:
    std::shared_ptr<BeeTable> table_;
};

}  // namespace quorvala
