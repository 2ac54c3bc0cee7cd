#include "core/process.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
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

namespace {

// The spawn's attributes and file actions, destroyed with the scope.
struct SpawnPlan {
    posix_spawnattr_t attr;
    posix_spawn_file_actions_t actions;
    bool attr_ok = false, actions_ok = false;
    SpawnPlan() {
        attr_ok = ::posix_spawnattr_init(&attr) == 0;
        actions_ok = ::posix_spawn_file_actions_init(&actions) == 0;
    }
    ~SpawnPlan() {
        if (attr_ok) ::posix_spawnattr_destroy(&attr);
        if (actions_ok) ::posix_spawn_file_actions_destroy(&actions);
    }
    SpawnPlan(const SpawnPlan&) = delete;
    SpawnPlan& operator=(const SpawnPlan&) = delete;
};

// Fills in what the child does between its start and the program's: default
// dispositions for every signal (the application ignores some), an empty
// mask, a new session when asked, the terminal or the three descriptors, only
// those open, then the working folder. 0 or the errno.
int plan_child(SpawnPlan& p, const SpawnOptions& o, int in_fd, int out_fd, int err_fd) {
    if (!p.attr_ok || !p.actions_ok) return ENOMEM;
    // Every signal, also the two the C library keeps for its threads, which
    // sigfillset leaves out: those the child would otherwise start with
    // ignored (and keep across exec).
    sigset_t all, none;
    std::memset(&all, 0xff, sizeof all);
    sigemptyset(&none);
    short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
    if (o.tty_path || o.new_session) flags |= POSIX_SPAWN_SETSID;
    int e = ::posix_spawnattr_setflags(&p.attr, flags);
    if (!e) e = ::posix_spawnattr_setsigdefault(&p.attr, &all);
    if (!e) e = ::posix_spawnattr_setsigmask(&p.attr, &none);
    if (e) return e;
    if (o.tty_path) {
        // Opened after setsid and without O_NOCTTY: it becomes the new
        // session's controlling terminal.
        e = ::posix_spawn_file_actions_addopen(&p.actions, 0, o.tty_path->c_str(), O_RDWR, 0);
        if (!e) e = ::posix_spawn_file_actions_adddup2(&p.actions, 0, 1);
        if (!e) e = ::posix_spawn_file_actions_adddup2(&p.actions, 0, 2);
    } else {
        // dup2 clears close-on-exec, also where a descriptor is already in
        // place (Inherit). No source lies in 0..2 but its own (see spawn).
        const int fds[3] = {in_fd, out_fd, err_fd};
        for (int i = 0; i < 3 && !e; ++i) e = ::posix_spawn_file_actions_adddup2(&p.actions, fds[i], i);
    }
    if (!e) e = ::posix_spawn_file_actions_addclosefrom_np(&p.actions, 3);
    if (!e && o.cwd) e = ::posix_spawn_file_actions_addchdir_np(&p.actions, o.cwd->c_str());
    return e;
}

// Moves a descriptor that lies in 0..2 (the application's own were closed)
// above them, so that placing the child's three cannot overwrite it.
bool lift_above_stdio(int& fd) {
    if (fd < 0 || fd > 2) return true;
    const int d = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
    if (d < 0) return false;
    ::close(fd);
    fd = d;
    return true;
}

}  // namespace

Result<Child, int> spawn(const SpawnOptions& o) {
    if (o.argv.empty() || o.argv[0].empty()) return ENOENT;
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

    int null_fd = -1;
    int in[2] = {-1, -1}, out[2] = {-1, -1}, err[2] = {-1, -1};
    auto cleanup = [&] {
        for (int* p : {in, out, err}) {
            close_fd(p[0]);
            close_fd(p[1]);
        }
        close_fd(null_fd);
    };
    auto fail = [&](int e) -> Result<Child, int> {
        cleanup();
        return e;
    };
    const bool needs_null = !o.tty_path && (o.stdin_mode == Stdio::Null || o.stdout_mode == Stdio::Null ||
                                            o.stderr_mode == Stdio::Null);
    if (needs_null && (null_fd = ::open("/dev/null", O_RDWR | O_CLOEXEC)) < 0) return fail(errno);
    if ((o.stdin_mode == Stdio::Pipe && !make_pipe(in)) || (o.stdout_mode == Stdio::Pipe && !make_pipe(out)) ||
        (o.stderr_mode == Stdio::Pipe && !make_pipe(err))) {
        return fail(errno);
    }
    for (int* fd : {&null_fd, &in[0], &in[1], &out[0], &out[1], &err[0], &err[1]}) {
        if (!lift_above_stdio(*fd)) return fail(errno);
    }
    auto pick = [&](Stdio m, int pipe_end, int std_fd) {
        if (m == Stdio::Pipe) return pipe_end;
        if (m == Stdio::Inherit) return std_fd;
        return null_fd;
    };
    int cin = pick(o.stdin_mode, in[0], 0), cout = pick(o.stdout_mode, out[1], 1), cerr = pick(o.stderr_mode, err[1], 2);

    SpawnPlan plan;
    if (int e = plan_child(plan, o, cin, cout, cerr)) return fail(e);
    pid_t pid = -1;
    // The child shares the application's memory until it runs the program
    // (or fails, and is then reaped by posix_spawn), so nothing is copied.
    if (int e = ::posix_spawn(&pid, file.c_str(), &plan.actions, &plan.attr, argv.data(), envp.data())) return fail(e);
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
        if (o.new_session || o.tty_path) kill_group(c.pid, SIGKILL);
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
