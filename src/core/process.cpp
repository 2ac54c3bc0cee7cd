#include "core/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include "core/thread.hpp"

#include <cerrno>
#include <cstring>

extern char** environ;

namespace quorvala::process {

bool Output::exited_ok() const { return WIFEXITED(wait_status) && WEXITSTATUS(wait_status) == 0; }
std::optional<int> Output::exit_code() const {
    if (WIFEXITED(wait_status)) return WEXITSTATUS(wait_status);
    return std::nullopt;
}

Env current_env() {
    Env env;
    for (char** e = environ; e && *e; ++e) {
        const char* eq = std::strchr(*e, '=');
        if (!eq) continue;
        env.emplace(std::string(static_cast<const char*>(*e), eq), std::string(eq + 1));
    }
    return env;
}

std::string find_in_path(const std::string& name, const std::string& path_value) {
    if (name.empty()) return {};
    if (name.find('/') != std::string::npos) return name;
    size_t start = 0;
    while (start <= path_value.size()) {
        size_t end = path_value.find(':', start);
        if (end == std::string::npos) end = path_value.size();
        std::string dir = path_value.substr(start, end - start);
        if (dir.empty()) dir = ".";
        std::string cand = dir + "/" + name;
        struct stat st {};
        if (::stat(cand.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(cand.c_str(), X_OK) == 0) return cand;
        start = end + 1;
    }
    return {};
}

static bool make_pipe(int fds[2]) { return ::pipe2(fds, O_CLOEXEC) == 0; }

static void close_fd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

// Child side after fork: only async-signal-safe calls from here on.
[[noreturn]] static void child_exec(const SpawnOptions& o, const char* file, char* const* argv, char* const* envp,
                                    int in_fd, int out_fd, int err_fd, int err_pipe) {
    auto fail = [&](int e) {
        ssize_t r = ::write(err_pipe, &e, sizeof e);
        (void)r;
        ::_exit(127);
    };
    // Default signal dispositions and an empty mask.
    for (int s = 1; s < NSIG; ++s) {
        if (s == SIGKILL || s == SIGSTOP) continue;
        struct sigaction sa {};
        sa.sa_handler = SIG_DFL;
        ::sigaction(s, &sa, nullptr);
    }
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);

    if (o.tty_fd >= 0 || o.new_session) {
        if (::setsid() < 0) fail(errno);
    }
    if (o.tty_fd >= 0) {
        if (::ioctl(o.tty_fd, TIOCSCTTY, 0) < 0) fail(errno);
        in_fd = out_fd = err_fd = o.tty_fd;
    }
    // Move the three descriptors into place. dup2 clears close-on-exec.
    int fds[3] = {in_fd, out_fd, err_fd};
    // Protect against a source descriptor that sits in 0..2 being clobbered.
    for (int i = 0; i < 3; ++i) {
        if (fds[i] >= 0 && fds[i] < 3) {
            int d = ::fcntl(fds[i], F_DUPFD_CLOEXEC, 3);
            if (d < 0) fail(errno);
            fds[i] = d;
        }
    }
    for (int i = 0; i < 3; ++i) {
        if (::dup2(fds[i], i) < 0) fail(errno);
    }
    // Close everything else, keeping the error pipe (close-on-exec) open.
    long maxfd = ::sysconf(_SC_OPEN_MAX);
    if (maxfd < 0 || maxfd > 65536) maxfd = 65536;
    if (::syscall(SYS_close_range, 3u, static_cast<unsigned>(err_pipe) - 1u, 0u) != 0) {
        for (int fd = 3; fd < err_pipe; ++fd) ::close(fd);
    }
    if (::syscall(SYS_close_range, static_cast<unsigned>(err_pipe) + 1u, ~0u, 0u) != 0) {
        for (long fd = err_pipe + 1; fd < maxfd; ++fd) ::close(static_cast<int>(fd));
    }
    if (o.cwd && ::chdir(o.cwd->c_str()) != 0) fail(errno);
    ::execve(file, argv, envp);
    fail(errno);
    ::_exit(127);
}

Result<Child, int> spawn(const SpawnOptions& o) {
    if (o.argv.empty() || o.argv[0].empty()) return ENOENT;
    // Everything the child needs is prepared here, before the fork.
    Env env_map = o.env ? *o.env : current_env();
    std::string path_value = env_map.count("PATH") ? env_map["PATH"] : "/usr/local/bin:/usr/bin:/bin";
    std::string file = find_in_path(o.argv[0], path_value);
    if (file.empty()) return ENOENT;
    std::vector<char*> argv;
    for (auto& a : o.argv) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<std::string> env_strs;
    env_strs.reserve(env_map.size());
    for (auto& [k, v] : env_map) env_strs.push_back(k + "=" + v);
    std::vector<char*> envp;
    for (auto& s : env_strs) envp.push_back(s.data());
    envp.push_back(nullptr);

    int null_fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null_fd < 0) return errno;
    int in[2] = {-1, -1}, out[2] = {-1, -1}, err[2] = {-1, -1}, ep[2] = {-1, -1};
    auto cleanup = [&] {
        for (int* p : {in, out, err, ep}) {
            close_fd(p[0]);
            close_fd(p[1]);
        }
        close_fd(null_fd);
    };
    if ((o.stdin_mode == Stdio::Pipe && !make_pipe(in)) || (o.stdout_mode == Stdio::Pipe && !make_pipe(out)) ||
        (o.stderr_mode == Stdio::Pipe && !make_pipe(err)) || !make_pipe(ep)) {
        int e = errno;
        cleanup();
        return e;
    }
    auto pick = [&](Stdio m, int pipe_end, int std_fd) {
        if (m == Stdio::Pipe) return pipe_end;
        if (m == Stdio::Inherit) return std_fd;
        return null_fd;
    };
    int cin = pick(o.stdin_mode, in[0], 0), cout = pick(o.stdout_mode, out[1], 1), cerr = pick(o.stderr_mode, err[1], 2);

    pid_t pid = ::fork();
    if (pid < 0) {
        int e = errno;
        cleanup();
        return e;
    }
    if (pid == 0) child_exec(o, file.c_str(), argv.data(), envp.data(), cin, cout, cerr, ep[1]);

    close_fd(ep[1]);
    int child_errno = 0;
    ssize_t n;
    do {
        n = ::read(ep[0], &child_errno, sizeof child_errno);
    } while (n < 0 && errno == EINTR);
    if (n == static_cast<ssize_t>(sizeof child_errno)) {
        (void)wait(pid);
        cleanup();
        return child_errno ? child_errno : ECHILD;
    }
    Child c;
    c.pid = pid;
    c.stdin_fd = in[1];
    in[1] = -1;
    c.stdout_fd = out[0];
    out[0] = -1;
    c.stderr_fd = err[0];
    err[0] = -1;
    cleanup();
    return c;
}

Result<Output, int> run(SpawnOptions o, std::optional<std::chrono::milliseconds> timeout, StderrTo stderr_to) {
    o.stdout_mode = Stdio::Pipe;
    o.stderr_mode = stderr_to == StderrTo::Collect ? Stdio::Pipe : Stdio::Null;
    if (o.stdin_mode == Stdio::Pipe) o.stdin_mode = Stdio::Null;
    auto spawned = spawn(o);
    if (!spawned) return spawned.error();
    Child c = spawned.value();
    Output result;
    auto deadline = timeout ? std::optional(std::chrono::steady_clock::now() + *timeout) : std::nullopt;
    // A descriptor of -1 (stderr on the null device) is left out by poll.
    struct pollfd pfd[2] = {{c.stdout_fd, POLLIN, 0}, {c.stderr_fd, POLLIN, 0}};
    std::string* sinks[2] = {&result.out, &result.err};
    int open_count = c.stderr_fd >= 0 ? 2 : 1;
    char buf[65536];
    while (open_count > 0) {
        int wait_ms = -1;
        if (deadline) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) {
                result.timed_out = true;
                break;
            }
            wait_ms = static_cast<int>(left.count());
        }
        int r = ::poll(pfd, 2, wait_ms);
        if (r < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (int i = 0; i < 2; ++i) {
            if (pfd[i].fd < 0 || !(pfd[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            ssize_t n = ::read(pfd[i].fd, buf, sizeof buf);
            if (n > 0) {
                sinks[i]->append(buf, static_cast<size_t>(n));
            } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
                ::close(pfd[i].fd);
                pfd[i].fd = -1;
                --open_count;
            }
        }
    }
    if (result.timed_out) {
        if (o.new_session || o.tty_fd >= 0) kill_group(c.pid, SIGKILL);
        else ::kill(c.pid, SIGKILL);
    }
    for (auto& p : pfd)
        if (p.fd >= 0) ::close(p.fd);
    result.wait_status = wait(c.pid).value_or(0);
    return result;
}

std::optional<int> wait(pid_t pid) {
    int status = 0;
    pid_t r;
    do {
        r = ::waitpid(pid, &status, 0);
    } while (r < 0 && errno == EINTR);
    if (r < 0) return std::nullopt;
    return status;
}

void reap_detached(pid_t pid) {
    if (pid <= 0) return;
    // No thread: the zombie stays until the application ends, which is all a
    // process that cannot start a thread can offer.
    (void)thread::start_detached("reap-" + std::to_string(pid), [pid] { (void)wait(pid); });
}

std::vector<pid_t> kill_group_targets(pid_t leader, bool leader_reaped) {
    if (leader <= 1) return {};
    if (leader_reaped) return {-leader};
    return {-leader, leader};
}

void kill_group(pid_t leader, int sig, bool leader_reaped) {
    for (pid_t target : kill_group_targets(leader, leader_reaped)) ::kill(target, sig);
}

void kill_and_reap(pid_t pid) {
    if (pid <= 1) return;
    kill_group(pid, SIGKILL);
    (void)wait(pid);
}

}  // namespace quorvala::process
