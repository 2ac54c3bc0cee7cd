// Replacing the installed executable with a verified new one.
#pragma once

#include "core/error.hpp"

#include <filesystem>
#include <string>
#include <string_view>

namespace quorvala::updater {

// The real path of the running executable, resolved the first time this is
// called (run() calls it at start, before anything can replace the file, so
// a relaunch after an update still finds it).
const std::filesystem::path& running_executable();

// Whether `exe` can be replaced by this user: a regular file whose folder the
// user may write. The reason when not.
Result<void, std::string> can_replace(const std::filesystem::path& exe);

// Writes `bytes` as a sibling of `exe`, fsyncs it, gives it the mode of the
// file it replaces and renames it over `exe`. On any failure `exe` is left
// as it was and no temporary file remains.
Result<void, std::string> replace_executable(const std::filesystem::path& exe, std::string_view bytes);

}  // namespace quorvala::updater
