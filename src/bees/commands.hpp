// The page's commands for bees: thin layers over the ProcessManager.
#pragma once

#include "bees/process_manager.hpp"
#include "core/dispatcher.hpp"

#include <memory>

namespace quorvala {

// spawn_bee, restart_bee, kill_bee, write_pty, resize_pty, list_bees,
// get_bee_status, attach_channel, acting on `processes`.
void register_bee_commands(Dispatcher& d, std::shared_ptr<ProcessManager> processes);

}  // namespace quorvala
