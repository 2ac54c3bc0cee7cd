// Reads agents' session logs for running agent bees and broadcasts tokens:update.
#pragma once

#include "bees/process_manager.hpp"
#include "core/app.hpp"
#include "core/state.hpp"

#include <memory>

namespace quorvala::token_watcher {

// Starts the "token-watcher" thread; a thread that cannot start is skipped.
void start_token_watcher(std::shared_ptr<App> app, std::shared_ptr<ProcessManager> processes,
                         TokenTrackingFlag tracking);

}  // namespace quorvala::token_watcher
