#include "core/dispatcher.hpp"

namespace quorvala {

void register_agent_commands(Dispatcher& d) { (void)d; }

}  // namespace quorvala
