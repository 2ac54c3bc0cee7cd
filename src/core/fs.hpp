// File helpers shared by every module: the one atomic whole-file rewrite, a
// lock per path for read-modify-write sequences, and whole-file reads.
#pragma once

#include "core/error.hpp"

#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>

namespace quorvala::fs {

// Reads a whole file. On failure returns the errno.
Result<std::string, int> read_file(const std::filesystem::path& path);
// The same, but only for a regular file (EINVAL otherwise): never blocks on a
// FIFO and never reads a device without end.
Result<std::string, int> read_regular_file(const std::filesystem::path& path);

struct AtomicWriteOptions {
    // Mode for a file that does not exist yet (an existing file keeps its own
    // permission bits).
    unsigned new_file_mode = 0644;
    // Suffix of the temporary sibling; ".tmp" gives "settings.json.tmp".
    std::string tmp_suffix = ".tmp";
};

// Replaces `path` with `bytes` atomically: writes a temporary sibling in full,
// fsyncs it, keeps the original file's permission bits, and renames it over
// the file. A symbolic link is followed, so the link stays and its target is
// replaced. On failure the original file is untouched and the temporary file
// removed; the error is the errno.
Result<void, int> atomic_write(const std::filesystem::path& path, std::string_view bytes,
                               const AtomicWriteOptions& opts = {});

// A process-wide mutex per (resolved) path. Hold it across a read, change and
// atomic_write of the same file so two rewrites never interleave.
std::unique_lock<std::mutex> lock_path(const std::filesystem::path& path);

// Sets FD_CLOEXEC on a descriptor.
void set_cloexec(int fd);

}  // namespace quorvala::fs
