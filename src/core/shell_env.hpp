// The login shell's environment, captured once and cached for 600 s.
#pragma once

#include "core/process.hpp"

#include <string>

namespace quorvala::shell_env {

// Runs "$SHELL -ilc env" (else /bin/sh) and parses its output; falls back to
// the application's own environment. Never fails; may block while the shell
// runs (at most 10 s, then the shell's session is killed).
process::Env capture_login_env();

// Parses `env` output: name=value lines; lines without "=", with an empty
// name or a name holding a space are skipped; later names win.
process::Env parse_env_output(const std::string& raw);

// Forgets the cached capture (tests only).
void reset_cache_for_tests();

}  // namespace quorvala::shell_env
