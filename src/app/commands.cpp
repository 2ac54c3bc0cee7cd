/*
 * Fills one dispatcher with the commands of each module, handing the bee, figure and agent modules
 * the shared object they work on and the others the dispatcher alone.
 */
#include "app/commands.hpp"

#include "bees/commands.hpp"
#include "core/commands.hpp"
#include "figures/commands.hpp"
#include "mcp/commands.hpp"
#include "projects/commands.hpp"
#include "tools/commands.hpp"

namespace quorvala {

void register_all_commands(Dispatcher& d, const SharedObjects& shared) {
    register_core_commands(d);
    register_project_commands(d);
    register_bee_commands(d, shared.processes);
    register_figure_commands(d, shared.token_tracking);
    register_agent_commands(d, shared.port);
    register_tool_commands(d);
}

}  // namespace quorvala
