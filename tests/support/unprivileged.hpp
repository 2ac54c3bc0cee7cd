// Running a piece of a test as an ordinary user, so that file and folder
// permissions hold for it even when the tests run as root.
#pragma once

#include <grp.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

namespace quorvala::test {

// Runs `fn` in a child process; true when it returned true. As root (and with
// `drop_root`) the child first becomes the user nobody.
inline bool in_child(const std::function<bool()>& fn, bool drop_root = true) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (drop_root && ::geteuid() == 0) {
            if (::setgroups(0, nullptr) != 0 || ::setresgid(65534, 65534, 65534) != 0 ||
                ::setresuid(65534, 65534, 65534) != 0)
                ::_exit(3);
        }
        ::_exit(fn() ? 0 : 1);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace quorvala::test
