// Watches the start-up folder's yoll.yml and broadcasts config:reloaded.
#pragma once

#include "core/app.hpp"

#include <memory>
#include <string>

namespace quorvala::file_watcher {

// Starts the "config-watcher" thread; a thread that cannot start is skipped.
void watch_config(std::shared_ptr<App> app, std::string file_name);

}  // namespace quorvala::file_watcher
