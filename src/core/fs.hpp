// File helpers shared by every module: the one atomic whole-file rewrite, a
// lock per path for read-modify-write sequences, and whole-file reads.
#pragma once

#include "core/error.hpp"

#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

namespace quorvala::fs {

// Reads a whole file. On failure returns the errno.
Result<std::string, int> read_file(const std::filesystem::path& path);

// The most a project file read whole may hold (yoll.yml, package.json, an
// untracked file shown as a diff): far beyond any real one, small enough that
// a stray log or image costs nothing.
inline constexpr size_t kProjectFileLimit = 4u << 20;

// Reads a whole file that is a regular file of at most `max_bytes` bytes:
// never blocks on a FIFO, never reads a device, never takes in more than the
// limit. Errors: EINVAL for anything but a regular file (EISDIR for a
// folder), EFBIG past the limit, ELOOP for a symbolic link when
// `follow_links` is false, else the errno of the failed call.
Result<std::string, int> read_regular_file(const std::filesystem::path& path, size_t max_bytes,
                                           bool follow_links = true);

struct AtomicWriteOptions {
    // Mode for a file that does not exist yet (an existing file keeps its own
    // permission bits).
    unsigned new_file_mode = 0644;
    // Suffix of the temporary sibling; ".tmp" gives "settings.json.<random>.tmp".
    std::string tmp_suffix = ".tmp";
};

// Replaces `path` with `bytes` atomically: writes a temporary sibling in full,
// fsyncs it, keeps the original file's permission bits, and renames it over
// the file. The sibling gets a name of its own, created exclusively, so no
// file that is already there (a user's "yoll.yml.tmp", another writer's) is
// ever touched. A symbolic link is followed, so the link stays and its target
// is replaced. On failure the original file is untouched and the temporary
// file removed; the error is the errno.
Result<void, int> atomic_write(const std::filesystem::path& path, std::string_view bytes,
                               const AtomicWriteOptions& opts = {});

// The same rewrite with contents too large to hold: `fill` writes them to the
// temporary sibling's descriptor and returns 0, or an errno (ECANCELED for a
// reason of its own) to abandon the rewrite, leaving the file untouched.
Result<void, int> atomic_write_with(const std::filesystem::path& path, const std::function<int(int fd)>& fill,
                                    const AtomicWriteOptions& opts = {});

// Creates "<target>.<random><suffix>" exclusively (mode 0600, close-on-exec),
// never touching a file already there. Its path and a descriptor open for
// writing; else the errno.
Result<std::pair<std::filesystem::path, int>, int> create_temp_sibling(const std::filesystem::path& target,
                                                                       const std::string& suffix,
                                                                       bool read_write = false);

// A process-wide mutex per (resolved) path. Hold it across a read, change and
// atomic_write of the same file so two rewrites never interleave.
std::unique_lock<std::mutex> lock_path(const std::filesystem::path& path);

// Sets FD_CLOEXEC on a descriptor.
void set_cloexec(int fd);

}  // namespace quorvala::fs
