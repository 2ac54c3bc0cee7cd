/*
 * Leaves the dispatcher as it is: no command is added here.
 */
#include "core/dispatcher.hpp"

namespace quorvala {

void register_core_commands(Dispatcher& d) { (void)d; }

}  // namespace quorvala
