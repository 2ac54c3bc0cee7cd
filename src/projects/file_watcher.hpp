// Watches the start-up folder's yoll.yml and broadcasts config:reloaded.
#pragma once

#include "core/app.hpp"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace quorvala::file_watcher {

// Starts the "config-watcher" thread; a thread that cannot start is skipped.
void watch_config(std::shared_ptr<App> app, std::string file_name);

// Where the watcher looks for `path`: itself when absolute and existing, else
// in the working folder, else in the working folder's parent; none otherwise.
std::optional<std::filesystem::path> resolve_config_path(const std::string& path);

}  // namespace quorvala::file_watcher
