// The config file's entry in a project's .gitignore: one line "yoll.yml".
#pragma once

#include "core/error.hpp"

#include <string>

namespace quorvala::tools {

// True when a line of <dir>/.gitignore, trimmed, is exactly "yoll.yml".
Result<bool> check_gitignore_yoll(const std::string& dir);
// Adds the entry (leaving every existing byte as it was) or removes every
// entry line (rewriting the rest with "\n" line ends).
VoidResult set_gitignore_yoll(const std::string& dir, bool ignore);

}  // namespace quorvala::tools
