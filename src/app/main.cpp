// Quorvala's entry point and composition root: starts the guard that ends the
// bees after the application (core/supervisor), installs the log, creates the
// shared objects and the command table, and hands them with the setup step and
// the run events to the window shell, which runs the event loop. There are no
// command-line options.
#include "app/commands.hpp"
#include "app/run_events.hpp"
#include "app/setup.hpp"
#include "core/logging.hpp"
#include "core/supervisor.hpp"
#include "shell/run.hpp"

#include <spdlog/spdlog.h>

#include <memory>

int main() {
    using namespace quorvala;
    // First, while this is the only thread: the guard that ends the bees
    // however the application ends.
    const bool guarded = supervisor::start();
    (void)logging::install(logging::default_folder());  // standard error alone when the file cannot be made
    if (!guarded) spdlog::warn("No guard process: bees may outlive a crash of the application");
    const SharedObjects shared;
    auto dispatcher = std::make_shared<Dispatcher>();
    register_all_commands(*dispatcher, shared);

    shell::Startup startup;
    startup.dispatcher = std::move(dispatcher);
    startup.setup = [shared](std::shared_ptr<App> app) { setup(std::move(app), shared); };
    startup.close_requested = [shared](std::shared_ptr<App> app, std::function<void()> proceed) {
        return on_run_event(RunEvent::CloseRequested, app, shared, std::move(proceed));
    };
    startup.exiting = [shared](std::shared_ptr<App> app) { on_run_event(RunEvent::Exit, app, shared); };
    shell::run(std::move(startup));
}
