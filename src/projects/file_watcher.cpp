/*
 * Follows one config file with inotify and emits its parsed content to the app when the file is
 * written or replaced. watch_config starts a detached thread that finds the file once, then blocks
 * in read() on events of its folder and reloads through config::load_yoll_config. The thread
 * shares ownership of the App while it runs. If no file is found or the watch cannot be set up, it
 * logs that and ends.
 */
#include "projects/file_watcher.hpp"

#include "core/logging.hpp"
#include "core/thread.hpp"
#include "projects/config.hpp"

#include <spdlog/spdlog.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <system_error>

namespace quorvala::file_watcher {

namespace stdfs = std::filesystem;

namespace {

bool entry_exists(const stdfs::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0;
}

// The least time between two reloads, taken on the steady clock so that setting the system time
// has no effect.
constexpr auto kMinInterval = std::chrono::milliseconds(500);

void run(const std::shared_ptr<App>& app, const std::string& given) {
    const auto resolved = resolve_config_path(given);
    if (!resolved) {
        // Starting outside a project is the common case, not a fault.
        std::error_code ec;
        spdlog::info("No {} in the start-up folder {} or its parent: none is followed", given,
                     stdfs::current_path(ec).string());
        return;
    }
    const stdfs::path path = *resolved;
    // Close-on-exec keeps the descriptor out of programs this process starts.
    const int fd = ::inotify_init1(IN_CLOEXEC);
    if (fd < 0) {
        spdlog::error("Failed to create file watcher: {}", YollError::os_error_text(errno));
        return;
    }
    // The folder is watched, not the file: a rename into place brings a new inode, and a watch on
    // the old one would not see it.
    const stdfs::path folder = path.parent_path();
    // Counted: a writer closed the file, or it was renamed into place. Never
    // a half-written file from a plain modify.
    if (::inotify_add_watch(fd, folder.c_str(), IN_CLOSE_WRITE | IN_MOVED_TO) < 0) {
        spdlog::error("Failed to watch {}: {}", folder.string(), YollError::os_error_text(errno));
        ::close(fd);
        return;
    }
    const std::string name = path.filename().string();
    // Set back beyond kMinInterval so that the first event is not held to be too early.
    auto last_reload = std::chrono::steady_clock::now() - std::chrono::seconds(10);
    alignas(struct inotify_event) char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        for (char* p = buf; p < buf + n;) {
            auto* ev = reinterpret_cast<struct inotify_event*>(p);
            // Advances before any `continue`, or a skipped event would be read forever. A record
            // is the header plus len bytes of padded name.
            p += sizeof(struct inotify_event) + ev->len;
            if (!(ev->mask & (IN_CLOSE_WRITE | IN_MOVED_TO)) || ev->len == 0) continue;
            if (name != ev->name) continue;
            const auto now = std::chrono::steady_clock::now();
            if (now - last_reload < kMinInterval) continue;
            auto cfg = config::load_yoll_config(path);
            if (cfg) {
                if (app) app->emit("config:reloaded", cfg.value().to_ordered_json());
            } else {
                spdlog::warn("Failed to reload config: {}", logging::without_values(cfg.error().display()));
            }
            last_reload = now;
        }
    }
    ::close(fd);
}

}  // namespace

std::optional<stdfs::path> resolve_config_path(const std::string& given) {
    const stdfs::path p(given);
    if (p.is_absolute() && entry_exists(p)) return p;
    std::error_code ec;
    const stdfs::path cwd = stdfs::current_path(ec);
    if (ec) return std::nullopt;
    if (entry_exists(cwd / p)) return cwd / p;
    // The root folder has no parent to try.
    if (cwd.has_relative_path()) {
        const stdfs::path up = cwd.parent_path() / p;
        if (entry_exists(up)) return up;
    }
    return std::nullopt;
}

void watch_config(std::shared_ptr<App> app, std::string file_name) {
    // No thread: the config is simply never reloaded.
    (void)thread::start_detached("config-watcher",
                                 [app = std::move(app), file_name = std::move(file_name)] { run(app, file_name); });
}

}  // namespace quorvala::file_watcher
