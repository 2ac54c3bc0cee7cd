#include "core/dispatcher.hpp"

namespace quorvala {

void register_bee_commands(Dispatcher& d) { (void)d; }

}  // namespace quorvala
