/*
 * Registers one command whose handler stores its boolean argument in the flag captured at
 * registration; an empty flag is skipped.
 */
#include "figures/commands.hpp"

namespace quorvala {

void register_figure_commands(Dispatcher& d, token_watcher::TokenTrackingFlag tracking) {
    d.add("set_token_tracking_enabled", [tracking](const Invocation&, const Args& a) -> Reply {
        const bool enabled = a.boolean("enabled");
        if (tracking) tracking->store(enabled, std::memory_order_relaxed);
        return reply_null();
    });
}

}  // namespace quorvala
