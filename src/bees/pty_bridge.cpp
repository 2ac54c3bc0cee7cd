/*
 * Starts a command on a new pseudo-terminal and copies what it prints into a fixed-size ring and,
 * when one is attached, a channel. spawn_pty settles the environment first, then the working
 * folder, then the program path, because each step uses the one before. It returns two descriptors
 * on the same master, and spawn_read_loop duplicates the master once more for its thread. That
 * thread guards the ring and chunk count with the output's lock and the channel with the slot's,
 * taking them one after the other and never nested.
 */
#include "bees/pty_bridge.hpp"

#include "core/shell_env.hpp"
#include "core/thread.hpp"
#include "core/utf8.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

namespace quorvala {

PtyEnd::~PtyEnd() {
    // A negative number means there is nothing to close. Holders share a PtyEnd through
    // shared_ptr, so the close comes with the last of them.
    if (fd >= 0) ::close(fd);
}

// start_ is the index of the oldest byte and len_ the number held. With capacity 8, start_ 0 and
// len_ 6, appending 4 bytes drops 2, giving start_ 2 and len_ 4. Writing then begins at (2 + 4) %
// 8 = 6, puts 2 bytes at the end and 2 at the front, and len_ is 8.
void OutputBuffer::append(const uint8_t* p, size_t n) {
    const size_t cap = data_.size();
    if (cap == 0 || n == 0) return;
    // Input that fills the ring replaces everything, so only its last cap bytes are copied. Below
    // this branch n is less than cap, which keeps drop under len_ and the copy to two pieces at
    // most.
    if (n >= cap) {
        std::memcpy(data_.data(), p + (n - cap), cap);
        start_ = 0;
        len_ = cap;
        return;
    }
    if (len_ + n > cap) {
        const size_t drop = len_ + n - cap;
        start_ = (start_ + drop) % cap;
        len_ -= drop;
    }
    size_t end = (start_ + len_) % cap;
    const size_t first = std::min(n, cap - end);
    std::memcpy(data_.data() + end, p, first);
    if (first < n) std::memcpy(data_.data(), p + first, n - first);
    len_ += n;
}

// Copies the newest bytes in the order they arrived and leaves the ring unchanged; asking for more
// than it holds gives what there is. With capacity 8, start_ 2 and len_ 8, last(3) reads from (2 +
// 5) % 8 = 7: one byte at the end, then two at the front.
std::vector<uint8_t> OutputBuffer::last(size_t n) const {
    n = std::min(n, len_);
    std::vector<uint8_t> out(n);
    if (n == 0) return out;
    const size_t cap = data_.size();
    const size_t from = (start_ + (len_ - n)) % cap;
    const size_t first = std::min(n, cap - from);
    std::memcpy(out.data(), data_.data() + from, first);
    if (first < n) std::memcpy(out.data() + first, data_.data(), n - first);
    return out;
}

namespace pty_bridge {

namespace {

// An owned descriptor that closes on scope exit unless released.
struct Fd {
    int fd = -1;
    explicit Fd(int f = -1) : fd(f) {}
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    // Leaves -1 behind, so the destructor closes nothing and the caller owns the descriptor.
    int release() {
        int f = fd;
        fd = -1;
        return f;
    }
};

std::string account_shell() {
    struct passwd pw {};
    struct passwd* res = nullptr;
    std::vector<char> buf(16384);
    // pw_shell points into buf, so the returned string has to be a copy made before buf is freed.
    // A failed lookup or a missing entry gives an empty string.
    if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &res) == 0 && res && res->pw_shell) {
        return res->pw_shell;
    }
    return {};
}

bool is_dir(const std::string& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool is_file(const std::string& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The file test comes first because X_OK also succeeds on a folder that may be searched.
bool is_executable_file(const std::string& p) { return is_file(p) && ::access(p.c_str(), X_OK) == 0; }

std::string join(const std::string& dir, const std::string& name) {
    if (dir.empty()) return name;
    return dir.back() == '/' ? dir + name : dir + "/" + name;
}

// `p` as an absolute path: a relative one counts from `base` (absolute).
std::string absolute_from(const std::string& base, const std::string& p) {
    return !p.empty() && p.front() == '/' ? p : join(base, p);
}

// Resolves the program as the child will run it, to an absolute path (the
// child changes into its working folder before it starts the program): an
// absolute name as is, a relative one from the working folder when it exists
// there, else from PATH, whose relative entries count from the working folder
// as they would for a shell started there.
Result<std::string> resolve_program(const std::string& prog, const std::string& cwd, const process::Env& env) {
    auto not_found = [&] {
        return YollError::pty("Unable to spawn " + prog +
                              " because it doesn't exist on the filesystem and was not found in PATH");
    };
    if (prog.empty()) return not_found();
    // An absolute path is passed on unchecked; whether it can run is left to the spawn.
    if (prog.front() == '/') return prog;
    std::string own;
    {
        char buf[4096];
        if (::getcwd(buf, sizeof buf)) own = buf;
    }
    const std::string base = cwd.empty() ? own : absolute_from(own, cwd);
    std::string candidate = join(base, prog);
    // The working folder wins over PATH even for a bare name: with base /srv/app, "run" becomes
    // /srv/app/run when that is a regular file. The execute permission is tested only for PATH
    // hits.
    if (is_file(candidate)) return candidate;
    auto it = env.find("PATH");
    if (it != env.end()) {
        const std::string& path = it->second;
        size_t start = 0;
        while (start <= path.size()) {
            size_t end = path.find(':', start);
            if (end == std::string::npos) end = path.size();
            std::string dir = path.substr(start, end - start);
            // An empty PATH entry is skipped; the working folder it traditionally stands for has
            // already been tried.
            if (!dir.empty()) {
                std::string c = join(absolute_from(base, dir), prog);
                if (is_executable_file(c)) return c;
            }
            start = end + 1;
        }
    }
    return not_found();
}

}  // namespace

// Quotes and backslashes have no meaning here: a "b c" splits into three words, with the quote
// marks kept in the last two.
std::vector<std::string> split_words(const std::string& command) {
    std::vector<std::string> words;
    std::string cur;
    size_t i = 0;
    while (i < command.size()) {
        const size_t start = i;
        const uint32_t cp = utf8::next(command, i);
        // An invalid sequence counts as part of a word, and its raw bytes are copied unchanged
        // from start up to i.
        if (cp != utf8::kInvalid && utf8::is_white_space(cp)) {
            if (!cur.empty()) words.push_back(std::move(cur));
            // A moved-from string has an unspecified value, so it must be cleared before the next
            // word is built.
            cur.clear();
        } else {
            cur.append(command, start, i - start);
        }
    }
    if (!cur.empty()) words.push_back(std::move(cur));
    return words;
}

Result<PtyHandle> spawn_pty(const std::string& command, const std::optional<std::string>& working_dir,
                            const std::map<std::string, std::string>& env, uint16_t cols, uint16_t rows,
                            bool direct) {
    // The pseudo-terminal, both ends close-on-exec.
    Fd master(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (master.fd < 0) return YollError::pty("failed to openpty: " + YollError::os_error_text(errno));
    // The slave side cannot be opened until it has been granted and unlocked, so both calls come
    // before the child starts.
    if (::grantpt(master.fd) != 0 || ::unlockpt(master.fd) != 0) {
        return YollError::pty("failed to openpty: " + YollError::os_error_text(errno));
    }
    char name[128];
    // The reentrant form fills a local buffer; ptsname would use a static one that another thread
    // could overwrite.
    if (::ptsname_r(master.fd, name, sizeof name) != 0) {
        return YollError::pty("failed to openpty: " + YollError::os_error_text(errno));
    }
    struct winsize ws {};
    ws.ws_row = rows;
    ws.ws_col = cols;
    // The size is set before the child exists, so the program's first size query already gets the
    // right answer.
    if (::ioctl(master.fd, TIOCSWINSZ, &ws) != 0) {
        return YollError::pty("failed to openpty: " + YollError::os_error_text(errno));
    }

    // The program and its arguments.
    const process::Env login = shell_env::capture_login_env();
    std::vector<std::string> argv;
    if (direct) {
        argv = split_words(command);
        if (argv.empty()) return YollError::pty("Cannot start an empty command");
    } else {
        auto sh = login.find("SHELL");
        argv = {sh != login.end() ? sh->second : std::string("/bin/sh"), "-c", command};
    }

    // Environment layers: ours, the login shell's, the bee's, the terminal's.
    process::Env child_env = process::current_env();
    // Each layer replaces whole values: a PATH in the bee's env takes the place of the login
    // shell's and is not appended to it. TERM and COLORTERM come last and override even the bee's
    // own.
    for (const auto& [k, v] : login) child_env[k] = v;
    for (const auto& [k, v] : env) child_env[k] = v;
    child_env["TERM"] = "xterm-256color";
    child_env["COLORTERM"] = "truecolor";
    // This only fills in the variable for the child. The shell that runs the command was chosen
    // above and does not change.
    if (!child_env.count("SHELL")) {
        std::string sh = account_shell();
        if (!sh.empty()) child_env["SHELL"] = sh;
    }

    // Working folder: the configured one when it is a folder, else HOME.
    std::optional<std::string> cwd;
    // A configured path that is not a folder is passed over without an error. HOME is read from
    // the merged environment, so the bee's env can redirect it. With neither, cwd stays unset and
    // the program is looked for from the application's own folder.
    if (working_dir && is_dir(*working_dir)) {
        cwd = *working_dir;
    } else if (auto home = child_env.find("HOME"); home != child_env.end() && is_dir(home->second)) {
        cwd = home->second;
    }

    // Must come after the environment and folder are final, and before child_env is moved into the
    // options.
    auto program = resolve_program(argv[0], cwd.value_or(""), child_env);
    if (!program) return program.error();
    // Keeps the name as it was given for the error message, since argv[0] becomes the resolved
    // path and argv is then moved away.
    const std::string shown = argv[0];
    argv[0] = program.value();

    // Start it on the slave side, which only the child opens.
    process::SpawnOptions opts;
    opts.argv = std::move(argv);
    opts.cwd = cwd;
    opts.env = std::move(child_env);
    opts.tty_path = name;
    auto child = process::spawn(opts);
    if (!child) return YollError::pty("Unable to spawn " + shown + ": " + YollError::os_error_text(child.error()));
    const pid_t pid = child.value().pid;

    // Non-blocking master: the reader polls, writers wait a bounded time.
    int flags = ::fcntl(master.fd, F_GETFL);
    int writer_fd = -1;
    // O_NONBLOCK belongs to the open file description, so setting it once also covers the writer
    // duplicated here and the reader's later duplicate. From this point a failure must also end
    // and reap the child, which is already running.
    if (flags < 0 || ::fcntl(master.fd, F_SETFL, flags | O_NONBLOCK) != 0 ||
        (writer_fd = ::fcntl(master.fd, F_DUPFD_CLOEXEC, 0)) < 0) {
        // Saved first, because ending the child may change errno.
        const int e = errno;
        process::kill_and_reap(pid);
        return YollError::pty("failed to take the terminal's writer: " + YollError::os_error_text(e));
    }
    PtyHandle h;
    h.master = std::make_shared<PtyEnd>(master.release());
    h.writer = std::make_shared<PtyEnd>(writer_fd);
    h.child = pid;
    return h;
}

Result<void> spawn_read_loop(std::string bee_id, const PtyEnd& master, std::shared_ptr<ChannelSlot> slot,
                             std::shared_ptr<OutputState> output, const thread::Starter& start_thread) {
    // With a descriptor of its own the thread does not depend on the caller's PtyEnd; a borrowed
    // number could be closed and reused for another file during a read.
    const int fd = ::fcntl(master.fd, F_DUPFD_CLOEXEC, 0);
    if (fd < 0) return YollError::pty("failed to clone the terminal's reader: " + YollError::os_error_text(errno));
    auto reader = std::make_shared<PtyEnd>(fd);
    const bool started = start_thread(
        "pty-read-" + bee_id, [reader, slot = std::move(slot), output = std::move(output)] {
            uint8_t buf[4096] = {};
            for (;;) {
                ssize_t n = ::read(reader->fd, buf, sizeof buf);
                if (n == 0) break;
                if (n < 0) {
                    if (errno == EINTR) continue;
                    if (errno == EAGAIN) {
                        // Waits without a time limit. A hangup wakes poll as well, and the next
                        // read then reports the end.
                        struct pollfd p {reader->fd, POLLIN, 0};
                        if (::poll(&p, 1, -1) < 0 && errno != EINTR) break;
                        continue;
                    }
                    break;  // EIO: every holder of the slave side is gone
                }
                uint64_t chunk;
                {
                    std::lock_guard g(output->m);
                    output->buffer.append(buf, static_cast<size_t>(n));
                    // The number is taken under the same lock as the append, so the count matches
                    // what has gone into the ring.
                    chunk = output->chunks++;
                }
                std::shared_ptr<OutputChannel> ch;
                {
                    std::lock_guard g(slot->m);
                    // A channel with from_chunk 5 is not sent chunk 4, which went to the ring
                    // only. The shared_ptr copy keeps the channel alive while it is used without
                    // the lock.
                    if (slot->channel && chunk >= slot->from_chunk) ch = slot->channel;
                }
                // May block while the page catches up: the terminal then holds
                // the child back. false: the channel is gone, stop using it.
                if (ch && !ch->send(buf, static_cast<size_t>(n))) {
                    std::lock_guard g(slot->m);
                    // The slot may have been given another channel while send was blocked, so only
                    // the one that failed is removed.
                    if (slot->channel == ch) slot->channel.reset();
                }
            }
            {
                // Set under the lock, so a waiter that checks the flag under the same lock cannot
                // miss the notification that follows.
                std::lock_guard g(output->m);
                output->ended = true;
            }
            output->ended_cv.notify_all();
        });
    // No reader: the spawn fails, and the caller ends the child it started.
    if (!started) return YollError::pty("Failed to spawn read thread: " + YollError::os_error_text(EAGAIN));
    return {};
}

Result<void> resize(const PtyEnd& master, uint16_t cols, uint16_t rows) {
    struct winsize ws {};
    ws.ws_row = rows;
    ws.ws_col = cols;
    // When the size changes, the kernel sends SIGWINCH to the terminal's foreground process group,
    // which lets programs redraw.
    if (::ioctl(master.fd, TIOCSWINSZ, &ws) != 0) return YollError::pty(YollError::os_error_text(errno));
    return {};
}

}  // namespace pty_bridge
}  // namespace quorvala
