/*
 * Answers false to every run event, so no close is cancelled here.
 */
#include "core/setup.hpp"

namespace quorvala {

bool on_run_event(RunEvent ev, const std::shared_ptr<App>& app, const AppState& state) {
    (void)ev; (void)app; (void)state;
    return false;
}

}  // namespace quorvala
