/*
 * Adds no command; the cast only marks the parameter as used.
 */
#include "core/dispatcher.hpp"

namespace quorvala {

void register_tool_commands(Dispatcher& d) { (void)d; }

}  // namespace quorvala
