// Samples CPU and memory of running bees every 5 s and broadcasts metrics:update.
#pragma once

#include "bees/process_manager.hpp"
#include "core/app.hpp"

#include <memory>

namespace quorvala::resource_monitor {

// Starts the "resource-monitor" thread; a thread that cannot start is skipped.
void start_monitor(std::shared_ptr<App> app, std::shared_ptr<ProcessManager> processes);

}  // namespace quorvala::resource_monitor
