// Samples CPU and memory of running bees every 5 s and broadcasts metrics:update.
#pragma once

#include "bees/process_manager.hpp"
#include "core/app.hpp"
#include "core/json.hpp"
#include "figures/proc_stat.hpp"

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace quorvala::resource_monitor {

// One running bee's figures.
struct ProcessMetrics {
    std::string bee_id;
    uint32_t pid = 0;
    float cpu_percent = 0.0f;
    uint64_t memory_bytes = 0;
};

// Samples the processes of `running` (bee id -> pid) and returns one entry per
// bee whose process the sampler found, in the map's order.
std::vector<ProcessMetrics> sample(proc_stat::ProcessSampler& sampler,
                                   const std::unordered_map<std::string, uint32_t>& running);

// The metrics:update payload: {processes: [{beeId, pid, cpuPercent,
// memoryBytes}]}, keys in that order; a CPU figure that is not finite is null.
OrderedJson metrics_payload(const std::vector<ProcessMetrics>& entries);

struct MonitorTiming {
    std::chrono::milliseconds pass_interval{5000};   // after a pass with running bees
    std::chrono::milliseconds idle_interval{15000};  // no bee running
};

// Starts the "resource-monitor" thread; a thread that cannot start is skipped.
// The thread runs as long as the ProcessManager exists.
void start_monitor(std::shared_ptr<App> app, std::shared_ptr<ProcessManager> processes);
void start_monitor(std::shared_ptr<App> app, std::shared_ptr<ProcessManager> processes, MonitorTiming timing);

}  // namespace quorvala::resource_monitor
