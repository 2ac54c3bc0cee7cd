// Running a piece of a test as an ordinary user, so that file and folder
// permissions hold for it even when the tests run as root.
#pragma once

#include <grp.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <optional>
#include <string>

namespace quorvala::test {

// In a child process: as root, become the user nobody (no groups); false
// when the switch failed.
inline bool become_nobody_if_root() {
    if (::geteuid() != 0) return true;
    return ::setgroups(0, nullptr) == 0 && ::setresgid(65534, 65534, 65534) == 0 &&
           ::setresuid(65534, 65534, 65534) == 0;
}

// Runs `fn` in a child process; true when it returned true. As root (and with
// `drop_root`) the child first becomes the user nobody.
inline bool in_child(const std::function<bool()>& fn, bool drop_root = true) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (drop_root && !become_nobody_if_root()) ::_exit(3);
        ::_exit(fn() ? 0 : 1);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Runs `fn` in a child process (as the user nobody when root and
// `drop_root`) and returns the text it answered; nothing when the child did
// not end normally.
inline std::optional<std::string> child_answer(const std::function<std::string()>& fn, bool drop_root = true) {
    int fds[2];
    if (::pipe(fds) != 0) return std::nullopt;
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        if (drop_root && !become_nobody_if_root()) ::_exit(3);
        const std::string out = fn();
        (void)!::write(fds[1], out.data(), out.size());
        ::_exit(0);
    }
    ::close(fds[1]);
    std::string out;
    char buf[4096];
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
    return out;
}

}  // namespace quorvala::test
