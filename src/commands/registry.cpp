/*
 * Passes one dispatcher to four registration functions in turn; a name added twice keeps the later
 * command.
 */
#include "core/dispatcher.hpp"

namespace quorvala {

void register_all_commands(Dispatcher& d) {
    register_core_commands(d);
    register_bee_commands(d);
    register_agent_commands(d);
    register_tool_commands(d);
}

}  // namespace quorvala
