// The project tools' IPC commands: git views, the .gitignore entry, project
// images, the clipboard, dropped files, editors, the file manager and the
// user's shell.
#pragma once

#include "core/dispatcher.hpp"

namespace quorvala {

void register_tool_commands(Dispatcher& d);

}  // namespace quorvala
