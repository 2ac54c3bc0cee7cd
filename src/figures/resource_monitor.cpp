/*
 * Runs a thread that repeatedly takes the running pids from the process manager, samples them and
 * emits the figures as one metrics:update event. It holds the App strongly but the manager weakly,
 * locking it just long enough to copy the map, so the sleeps do not prolong the manager's life and
 * the loop ends at the first pass that finds it gone. The sampler outlives the single pass because
 * each later CPU figure is a difference from the one before.
 */
#include "figures/resource_monitor.hpp"

#include "core/thread.hpp"

#include <spdlog/spdlog.h>

#include <charconv>
#include <cmath>
#include <thread>

namespace quorvala::resource_monitor {

std::vector<ProcessMetrics> sample(proc_stat::ProcessSampler& sampler,
                                   const std::unordered_map<std::string, uint32_t>& running) {
    std::vector<uint32_t> pids;
    pids.reserve(running.size());
    for (const auto& [id, pid] : running) pids.push_back(pid);
    // All pids go in one call, since a refresh forgets those not in its list.
    sampler.refresh(pids);

    std::vector<ProcessMetrics> out;
    out.reserve(running.size());
    for (const auto& [id, pid] : running) {
        // A process that ended since the bee map was read is left out.
        if (auto s = sampler.get(pid)) out.push_back({id, pid, s->cpu_percent, s->memory_bytes});
    }
    return out;
}

namespace {

// A 32-bit float as JSON: its shortest decimal form (12.3, not
// 12.300000190734863), or null when it is not finite.
OrderedJson float_json(float v) {
    if (!std::isfinite(v)) return nullptr;
    char buf[32];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    double d = v;
    // Parsing the short text as a double gives the double nearest to 12.3, which prints as 12.3;
    // widening the float would keep its rounding error.
    std::from_chars(buf, r.ptr, d);
    return d;
}

}  // namespace

OrderedJson metrics_payload(const std::vector<ProcessMetrics>& entries) {
    OrderedJson list = OrderedJson::array();
    for (const auto& e : entries) {
        OrderedJson o = OrderedJson::object();
        o["beeId"] = e.bee_id;
        o["pid"] = e.pid;
        o["cpuPercent"] = float_json(e.cpu_percent);
        o["memoryBytes"] = e.memory_bytes;
        list.push_back(std::move(o));
    }
    OrderedJson payload = OrderedJson::object();
    payload["processes"] = std::move(list);
    return payload;
}

namespace {

void run(std::shared_ptr<App> app, std::weak_ptr<ProcessManager> processes, MonitorTiming timing) {
    proc_stat::ProcessSampler sampler;
    for (;;) {
        std::unordered_map<std::string, uint32_t> running;
        {
            auto pm = processes.lock();
            if (!pm) return;  // the application is shutting down
            running = pm->get_running_pids();
        }
        if (running.empty()) {
            std::this_thread::sleep_for(timing.idle_interval);
            continue;
        }
        const auto entries = sample(sampler, running);
        // No event goes out when all the listed processes ended before they were sampled.
        if (!entries.empty()) {
            // An exception leaving run() would end the monitoring for good; caught here, it costs
            // one update.
            try {
                app->emit("metrics:update", metrics_payload(entries));
            } catch (const std::exception& e) {
                spdlog::warn("Failed to emit metrics:update: {}", e.what());
            }
        }
        std::this_thread::sleep_for(timing.pass_interval);
    }
}

}  // namespace

void start_monitor(std::shared_ptr<App> app, std::shared_ptr<ProcessManager> processes) {
    start_monitor(std::move(app), std::move(processes), MonitorTiming{});
}

void start_monitor(std::shared_ptr<App> app, std::shared_ptr<ProcessManager> processes, MonitorTiming timing) {
    // No thread, no metrics; nothing to report.
    (void)thread::start_detached("resource-monitor",
                                 [app = std::move(app), processes = std::weak_ptr<ProcessManager>(processes), timing] {
                                     // The closure has only the weak reference; the strong one
                                     // passed in ends with the start_monitor() call.
                                     run(app, processes, timing);
                                 });
}

}  // namespace quorvala::resource_monitor
