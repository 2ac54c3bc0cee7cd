// The application's command table: every module's commands, bound to the
// shared objects they act on.
#pragma once

#include "app/shared_objects.hpp"
#include "core/dispatcher.hpp"

namespace quorvala {

// The core's, the project config's, the bees', the live figures', the agent
// integration's and the project tools' commands, in this order.
void register_all_commands(Dispatcher& d, const SharedObjects& shared);

}  // namespace quorvala
