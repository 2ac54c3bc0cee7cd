// The setup step: what starts once the event loop runs and the window exists.
#pragma once

#include "app/shared_objects.hpp"
#include "core/app.hpp"

#include <memory>

namespace quorvala {

// Runs once on the main thread after the window "main" exists: starts the
// login-environment warm-up, the config watcher, the resource monitor, the
// token watcher and the MCP server.
void setup(std::shared_ptr<App> app, SharedObjects shared);

}  // namespace quorvala
