// The bee registry: every bee the application has started and not yet killed,
// keyed by bee id, with its pseudo-terminal, output buffer and channel slot.
#pragma once

#include "core/app.hpp"
#include "core/error.hpp"
#include "core/types.hpp"
#include "projects/config.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace quorvala {

struct BeeTable;  // the map and its readers/writer lock (private to the runtime)

class ProcessManager {
public:
    ProcessManager();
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

    // Removes the bee and kills its process tree (Ctrl-C, SIGTERM, SIGKILL
    // after 500 ms). No event. Unknown ids are no error.
    void kill_bee(const std::string& id);
    // kill_bee, then emits bee:status:{id} with status "stopped".
    void kill_bee_with_event(const std::string& id, App& app);
    // Removes every bee and kills its tree, without Ctrl-C and without events.
    void kill_all();
    // kill_all, then waits up to 500 ms and sends SIGKILL to whatever is left
    // of the killed trees (used on exit, before the process ends).
    void kill_all_and_wait();

    Result<ProcessInfo> get_bee_status(const std::string& id) const;
    std::vector<ProcessInfo> list_bees() const;
    std::unordered_map<std::string, uint32_t> get_running_pids() const;
    Result<std::vector<uint8_t>> read_output(const std::string& id, std::optional<size_t> last_n) const;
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
