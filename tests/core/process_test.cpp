/*
 * Starts real child processes and checks what they report about their own arguments, environment,
 * descriptors, signals and session. Cases that need only the outcome use run, which gives back the
 * collected output and the exit status. Cases that must act while the child lives use spawn, read
 * from a pipe or terminal themselves, and then have to collect the child through wait or
 * kill_and_reap. Some cases change state of the test process first, such as an open descriptor or
 * an ignored signal, and undo it before the first assertion that could leave the test early. The
 * checks rely on Linux, since several read /proc.
 */
#include "core/process.hpp"
#include "support/temp_home.hpp"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

using namespace quorvala;

namespace {

TEST(Process, RunsDirectlyWithArgumentsAsWords) {
    process::SpawnOptions o;
    // printf reuses its format until the arguments run out, so three words give three pieces
    // ending in "|". A shell in between would expand $HOME and run the echo.
    o.argv = {"printf", "%s|", "a b", "$HOME", "; echo hi"};
    auto r = process::run(o);
    ASSERT_TRUE(r.ok());
    EXPECT_TRUE(r.value().exited_ok());
    EXPECT_EQ(r.value().out, "a b|$HOME|; echo hi|");
}

TEST(Process, EnvironmentWorkingFolderAndStatus) {
    test::TempDir dir;
    process::SpawnOptions o;
    o.argv = {"/bin/sh", "-c", "pwd; echo \"$ONLY\"; echo err >&2; exit 3"};
    o.cwd = dir.path().string();
    o.env = process::Env{{"ONLY", "this"}, {"PATH", "/usr/bin:/bin"}};
    auto r = process::run(o);
    ASSERT_TRUE(r.ok());
    // The folder is compared in canonical form because pwd may print the resolved path when the
    // temporary folder lies behind a symlink.
    EXPECT_EQ(r.value().out, std::filesystem::canonical(dir.path()).string() + "\nthis\n");
    EXPECT_EQ(r.value().err, "err\n");
    EXPECT_EQ(r.value().exit_code(), 3);
    EXPECT_FALSE(r.value().exited_ok());
}

TEST(Process, StartFailuresAreErrnoValues) {
    struct Case {
        std::vector<std::string> argv;
        std::optional<std::string> cwd;
        int err;
        // Last and defaulted, so the rows that need no terminal can leave it out.
        std::optional<std::string> tty = std::nullopt;
    } cases[] = {
        {{"definitely-not-a-program-xyz"}, std::nullopt, ENOENT},
        {{""}, std::nullopt, ENOENT},
        {{"/etc/passwd"}, std::nullopt, EACCES},
        {{"/bin/true"}, std::string("/no/such/folder"), ENOENT},
        {{"/bin/true"}, std::string("/etc/passwd"), ENOTDIR},
        {{"/bin/true"}, std::nullopt, ENOENT, std::string("/dev/pts/no-such-terminal")},
    };
    for (auto& c : cases) {
        process::SpawnOptions o;
        o.argv = c.argv;
        o.cwd = c.cwd;
        o.tty_path = c.tty;
        auto r = process::spawn(o);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error(), c.err);
    }
}

TEST(Process, ChildInheritsNoDescriptors) {
    // dup2 clears close-on-exec on the new descriptor, so 57 would survive an exec unless the
    // spawn code closes it. The high number keeps it clear of the standard three.
    int leak = ::dup2(::open("/dev/null", O_RDONLY), 57);  // deliberately not close-on-exec
    ASSERT_EQ(leak, 57);
    process::SpawnOptions o;
    o.argv = {"/bin/sh", "-c", "ls /proc/$$/fd"};
    auto r = process::run(o);
    ::close(leak);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r.value().out, "0\n1\n2\n") << "the shell holds only its three standard descriptors";
}

TEST(Process, ChildStartsWithDefaultSignalsAndAnEmptyMask) {
    // The application ignores SIGPIPE and its threads block signals; a child
    // starts with neither, and with none of the C library's own signals
    // ignored.
    struct sigaction ignore {}, old {};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGPIPE, &ignore, &old);
    // Blocked and ignored signals both pass through fork and exec, so without a reset the child
    // would show SIGUSR1 in SigBlk and SIGPIPE in SigIgn.
    sigset_t block, old_mask;
    sigemptyset(&block);
    sigaddset(&block, SIGUSR1);
    ::pthread_sigmask(SIG_BLOCK, &block, &old_mask);
    process::SpawnOptions o;
    // grep is started without a shell, so /proc/self is the spawned child itself and the masks are
    // the ones it was started with.
    o.argv = {"grep", "-E", "^Sig(Ign|Blk)", "/proc/self/status"};
    auto r = process::run(o);
    ::pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
    ::sigaction(SIGPIPE, &old, nullptr);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r.value().out, "SigBlk:\t0000000000000000\nSigIgn:\t0000000000000000\n");
}

// The sed strips the stat line up to the last ") ", leaving state, parent, group and session as $1
// to $4; the child leads both when $3 and $4 equal its pid. Descriptor 3 in the expected list is
// the one the script opens on /dev/tty.
TEST(Process, ATerminalBecomesTheNewSessionsControllingTerminal) {
    // O_NOCTTY keeps the test process from taking the terminal as its own controlling terminal.
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(master, 0);
    ASSERT_EQ(::grantpt(master), 0);
    ASSERT_EQ(::unlockpt(master), 0);
    char name[128];
    ASSERT_EQ(::ptsname_r(master, name, sizeof name), 0);
    test::TempDir dir;
    process::SpawnOptions o;
    // /dev/tty opens only for a process with a controlling terminal; the
    // session's id is the child's own pid.
    o.argv = {"/bin/sh", "-c",
              "tty; pwd; exec 3</dev/tty && echo ctty; set -- $(cat /proc/$$/stat | sed 's/.*) //'); "
              "[ \"$4\" = $$ ] && [ \"$3\" = $$ ] && echo leader; ls -1 /proc/$$/fd"};
    o.tty_path = name;
    o.cwd = dir.path().string();
    auto r = process::spawn(o);
    ASSERT_TRUE(r.ok()) << r.error();
    std::string out;
    char buf[256];
    for (;;) {
        ssize_t n = ::read(master, buf, sizeof buf);
        if (n <= 0) break;  // EIO once the child has gone
        out.append(buf, static_cast<size_t>(n));
    }
    (void)process::wait(r.value().pid);
    ::close(master);
    // The terminal turns each newline written by the child into "\r\n", hence the line ends here.
    EXPECT_EQ(out, std::string(name) + "\r\n" + std::filesystem::canonical(dir.path()).string() +
                       "\r\nctty\r\nleader\r\n0\r\n1\r\n2\r\n3\r\n");
}

TEST(Process, TimeoutKillsTheSession) {
    process::SpawnOptions o;
    // Both sleeps last far longer than the 10 second bound below, so the test passes only if the
    // time limit cuts the run short.
    o.argv = {"/bin/sh", "-c", "sleep 300 & sleep 300"};
    o.new_session = true;
    auto start = std::chrono::steady_clock::now();
    auto r = process::run(o, std::chrono::milliseconds(300));
    ASSERT_TRUE(r.ok());
    EXPECT_TRUE(r.value().timed_out);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

// State letter of a process from /proc ('?' once it is gone).
char state_of(pid_t pid) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    // The command name sits in parentheses and may itself contain ")", so the last one counts. In
    // "12 (a) b) S 1" the state is two characters after it: S.
    if (!std::getline(f, line) || line.rfind(')') == std::string::npos) return '?';
    return line[line.rfind(')') + 2];
}

TEST(Process, KillAndReapEndsTheWholeGroup) {
    process::SpawnOptions o;
    o.argv = {"/bin/sh", "-c", "sleep 300 & echo $!; wait"};
    o.new_session = true;
    o.stdout_mode = process::Stdio::Pipe;
    auto r = process::spawn(o);
    ASSERT_TRUE(r.ok());
    // Reading stops at the newline, not at end of file: the background sleep inherits the pipe and
    // would hold it open for 300 seconds.
    std::string out;
    char c;
    while (::read(r.value().stdout_fd, &c, 1) == 1 && c != '\n') out += c;
    ::close(r.value().stdout_fd);
    const pid_t grandchild = std::stoi(out);

    process::kill_and_reap(r.value().pid);
    EXPECT_EQ(state_of(r.value().pid), '?') << "reaped";
    // The group member is no longer running (gone, or a zombie of its new parent).
    for (int i = 0; i < 200 && state_of(grandchild) != '?' && state_of(grandchild) != 'Z'; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(state_of(grandchild) == '?' || state_of(grandchild) == 'Z');
    EXPECT_EQ(process::wait(r.value().pid), std::nullopt) << "nothing left to wait for";
}

TEST(Process, WaitGivesTheRawStatus) {
    process::SpawnOptions o;
    o.argv = {"/bin/sh", "-c", "exit 7"};
    auto r = process::spawn(o);
    ASSERT_TRUE(r.ok());
    const auto status = process::wait(r.value().pid);
    ASSERT_TRUE(status);
    // The status is in waitpid's encoding, so 7 has to be taken out with the macros and not
    // compared directly.
    EXPECT_TRUE(WIFEXITED(*status));
    EXPECT_EQ(WEXITSTATUS(*status), 7);
}

TEST(Process, KillGroupNeverSignalsTheCallerInitOrEveryone) {
    // What would be signalled, without signalling: 0 is the caller's own
    // group, 1 init (and -1 every process), a negative value a whole group.
    struct Case {
        pid_t leader;
        // Once the leader is reaped its pid may be given to another process, so 4242 drops out and
        // only the group -4242 stays.
        bool reaped;
        std::vector<pid_t> targets;
    } cases[] = {
        {0, false, {}},        {0, true, {}},          {1, false, {}},  {1, true, {}},
        {-1, false, {}},       {-5, false, {}},        {-5, true, {}},  {2, false, {-2, 2}},
        {4242, false, {-4242, 4242}}, {4242, true, {-4242}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(process::kill_group_targets(c.leader, c.reaped), c.targets) << c.leader << " reaped " << c.reaped;
    }
}

TEST(Process, FindInPath) {
    EXPECT_EQ(process::find_in_path("sh", "/nonexistent:/bin"), "/bin/sh");
    EXPECT_EQ(process::find_in_path("sh", "/nonexistent"), "");
    // A name with a slash comes back unchanged without a search, even with an empty path list; a
    // failed search gives an empty string.
    EXPECT_EQ(process::find_in_path("./x", ""), "./x");
}

}  // namespace
