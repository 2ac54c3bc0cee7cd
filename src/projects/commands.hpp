// The page's commands for project config files and stack detection.
#pragma once

#include "core/dispatcher.hpp"

namespace quorvala {

// load_yoll_config, create_yoll_config, read_yoll_config_text,
// update_yoll_config, detect_project_stack, path_exists.
void register_project_commands(Dispatcher& d);

}  // namespace quorvala
