// Private folders in the temporary folder and files created exclusively in
// them. The temporary folder is shared between users, so a folder is only used
// when it is a real folder owned by the current user (mode 0700), and every
// file is created new (never through a planted link) with mode 0600.
#pragma once

#include "core/error.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace quorvala::tools {

// TMPDIR when set (and not empty), else "/tmp".
std::filesystem::path temp_root();

// An open private folder: <temp>/<name>.
class PrivateFolder {
public:
    PrivateFolder() = default;
    PrivateFolder(PrivateFolder&& o) noexcept : fd_(o.fd_), path_(std::move(o.path_)) { o.fd_ = -1; }
    PrivateFolder& operator=(PrivateFolder&&) = delete;
    PrivateFolder(const PrivateFolder&) = delete;
    ~PrivateFolder();

    // Creates <temp>/<name> (and missing parents of the temporary folder) and
    // opens it. Fails with the Io kind when it cannot be created or opened, or
    // when the entry is a link, not a folder, or owned by someone else. A folder
    // of ours with looser permissions is tightened to 0700.
    static Result<PrivateFolder> open(const std::string& name);

    int fd() const { return fd_; }
    const std::filesystem::path& path() const { return path_; }

    struct NewFile {
        int fd = -1;
        std::string name;
    };
    // Creates a new file (O_EXCL, O_NOFOLLOW, mode 0600) named name_for(0);
    // when that name is taken, tries name_for(1), name_for(2), ... so that two
    // files made within one clock tick still get names of their own.
    Result<NewFile> create_unique(const std::function<std::string(uint64_t)>& name_for) const;

    // Writes all bytes to `fd`; on failure removes the file `name` and closes
    // `fd`. On success closes `fd` too.
    VoidResult finish(NewFile file, std::string_view bytes) const;
    // Removes a file created here (after a failed write).
    void discard(const NewFile& file) const;

private:
    int fd_ = -1;
    std::filesystem::path path_;
};

// Wall-clock time since 1970 (0 before 1970).
struct WallClock {
    uint64_t seconds = 0;
    uint32_t nanos = 0;
    uint64_t millis() const { return seconds * 1000 + nanos / 1000000; }
};
WallClock wall_clock_now();

}  // namespace quorvala::tools
