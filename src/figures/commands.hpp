// The live figures' command: the token-tracking switch.
#pragma once

#include "core/dispatcher.hpp"
#include "figures/token_watcher.hpp"

namespace quorvala {

// set_token_tracking_enabled, which sets `tracking`.
void register_figure_commands(Dispatcher& d, token_watcher::TokenTrackingFlag tracking);

}  // namespace quorvala
