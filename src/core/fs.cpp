#include "core/fs.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <map>
#include <memory>

namespace quorvala::fs {

namespace stdfs = std::filesystem;

static Result<std::string, int> read_whole(const stdfs::path& path, bool regular_only) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | (regular_only ? O_NONBLOCK : 0));
    if (fd < 0) return errno;
    std::string out;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && (S_ISDIR(st.st_mode) || (regular_only && !S_ISREG(st.st_mode)))) {
        ::close(fd);
        return S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    }
    if (st.st_size > 0) out.reserve(static_cast<size_t>(st.st_size));
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            int e = errno;
            ::close(fd);
            return e;
        }
        if (n == 0) break;
        out.append(buf, static_cast<size_t>(n));
    }
    ::close(fd);
    return out;
}

Result<std::string, int> read_file(const stdfs::path& path) { return read_whole(path, false); }
Result<std::string, int> read_regular_file(const stdfs::path& path) { return read_whole(path, true); }

// Follows symbolic links (up to a bound) so the link itself stays in place.
static stdfs::path resolve_link_target(const stdfs::path& path) {
    stdfs::path p = path;
    for (int i = 0; i < 40; ++i) {
        std::error_code ec;
        auto st = stdfs::symlink_status(p, ec);
        if (ec || !stdfs::is_symlink(st)) return p;
        auto target = stdfs::read_symlink(p, ec);
        if (ec) return p;
        p = target.is_absolute() ? target : p.parent_path() / target;
    }
    return p;
}

Result<void, int> atomic_write(const stdfs::path& path, std::string_view bytes, const AtomicWriteOptions& opts) {
    const stdfs::path target = resolve_link_target(path);
    static std::atomic<unsigned> counter{0};
    stdfs::path tmp = target;
    tmp += opts.tmp_suffix;
    // A unique name when the conventional one is taken by a concurrent writer
    // or a stale file we must not follow.
    mode_t mode = opts.new_file_mode;
    struct stat st {};
    if (::stat(target.c_str(), &st) == 0) mode = st.st_mode & 07777;

    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0 && errno == EEXIST) {
        // A leftover temporary file from a crash: replace it, never write through it.
        ::unlink(tmp.c_str());
        fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0 && errno == EEXIST) {
            tmp += "." + std::to_string(::getpid()) + "." + std::to_string(counter++);
            fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        }
    }
    if (fd < 0) return errno;
    auto fail = [&](int e) -> Result<void, int> {
        ::close(fd);
        ::unlink(tmp.c_str());
        return e;
    };
    size_t off = 0;
    while (off < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + off, bytes.size() - off);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(errno);
        }
        off += static_cast<size_t>(n);
    }
    if (::fchmod(fd, mode) != 0) return fail(errno);
    if (::fsync(fd) != 0) return fail(errno);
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
    auto abs = stdfs::absolute(resolve_link_target(path), ec);
    std::string key = (ec ? path : abs.lexically_normal()).string();
    std::mutex* m;
    {
        std::lock_guard g(table_mutex);
        auto& slot = table[key];
        if (!slot) slot = std::make_unique<std::mutex>();
        m = slot.get();
    }
    return std::unique_lock<std::mutex>(*m);
}

void set_cloexec(int fd) {
    int flags = ::fcntl(fd, F_GETFD);
    if (flags >= 0) ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
}

}  // namespace quorvala::fs
