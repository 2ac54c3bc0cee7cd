// The login shell's environment, captured once and cached for 600 s.
#pragma once

#include "core/process.hpp"

namespace quorvala::shell_env {

// Runs "$SHELL -ilc env" (else /bin/sh) and parses its output; falls back to
// the application's own environment. Never fails; may block while the shell
// runs (at most 10 s, then the shell's session is killed).
process::Env capture_login_env();

}  // namespace quorvala::shell_env
