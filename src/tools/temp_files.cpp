/*
 * Provides a temporary folder private to the current user, new files inside it, and the wall clock
 * time. PrivateFolder::open makes or adopts the folder and keeps a descriptor to it, through which
 * files are later created and removed. A file from create_unique goes on to finish, which writes
 * the content and closes it, deleting it again if that fails.
 */
#include "tools/temp_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>

namespace quorvala::tools {

namespace stdfs = std::filesystem;

stdfs::path temp_root() {
    const char* t = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset; otherwise the folder would land in the working directory.
    if (t && *t) return stdfs::path(t);
    return stdfs::path("/tmp");
}

PrivateFolder::~PrivateFolder() {
    if (fd_ >= 0) ::close(fd_);
}

Result<PrivateFolder> PrivateFolder::open(const std::string& name) {
    const stdfs::path root = temp_root();
    std::error_code ec;
    stdfs::create_directories(root, ec);
    if (ec) return YollError::io(ec.value());
    const stdfs::path dir = root / name;
    // An existing folder is accepted here and has to pass the checks below.
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return YollError::io(errno);

    auto unsafe = [&](const char* why) {
        return YollError::io_text("Refusing temporary folder " + dir.string() + ": " + why);
    };
    // O_NOFOLLOW refuses a link in the last path component. The later checks use this descriptor,
    // not the path, so they hold for the very folder that was opened.
    int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        int e = errno;
        if (e == ELOOP || e == ENOTDIR) return unsafe("it is not a real folder");
        return YollError::io(e);
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        int e = errno;
        ::close(fd);
        return YollError::io(e);
    }
    if (!S_ISDIR(st.st_mode)) {
        ::close(fd);
        return unsafe("it is not a real folder");
    }
    if (st.st_uid != ::geteuid()) {
        ::close(fd);
        return unsafe("it belongs to another user");
    }
    // Also corrects a new folder whose mode was narrowed by the umask.
    if ((st.st_mode & 07777) != 0700 && ::fchmod(fd, 0700) != 0) {
        int e = errno;
        ::close(fd);
        return YollError::io(e);
    }
    // From here f holds the descriptor; the failure paths above had to close it themselves.
    PrivateFolder f;
    f.fd_ = fd;
    f.path_ = dir;
    return f;
}

// name_for must give a different name for each bump, relative to the folder, since openat ignores
// fd_ for an absolute path.
Result<PrivateFolder::NewFile> PrivateFolder::create_unique(const std::function<std::string(uint64_t)>& name_for) const {
    // Bounded: a folder flooded with names is an error, not an endless loop.
    for (uint64_t bump = 0; bump < 100000; ++bump) {
        std::string name = name_for(bump);
        // O_EXCL makes the test for an existing name and the creation one step, so no existing
        // file is opened.
        int fd = ::openat(fd_, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0) return NewFile{fd, std::move(name)};
        if (errno != EEXIST) return YollError::io(errno);
    }
    return YollError::io(EEXIST);
}

void PrivateFolder::discard(const NewFile& file) const { ::unlinkat(fd_, file.name.c_str(), 0); }

// Takes over file.fd and closes it on every path, so the caller must not use it afterwards.
VoidResult PrivateFolder::finish(NewFile file, std::string_view bytes) const {
    size_t off = 0;
    while (off < bytes.size()) {
        ssize_t n = ::write(file.fd, bytes.data() + off, bytes.size() - off);
        if (n < 0) {
            if (errno == EINTR) continue;
            int e = errno;
            ::close(file.fd);
            discard(file);
            return YollError::io(e);
        }
        off += static_cast<size_t>(n);
    }
    if (::close(file.fd) != 0 && errno != EINTR) {
        int e = errno;
        discard(file);
        return YollError::io(e);
    }
    return {};
}

WallClock wall_clock_now() {
    auto since = std::chrono::system_clock::now().time_since_epoch();
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
    // A clock before 1970 gives the default value, as a negative count would wrap in the unsigned
    // fields. Otherwise 1500000000 ns becomes 1 second and 500000000 nanos.
    if (ns < 0) return {};
    WallClock c;
    c.seconds = static_cast<uint64_t>(ns / 1000000000);
    c.nanos = static_cast<uint32_t>(ns % 1000000000);
    return c;
}

}  // namespace quorvala::tools
