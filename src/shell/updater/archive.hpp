// Reading the release package: a gzip-compressed tar archive whose one
// top-level folder holds bin/<name>. It is read as a stream (libarchive) from
// the downloaded file; only the one regular file the installer needs is
// taken out, piece by piece.
#pragma once

#include "core/error.hpp"

#include <functional>
#include <string>
#include <string_view>

namespace quorvala::updater {

// Where a file's bytes come from: fills `buf` with up to `cap` bytes and
// returns how many, 0 at the end; an error text when reading fails.
using ByteSource = std::function<Result<size_t, std::string>(char* buf, size_t cap)>;

// Finds the regular file `<top>/bin/<name>` (or `bin/<name>`) in the .tar.gz
// package open at `fd` (read from its start; the first such entry counts) and
// hands `use` a source of its contents, answering what `use` answers. Fails
// when the package is not gzip-compressed tar, is malformed or cut short,
// holds no such file (a link by that name does not count), or inflates to
// more than `max_inflated` bytes before the file has been read.
Result<void, std::string> with_package_file(int fd, std::string_view name, size_t max_inflated,
                                            const std::function<Result<void, std::string>(const ByteSource&)>& use);

}  // namespace quorvala::updater
