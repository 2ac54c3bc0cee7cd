// Start-up pieces that the shell calls: the setup step and the run events.
#pragma once

#include "core/app.hpp"
#include "core/state.hpp"

#include <memory>

namespace quorvala {

// Runs once on the main thread after the window "main" exists: starts the
// login-environment warm-up, the watchers and the MCP server.
void setup(std::shared_ptr<App> app, AppState state);

// Run events the shell delivers.
enum class RunEvent { Exit, CloseRequested };

// Handles one run event. For CloseRequested, returns true when the close must
// be cancelled (bees are running; the quit dialog was started on its own
// thread).
bool on_run_event(RunEvent ev, const std::shared_ptr<App>& app, const AppState& state);

}  // namespace quorvala
