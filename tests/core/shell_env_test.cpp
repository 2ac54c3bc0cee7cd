#include "core/shell_env.hpp"
#include "support/temp_home.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>

using namespace quorvala;

namespace {

TEST(LoginEnvParse, LinesAndEdgeCases) {
    auto env = shell_env::parse_env_output(
        "A=1\nB=x=y=z\nEMPTY=\n=skipped\nHAS SPACE=no\nno equals\nTAB\tNAME=ok\nCR=value\r\nA=2\n"
        "MULTI=first\nsecond=line\nLAST=end");
    EXPECT_EQ(env["A"], "2");
    EXPECT_EQ(env["B"], "x=y=z");
    EXPECT_EQ(env["EMPTY"], "");
    EXPECT_EQ(env["TAB\tNAME"], "ok");
    EXPECT_EQ(env["CR"], "value");
    EXPECT_EQ(env["MULTI"], "first");
    EXPECT_EQ(env["second"], "line");
    EXPECT_EQ(env["LAST"], "end");
    EXPECT_EQ(env.count("HAS SPACE"), 0u);
    EXPECT_EQ(env.count(""), 0u);
    EXPECT_EQ(env.size(), 8u);
    auto bad = shell_env::parse_env_output("K=\xff\n");
    EXPECT_EQ(bad["K"], "\xEF\xBF\xBD");
}

// A fake login shell: a script that records each run and prints what it is told.
struct FakeShell {
    test::TempDir dir;
    std::filesystem::path script = dir / "shell.sh";
    std::filesystem::path runs = dir / "runs";
    explicit FakeShell(const std::string& body) {
        std::ofstream(script) << "#!/bin/sh\necho run >> '" << runs.string() << "'\n" << body << "\n";
        ::chmod(script.c_str(), 0755);
    }
    int run_count() const {
        std::ifstream in(runs);
        int n = 0;
        std::string line;
        while (std::getline(in, line)) ++n;
        return n;
    }
};

TEST(LoginEnvCapture, ParsesTheShellsOutputAndCachesIt) {
    FakeShell sh("[ \"$1\" = -ilc ] && [ \"$2\" = env ] && printf 'FROM_LOGIN=yes\\nPATH=/login/bin\\n'");
    test::ScopedEnv shell("SHELL", sh.script.string());
    shell_env::reset_cache_for_tests();
    auto a = shell_env::capture_login_env();
    auto b = shell_env::capture_login_env();
    EXPECT_EQ(a.at("FROM_LOGIN"), "yes");
    EXPECT_EQ(a.at("PATH"), "/login/bin");
    EXPECT_EQ(a, b);
    EXPECT_EQ(sh.run_count(), 1);
    shell_env::reset_cache_for_tests();
}

TEST(LoginEnvCapture, FallsBackToOwnEnvironment) {
    struct Case {
        const char* name;
        const char* body;
    } cases[] = {{"exit status 1", "echo X=1; exit 1"}, {"killed by a signal", "kill -9 $$"}};
    test::ScopedEnv marker("QUORVALA_TEST_MARKER", "own");
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeShell sh(c.body);
        test::ScopedEnv shell("SHELL", sh.script.string());
        shell_env::reset_cache_for_tests();
        auto env = shell_env::capture_login_env();
        EXPECT_EQ(env.at("QUORVALA_TEST_MARKER"), "own");
        EXPECT_EQ(env.count("X"), 0u);
        // The fallback is cached too.
        shell_env::capture_login_env();
        EXPECT_EQ(sh.run_count(), 1);
    }
    {
        test::ScopedEnv shell("SHELL", "");
        shell_env::reset_cache_for_tests();
        EXPECT_EQ(shell_env::capture_login_env().at("QUORVALA_TEST_MARKER"), "own");
    }
    shell_env::reset_cache_for_tests();
}

TEST(LoginEnvCapture, EmptyOutputGivesAnEmptyMap) {
    FakeShell sh("true");
    test::ScopedEnv shell("SHELL", sh.script.string());
    shell_env::reset_cache_for_tests();
    EXPECT_TRUE(shell_env::capture_login_env().empty());
    shell_env::reset_cache_for_tests();
}

TEST(LoginEnvCapture, ABackgroundJobHoldingStandardErrorDoesNotStallIt) {
    // A start-up file starts a job that silences only its output; the job
    // keeps the shell's standard error. The capture still takes the shell's
    // variables as soon as the shell is done.
    test::TempDir jobs;
    const auto job_file = jobs / "job";
    FakeShell sh("sleep 30 >/dev/null & echo $! > '" + job_file.string() + "'; printf 'FROM_LOGIN=yes\\n'");
    test::ScopedEnv shell("SHELL", sh.script.string());
    shell_env::reset_cache_for_tests();
    auto env = shell_env::capture_login_env();
    shell_env::reset_cache_for_tests();
    // The job is the test's own grandchild: it is ended here, and nothing else.
    pid_t job = 0;
    std::ifstream(job_file) >> job;
    std::string cmdline;
    std::getline(std::ifstream("/proc/" + std::to_string(job) + "/cmdline"), cmdline);
    if (job > 1 && cmdline.rfind(std::string("sleep\0" "30", 8), 0) == 0) ::kill(job, SIGKILL);
    EXPECT_EQ(env.count("FROM_LOGIN"), 1u) << "the capture gave up and fell back";
}

TEST(LoginEnvCapture, AShellThatWaitsForInputIsCutOff) {
    // Its start-up files read from the terminal forever; the capture gives up
    // after its time limit and kills the shell's whole session.
    FakeShell sh("sleep 600 & sleep 600");
    test::ScopedEnv shell("SHELL", sh.script.string());
    test::ScopedEnv marker("QUORVALA_TEST_MARKER", "own");
    shell_env::reset_cache_for_tests();
    auto start = std::chrono::steady_clock::now();
    auto env = shell_env::capture_login_env();
    auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(env.at("QUORVALA_TEST_MARKER"), "own");
    EXPECT_LT(took, std::chrono::seconds(30));
    shell_env::reset_cache_for_tests();
}

}  // namespace
