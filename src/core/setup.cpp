/*
 * Takes both handles by value and drops them on return, doing nothing else.
 */
#include "core/setup.hpp"

namespace quorvala {

void setup(std::shared_ptr<App> app, AppState state) { (void)app; (void)state; }

}  // namespace quorvala
