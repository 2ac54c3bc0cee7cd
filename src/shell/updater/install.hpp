// Replacing the installed executable with a verified new one.
#pragma once

#include "core/error.hpp"
#include "shell/updater/archive.hpp"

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

// Whether `header`, the first bytes of a file, starts an ELF executable this
// machine runs: 64-bit, little-endian, this architecture, an executable or
// position-independent executable. The reason when not.
Result<void, std::string> check_executable_header(std::string_view header);

// Writes what `source` gives, at most `max_bytes`, as a sibling of `exe`
// ("<exe>.<random>.update"), fsyncs it, gives it the mode of the file it
// replaces and renames it over `exe`, but only when it is an ELF executable
// for this machine. On any failure `exe` is left as it was and no temporary
// file remains.
Result<void, std::string> replace_executable(const std::filesystem::path& exe, const ByteSource& source,
                                             size_t max_bytes);
Result<void, std::string> replace_executable(const std::filesystem::path& exe, std::string_view bytes);

// Removes what an update cut off (a crash, a kill, a power cut) left beside
// `exe`: this user's regular files named "<exe name>.<random>.update". The
// names removed.
std::vector<std::string> remove_stale_updates(const std::filesystem::path& exe);

}  // namespace quorvala::updater
