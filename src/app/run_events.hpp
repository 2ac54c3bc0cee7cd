// The run events: a close request of the window while bees run, and the exit.
#pragma once

#include "app/shared_objects.hpp"
#include "core/app.hpp"

#include <functional>
#include <memory>

namespace quorvala {

enum class RunEvent { Exit, CloseRequested };

// Handles one run event. For CloseRequested, returns true when the close must
// be cancelled (bees are running; the quit dialog was started on its own
// thread); when the user confirms, every bee is killed and `proceed` runs
// (by default the app exits with 0; a restart passes its own way out). Exit
// kills every bee, and what ignores SIGTERM, before returning.
bool on_run_event(RunEvent ev, const std::shared_ptr<App>& app, const SharedObjects& shared,
                  std::function<void()> proceed = {});

}  // namespace quorvala
