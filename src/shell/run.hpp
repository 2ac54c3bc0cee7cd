// The program's start: shared state, plugins, the dispatcher, the context
// built on its own thread, the window and the GTK event loop.
#pragma once

namespace quorvala::shell {

// Never returns: the process ends when the event loop does.
[[noreturn]] void run();

}  // namespace quorvala::shell
