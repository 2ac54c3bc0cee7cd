/*
 * Reads whole files and replaces files atomically, reporting failures as errno values. A write
 * follows links to the real target, fills a temporary file beside it, syncs it and renames it over
 * the target, so a reader sees either the old content or the new. Writes take no lock themselves:
 * callers that read, change and write back a file should hold its path lock throughout. Those
 * locks work only within this process.
 */
#include "core/fs.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <map>
#include <memory>
#include <random>
#include <utility>

namespace quorvala::fs {

namespace stdfs = std::filesystem;

// Reads to the end, refusing more than `max_bytes`; `size_hint` is what
// fstat said.
static Result<std::string, int> read_fd(int fd, size_t max_bytes, off_t size_hint) {
    std::string out;
    // The size is only a hint for the allocation; reading goes on to the end of the file, even
    // where fstat reports 0.
    if (size_hint > 0) out.reserve(std::min(static_cast<size_t>(size_hint), max_bytes));
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            // A signal interrupted the read before any data came, so it is simply repeated.
            if (errno == EINTR) continue;
            return errno;
        }
        if (n == 0) break;
        if (out.size() + static_cast<size_t>(n) > max_bytes) return EFBIG;  // it grew meanwhile
        out.append(buf, static_cast<size_t>(n));
    }
    return out;
}

Result<std::string, int> read_file(const stdfs::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return errno;
    struct stat st {};
    // If fstat fails, the read still goes ahead: `st` was zeroed, so only the size hint is lost.
    if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        ::close(fd);
        return EISDIR;
    }
    // SIZE_MAX means no limit, so the whole file ends up in memory.
    auto out = read_fd(fd, SIZE_MAX, st.st_size);
    ::close(fd);
    return out;
}

Result<std::string, int> read_regular_file(const stdfs::path& path, size_t max_bytes, bool follow_links) {
    // Looked at before opening: opening a device or a FIFO may itself have
    // effects, or wait.
    struct stat st {};
    // lstat reports the link itself, which the next line refuses with ELOOP; stat reports what the
    // link leads to.
    if ((follow_links ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st)) != 0) return errno;
    if (S_ISLNK(st.st_mode)) return ELOOP;
    if (S_ISDIR(st.st_mode)) return EISDIR;
    if (!S_ISREG(st.st_mode)) return EINVAL;
    if (static_cast<uint64_t>(st.st_size) > max_bytes) return EFBIG;
    // Checked again on what was opened, in case the name changed meanwhile.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | (follow_links ? 0 : O_NOFOLLOW));
    // O_NONBLOCK keeps the open from waiting if the name has become a FIFO, and O_NOFOLLOW fails
    // if it has become a link.
    if (fd < 0) return errno;
    // Run as a lambda so that every return inside it passes the one close below.
    auto out = [&]() -> Result<std::string, int> {
        if (::fstat(fd, &st) != 0) return errno;
        if (!S_ISREG(st.st_mode)) return S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
        if (static_cast<uint64_t>(st.st_size) > max_bytes) return EFBIG;
        return read_fd(fd, max_bytes, st.st_size);
    }();
    ::close(fd);
    return out;
}

// Follows symbolic links (up to a bound) so the link itself stays in place.
static stdfs::path resolve_link_target(const stdfs::path& path) {
    stdfs::path p = path;
    for (int i = 0; i < 40; ++i) {
        std::error_code ec;
        auto st = stdfs::symlink_status(p, ec);
        // A name that does not exist ends the walk too, so a dangling link resolves to the file it
        // names, which a write can then create.
        if (ec || !stdfs::is_symlink(st)) return p;
        auto target = stdfs::read_symlink(p, ec);
        if (ec) return p;
        // A relative target counts from the link's own directory, not the working directory:
        // "/a/link" to "../b" gives "/a/../b".
        p = target.is_absolute() ? target : p.parent_path() / target;
    }
    return p;
}

// On success the caller owns both the descriptor and the file: it must close the one and rename or
// unlink the other. The file sits beside the target because rename works only within one file
// system.
Result<std::pair<stdfs::path, int>, int> create_temp_sibling(const stdfs::path& target, const std::string& suffix,
                                                             bool read_write) {
    static constexpr char kChars[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    thread_local std::mt19937_64 rng{std::random_device{}() ^ (static_cast<uint64_t>(::getpid()) << 32)};
    // The array holds 62 characters and a terminating zero, so sizeof is 63 and the last valid
    // index is 61.
    std::uniform_int_distribution<size_t> pick(0, sizeof kChars - 2);
    int err = EEXIST;
    // Only a name already taken is worth another try; any other error ends the loop and is
    // returned.
    for (int attempt = 0; attempt < 100 && err == EEXIST; ++attempt) {
        std::string unique;
        for (int i = 0; i < 8; ++i) unique += kChars[pick(rng)];
        stdfs::path tmp = target;
        tmp += "." + unique + suffix;
        // O_EXCL makes sure the file is new, and 0600 keeps it private to the owner until the
        // writer sets the final mode.
        int fd = ::open(tmp.c_str(), (read_write ? O_RDWR : O_WRONLY) | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd >= 0) return std::make_pair(tmp, fd);
        err = errno;
    }
    return err;
}

Result<void, int> atomic_write(const stdfs::path& path, std::string_view bytes, const AtomicWriteOptions& opts) {
    return atomic_write_with(
        path,
        [bytes](int fd) {
            size_t off = 0;
            while (off < bytes.size()) {
                ssize_t n = ::write(fd, bytes.data() + off, bytes.size() - off);
                if (n < 0) {
                    if (errno == EINTR) continue;
                    return errno;
                }
                // write() may take only part: of 10 bytes it may accept 4, and the next round
                // offers the remaining 6.
                off += static_cast<size_t>(n);
            }
            return 0;
        },
        opts);
}

// `fill` writes the content and returns 0 or an errno value. It must leave the descriptor open,
// since it is synced and closed here.
Result<void, int> atomic_write_with(const stdfs::path& path, const std::function<int(int fd)>& fill,
                                    const AtomicWriteOptions& opts) {
    const stdfs::path target = resolve_link_target(path);
    mode_t mode = opts.new_file_mode;
    struct stat st {};
    // An existing file keeps its permissions; the mask drops the file type bits, so 0100644
    // becomes 0644.
    if (::stat(target.c_str(), &st) == 0) mode = st.st_mode & 07777;

    auto created = create_temp_sibling(target, opts.tmp_suffix);
    if (!created) return created.error();
    const stdfs::path tmp = created.value().first;
    const int fd = created.value().second;
    // Takes the error by value, because close and unlink may overwrite errno.
    auto fail = [&](int e) -> Result<void, int> {
        ::close(fd);
        ::unlink(tmp.c_str());
        return e;
    };
    if (const int e = fill(fd); e != 0) return fail(e);
    // Set explicitly, since the file was created with 0600; unlike the mode given to open, this
    // one is not reduced by the umask.
    if (::fchmod(fd, mode) != 0) return fail(errno);
    // The data must reach the disk before the rename, or a crash could leave the target's name on
    // incomplete content.
    if (::fsync(fd) != 0) return fail(errno);
    // Does not go through fail(), which would close the descriptor a second time, when its number
    // may already belong to another file.
    if (::close(fd) != 0) {
        int e = errno;
        ::unlink(tmp.c_str());
        return e;
    }
    if (::rename(tmp.c_str(), target.c_str()) != 0) {
        int e = errno;
        ::unlink(tmp.c_str());
        return e;
    }
    // Make the rename durable.
    auto dir = target.parent_path();
    // A bare file name has no parent path, so "." stands in. Failures here are not reported, as
    // the new content is already in place.
    int dfd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
    return {};
}

std::unique_lock<std::mutex> lock_path(const stdfs::path& path) {
    static std::mutex table_mutex;
    static std::map<std::string, std::unique_ptr<std::mutex>> table;
    std::error_code ec;
    // Links, relative paths and "." parts are resolved first, so that different spellings of one
    // file share a mutex.
    auto abs = stdfs::absolute(resolve_link_target(path), ec);
    std::string key = (ec ? path : abs.lexically_normal()).string();
    std::mutex* m;
    {
        std::lock_guard g(table_mutex);
        auto& slot = table[key];
        // Entries are never removed, so the pointer stays valid after the table is unlocked.
        if (!slot) slot = std::make_unique<std::mutex>();
        m = slot.get();
    }
    // Taken after the table lock is released, so waiting for one path does not block the others.
    // The mutex is not recursive: a thread must not lock the same path twice.
    return std::unique_lock<std::mutex>(*m);
}

void set_cloexec(int fd) {
    int flags = ::fcntl(fd, F_GETFD);
    // The flags are read first so that any others survive; a failure is ignored.
    if (flags >= 0) ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
}

}  // namespace quorvala::fs
