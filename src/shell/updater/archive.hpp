// Reading the release package: a gzip-compressed tar archive whose one
// top-level folder holds bin/<name>. Only what the installer needs: the bytes
// of one regular file.
#pragma once

#include "core/error.hpp"
#include "shell/updater/bytes.hpp"

#include <string>
#include <string_view>

namespace quorvala::updater {

// Inflates gzip data; fails when it is not gzip, is cut short, or would
// inflate beyond `max_bytes`.
Result<Bytes, std::string> gunzip(std::string_view data, size_t max_bytes);

// The contents of the regular file `<top>/bin/<name>` (or `bin/<name>`) in a
// tar archive. Fails when the archive is malformed or holds no such file.
Result<Bytes, std::string> tar_file(std::string_view tar, std::string_view name);

// Both: the executable `name` out of a .tar.gz package.
Result<Bytes, std::string> package_executable(std::string_view tar_gz, std::string_view name,
                                                    size_t max_bytes);

}  // namespace quorvala::updater
