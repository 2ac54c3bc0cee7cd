/*
 * Holds back a window close while bees run, and ends them at exit. The close request is answered
 * at once; the user's later consent resumes it from the dialog's thread.
 */
#include "app/run_events.hpp"

#include "core/thread.hpp"

namespace quorvala {

bool on_run_event(RunEvent ev, const std::shared_ptr<App>& app, const SharedObjects& shared,
                  std::function<void()> proceed) {
    if (!shared.processes) return false;
    switch (ev) {
        case RunEvent::Exit:
            // Ends even bees that ignore SIGTERM before the process goes.
            shared.processes->kill_all_and_wait();
            return false;
        case RunEvent::CloseRequested: {
            const size_t running = shared.processes->get_running_pids().size();
            if (running == 0) return false;
            // The dialog can outlast this call, so its thread owns a copy of the pointer rather
            // than using the `shared` reference.
            auto processes = shared.processes;
            thread::start_detached_or_abort("quit-dialog", [processes, app, running, proceed = std::move(proceed)] {
                const bool ok = app->confirm_dialog(
                    DialogLevel::Warning, "Quit Quorvala?",
                    std::to_string(running) + " process(es) are still running. All processes will be terminated.");
                // Declining needs no undoing: the close was already cancelled and no bee was
                // touched.
                if (!ok) return;
                processes->kill_all();
                if (proceed) proceed();
                else app->exit(0);
            });
            return true;
        }
    }
    return false;
}

}  // namespace quorvala
