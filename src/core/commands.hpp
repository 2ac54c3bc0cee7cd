// The application core's own commands: the settings document and the splash
// window.
#pragma once

#include "core/dispatcher.hpp"

namespace quorvala {

// load_settings, save_settings, close_splashscreen.
void register_core_commands(Dispatcher& d);

}  // namespace quorvala
