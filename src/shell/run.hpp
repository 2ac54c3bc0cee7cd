// The window shell's side of start-up: the context built on its own thread,
// the plugins, the window and the GTK event loop. What runs inside it comes
// from start-up (src/app/main.cpp) as a command table and three hooks.
#pragma once

#include "core/app.hpp"
#include "core/dispatcher.hpp"

#include <functional>
#include <memory>

namespace quorvala::shell {

struct Startup {
    std::shared_ptr<const Dispatcher> dispatcher;
    // Once, on the main thread, after the loop has started and the window exists.
    std::function<void(std::shared_ptr<App>)> setup;
    // The window is asked to close, or the app to restart; true keeps it
    // open (the hook then asks the user, and runs `proceed` if they agree).
    std::function<bool(std::shared_ptr<App>, std::function<void()> proceed)> close_requested;
    // The loop has ended; the process exits right after.
    std::function<void(std::shared_ptr<App>)> exiting;
};

// Never returns: the process ends when the event loop does.
[[noreturn]] void run(Startup startup);

}  // namespace quorvala::shell
