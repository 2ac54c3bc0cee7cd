#include "tools/git.hpp"
#include "core/utf8.hpp"
#include "tools_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

using namespace quorvala;
using namespace quorvala::tools;
namespace fs = std::filesystem;

namespace {

struct ExpectedFile {
    std::string path, status;
    uint32_t insertions, deletions;
};

void expect_files(const GitChangesResult& r, const std::vector<ExpectedFile>& want) {
    ASSERT_EQ(r.files.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
        SCOPED_TRACE(want[i].path);
        EXPECT_EQ(r.files[i].path, want[i].path);
        EXPECT_EQ(r.files[i].status, want[i].status);
        EXPECT_EQ(r.files[i].insertions, want[i].insertions);
        EXPECT_EQ(r.files[i].deletions, want[i].deletions);
    }
}

// The part of the diff the changes panel shows for one path.
std::string section_of(const std::string& diff, const std::string& path) {
    const std::string head = "diff --git a/" + path + " b/" + path;
    size_t start = diff.find(head);
    if (start == std::string::npos) return {};
    size_t end = diff.find("\ndiff --git ", start + 1);
    return diff.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

class GitRepos : public ::testing::Test {
protected:
    test::GitSandbox sandbox;
    fs::path root = sandbox.home();
    fs::path repo = root / "repo";

    void SetUp() override {
        fs::create_directories(repo);
        test::sh(repo, "git init -q");
    }
    void commit_all(const std::string& msg = "c") { test::sh(repo, "git add -A && git commit -q -m '" + msg + "'"); }
};

// ---- branch queries ----

TEST_F(GitRepos, BranchStatesTable) {
    test::write_file(repo / "a.txt", "one\n");
    commit_all();
    test::sh(repo, "git branch dev && git branch Zeta && git branch feature");

    struct Case {
        const char* name;
        std::string setup;
        Json branch;
        Json branches;
    } cases[] = {
        {"clean", "", Json{{"branch", "main"}, {"dirty", false}, {"hasUpstream", false}},
         Json{{"branches", {"Zeta", "dev", "feature", "main"}}, {"current", "main"}}},
        {"only untracked files are dirty", "echo x > 'new file.txt'",
         Json{{"branch", "main"}, {"dirty", true}, {"hasUpstream", false}},
         Json{{"branches", {"Zeta", "dev", "feature", "main"}}, {"current", "main"}}},
        {"other branch", "rm -f 'new file.txt' && git checkout -q feature",
         Json{{"branch", "feature"}, {"dirty", false}, {"hasUpstream", false}},
         Json{{"branches", {"Zeta", "dev", "feature", "main"}}, {"current", "feature"}}},
        {"detached head", "git checkout -q --detach main",
         Json{{"branch", "HEAD"}, {"dirty", false}, {"hasUpstream", false}},
         Json{{"branches", {"Zeta", "dev", "feature", "main"}}, {"current", ""}}},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.setup.empty()) test::sh(repo, c.setup);
        auto b = get_git_branch(repo.string());
        ASSERT_TRUE(b.ok()) << b.error().display();
        EXPECT_EQ(b.value(), c.branch);
        auto l = get_git_branches(repo.string());
        ASSERT_TRUE(l.ok());
        EXPECT_EQ(l.value(), c.branches);
    }
}

TEST_F(GitRepos, OutsideARepositoryAndWithoutCommits) {
    fs::create_directories(root / "plain");
    const Json not_repo_branch = {{"branch", ""}, {"dirty", false}};
    const Json no_branches = {{"branches", Json::array()}, {"current", ""}};

    auto b = get_git_branch((root / "plain").string());
    ASSERT_TRUE(b.ok());
    EXPECT_EQ(b.value(), not_repo_branch);
    EXPECT_FALSE(b.value().contains("hasUpstream"));
    EXPECT_EQ(get_git_branches((root / "plain").string()).value(), no_branches);
    EXPECT_EQ(get_git_remote_url((root / "plain").string()).value(), "");

    // A fresh repository has no HEAD to name yet.
    test::write_file(repo / "a.txt", "x\n");
    EXPECT_EQ(get_git_branch(repo.string()).value(), not_repo_branch);
    EXPECT_EQ(get_git_branches(repo.string()).value(), no_branches);
}

TEST_F(GitRepos, StartFailuresNameTheirStep) {
    const std::string missing = (root / "missing").string();
    const std::string enoent = "No such file or directory (os error 2)";
    EXPECT_EQ(get_git_branch(missing).error().display(), "PTY error: git branch failed: " + enoent);
    EXPECT_EQ(get_git_branches(missing).error().display(), "PTY error: git branch failed: " + enoent);
    EXPECT_EQ(switch_git_branch(missing, "main").error().display(), "PTY error: git checkout failed: " + enoent);
    EXPECT_EQ(get_git_remote_url(missing).error().display(), "PTY error: git remote failed: " + enoent);
    EXPECT_EQ(get_git_changes(missing).error().display(), "Config error: Directory not found: " + missing);

    test::write_file(root / "file", "x");
    EXPECT_EQ(get_git_changes((root / "file").string()).error().display(),
              "PTY error: Failed to run git: Not a directory (os error 20)");

    // No git on the PATH at all.
    fs::create_directories(root / "empty-bin");
    test::ScopedEnv path("PATH", (root / "empty-bin").string());
    EXPECT_EQ(get_git_branch(repo.string()).error().display(), "PTY error: git branch failed: " + enoent);
    EXPECT_EQ(get_git_changes(repo.string()).error().display(), "PTY error: Failed to run git: " + enoent);
}

TEST_F(GitRepos, UpstreamRemoteUrlAndRemoteOnlyBranch) {
    // A bare upstream with two branches, cloned.
    test::write_file(repo / "a.txt", "one\n");
    commit_all();
    test::sh(repo, "git branch feature && git clone -q --bare . ../up.git");
    test::sh(root, "git clone -q up.git clone");
    const fs::path clone = root / "clone";

    EXPECT_EQ(get_git_branch(clone.string()).value(),
              (Json{{"branch", "main"}, {"dirty", false}, {"hasUpstream", true}}));
    EXPECT_EQ(get_git_remote_url(clone.string()).value(), (root / "up").string());
    EXPECT_EQ(get_git_branches(clone.string()).value(), (Json{{"branches", {"main"}}, {"current", "main"}}));

    // "feature" exists only as origin/feature: the short name still checks it out.
    ASSERT_TRUE(switch_git_branch(clone.string(), "feature").ok());
    EXPECT_EQ(get_git_branch(clone.string()).value(),
              (Json{{"branch", "feature"}, {"dirty", false}, {"hasUpstream", true}}));

    struct Remote {
        std::string set, want;
    } remotes[] = {
        {"git@github.com:owner/repo.git", "https://github.com/owner/repo"},
        {"https://user:s3cret@github.com/owner/repo.git", "https://github.com/owner/repo"},
        {"https://token@gitlab.example.com:8443/g/r.git.git", "https://gitlab.example.com:8443/g/r"},
    };
    for (auto& r : remotes) {
        test::sh(clone, "git remote set-url origin '" + r.set + "'");
        EXPECT_EQ(get_git_remote_url(clone.string()).value(), r.want);
    }
    test::sh(clone, "git remote remove origin");
    EXPECT_EQ(get_git_remote_url(clone.string()).value(), "");
    EXPECT_FALSE(get_git_branch(clone.string()).value()["hasUpstream"].get<bool>());
}

TEST_F(GitRepos, BranchQueryIsOneGitRunThatTakesNoLock) {
    // Every terminal's status bar asks for the branch every few seconds: one
    // git process per answer, and none that writes the index (a background
    // refresh would hold index.lock while the user's own git command runs).
    test::write_file(repo / "a.txt", "one\n");
    commit_all();
    test::sh(repo, "git clone -q --bare . ../up.git && git remote add origin ../up.git && git fetch -q origin "
                   "&& git branch -q -u origin/main");
    // The file changes while its content stays: git status would refresh the index.
    test::sh(repo, "touch -d '2030-01-01 00:00' a.txt");
    const fs::path index = repo / ".git" / "index";
    const auto index_time = fs::last_write_time(index);

    const fs::path bin = root / "counting-bin";
    const fs::path log = root / "git-runs.log";
    const std::string real_git = test::sh(root, "command -v git");
    test::write_script(bin / "git", "echo \"$*\" >> '" + log.string() + "'\nexec " +
                                        std::string(utf8::trim(real_git)) + " \"$@\"");
    test::ScopedEnv path("PATH", bin.string() + ":" + (getenv("PATH") ? getenv("PATH") : ""));

    EXPECT_EQ(get_git_branch(repo.string()).value(),
              (Json{{"branch", "main"}, {"dirty", false}, {"hasUpstream", true}}));
    const std::string runs = test::read_all(log);
    EXPECT_EQ(std::count(runs.begin(), runs.end(), '\n'), 1) << runs;
    EXPECT_EQ(fs::last_write_time(index), index_time);

    // The upstream's branch is gone: no upstream, as git itself has none to compare with.
    test::sh(repo, "git update-ref -d refs/remotes/origin/main");
    EXPECT_EQ(get_git_branch(repo.string()).value(),
              (Json{{"branch", "main"}, {"dirty", false}, {"hasUpstream", false}}));
    // A staged rename is a change like any other.
    test::sh(repo, "git mv a.txt 'b c.txt'");
    EXPECT_EQ(get_git_branch(repo.string()).value(),
              (Json{{"branch", "main"}, {"dirty", true}, {"hasUpstream", false}}));
}

TEST_F(GitRepos, SwitchTakesTheNameOnlyAsABranch) {
    test::write_file(repo / "a.txt", "one\n");
    commit_all();
    test::sh(repo, "git branch other");
    test::write_file(repo / "a.txt", "local edit\n");

    // A name that is also a file: never restores the file.
    auto file_name = switch_git_branch(repo.string(), "a.txt");
    ASSERT_FALSE(file_name.ok());
    EXPECT_EQ(file_name.error().display(), "PTY error: Failed to switch branch: fatal: invalid reference: a.txt");
    EXPECT_EQ(test::read_all(repo / "a.txt"), "local edit\n");

    auto missing = switch_git_branch(repo.string(), "nope");
    EXPECT_EQ(missing.error().display(), "PTY error: Failed to switch branch: fatal: invalid reference: nope");

    // Options are refused before git runs: no branch is created.
    for (const char* opt : {"-b", "--orphan=x", "-"}) {
        auto r = switch_git_branch(repo.string(), opt);
        ASSERT_FALSE(r.ok()) << opt;
        EXPECT_EQ(r.error().kind(), YollError::Kind::Pty);
        EXPECT_EQ(r.error().message(), std::string("Failed to switch branch: '") + opt + "' is not a valid branch name");
    }
    EXPECT_EQ(get_git_branches(repo.string()).value()["branches"], (Json{"main", "other"}));

    // Local changes that do not conflict travel with the switch.
    ASSERT_TRUE(switch_git_branch(repo.string(), "other").ok());
    EXPECT_EQ(get_git_branch(repo.string()).value()["branch"], "other");
    EXPECT_EQ(test::read_all(repo / "a.txt"), "local edit\n");
}

// ---- changes ----

TEST_F(GitRepos, ChangesOfAMixedWorkingTree) {
    test::write_file(repo / "sp ace.txt", "a\nb\n");
    test::write_file(repo / "\xC3\xA9t\xC3\xA9.txt", "x\n");
    test::write_file(repo / "q\"uote.txt", "1\n");
    test::write_file(repo / "old name.txt", "l1\nl2\nl3\nl4\nl5\nl6\n");
    test::write_file(repo / "gone.txt", "bye\n");
    test::write_file(repo / "bin.dat", std::string("\x00\x01\x02", 3));
    commit_all();

    test::write_file(repo / "sp ace.txt", "a\nB\n");
    test::write_file(repo / "\xC3\xA9t\xC3\xA9.txt", "x\ny\n");
    test::write_file(repo / "q\"uote.txt", "2\n");
    test::sh(repo, "git mv 'old name.txt' 'new name.txt'");
    test::write_file(repo / "new name.txt", "l1\nl2\nl3\nl4\nl5\nL6\n");
    test::sh(repo, "rm gone.txt");
    test::write_file(repo / "bin.dat", std::string("\x00\x01\x03", 3));
    test::write_file(repo / "u.bin", std::string("ab\0cd", 5));
    test::write_file(repo / "crlf.txt", "one\r\ntwo");
    test::write_file(repo / "empty.txt", "");
    test::write_file(repo / "sub/inner.txt", "in\n");

    auto r = get_git_changes(repo.string());
    ASSERT_TRUE(r.ok()) << r.error().display();
    const GitChangesResult& c = r.value();
    expect_files(c, {
                        {"bin.dat", "modified", 0, 0},
                        {"gone.txt", "deleted", 0, 1},
                        {"new name.txt", "renamed", 1, 1},
                        {"q\"uote.txt", "modified", 1, 1},
                        {"sp ace.txt", "modified", 1, 1},
                        {"\xC3\xA9t\xC3\xA9.txt", "modified", 1, 0},
                        {"crlf.txt", "untracked", 2, 0},
                        {"empty.txt", "untracked", 0, 0},
                        {"sub/", "untracked", 0, 0},
                        {"u.bin", "untracked", 0, 0},
                    });
    EXPECT_EQ(c.total_insertions, 6u);
    EXPECT_EQ(c.total_deletions, 4u);
    EXPECT_TRUE(c.has_changes);

    // Every tracked change has a section the panel finds by the real name.
    EXPECT_NE(section_of(c.diff, "sp ace.txt").find("\n-b\n+B"), std::string::npos);
    EXPECT_NE(section_of(c.diff, "q\"uote.txt").find("\n-1\n+2"), std::string::npos);
    EXPECT_NE(section_of(c.diff, "\xC3\xA9t\xC3\xA9.txt").find("\n+y\n"), std::string::npos);
    EXPECT_NE(section_of(c.diff, "gone.txt").find("deleted file mode"), std::string::npos);
    EXPECT_NE(section_of(c.diff, "bin.dat").find("Binary files"), std::string::npos);
    const std::string renamed = section_of(c.diff, "new name.txt");
    EXPECT_NE(renamed.find("rename from old name.txt\nrename to new name.txt\n"), std::string::npos);
    EXPECT_NE(renamed.find("\n-l6\n+L6"), std::string::npos);
    EXPECT_EQ(c.diff.find("diff --git \""), std::string::npos);

    // Made-up sections for the untracked text files, in order, at the end.
    const std::string tail =
        "\ndiff --git a/crlf.txt b/crlf.txt\nnew file mode 100644\n--- /dev/null\n+++ b/crlf.txt\n"
        "@@ -0,0 +1,2 @@\n+one\n+two\n"
        "\ndiff --git a/empty.txt b/empty.txt\nnew file mode 100644\n--- /dev/null\n+++ b/empty.txt\n"
        "@@ -0,0 +1,0 @@\n";
    ASSERT_GE(c.diff.size(), tail.size());
    EXPECT_EQ(c.diff.substr(c.diff.size() - tail.size()), tail);
    EXPECT_EQ(c.diff.find("u.bin"), std::string::npos);
    EXPECT_EQ(c.diff.find("inner.txt"), std::string::npos);

    // The IPC form keeps the record's field order.
    const std::string text = json::dump(c.to_json());
    EXPECT_EQ(text.rfind("{\"files\":[{\"path\":\"bin.dat\",\"status\":\"modified\",\"insertions\":0,\"deletions\":0}", 0),
              0u);
    EXPECT_NE(text.find("\"diff\":"), std::string::npos);
    EXPECT_LT(text.find("\"diff\":"), text.find("\"totalInsertions\":6,\"totalDeletions\":4,\"hasChanges\":true}"));
}

TEST_F(GitRepos, ChangesInSpecialTrees) {
    // No commit yet: no HEAD, so only the status and made-up sections count.
    test::write_file(repo / "staged.txt", "s\n");
    test::sh(repo, "git add staged.txt");
    test::write_file(repo / "new.txt", "n1\nn2\n");
    auto fresh = get_git_changes(repo.string());
    ASSERT_TRUE(fresh.ok());
    expect_files(fresh.value(), {{"staged.txt", "added", 0, 0}, {"new.txt", "untracked", 2, 0}});
    EXPECT_EQ(fresh.value().diff,
              "\ndiff --git a/new.txt b/new.txt\nnew file mode 100644\n--- /dev/null\n+++ b/new.txt\n"
              "@@ -0,0 +1,2 @@\n+n1\n+n2\n");
    EXPECT_EQ(fresh.value().total_insertions, 2u);

    // A clean tree and a folder outside any work tree give the empty result.
    commit_all();
    fs::create_directories(root / "plain");
    for (const fs::path& dir : {repo, root / "plain"}) {
        auto r = get_git_changes(dir.string());
        ASSERT_TRUE(r.ok());
        EXPECT_EQ(json::dump(r.value().to_json()),
                  "{\"files\":[],\"diff\":\"\",\"totalInsertions\":0,\"totalDeletions\":0,\"hasChanges\":false}");
    }

    // An untracked file whose NUL byte lies past the first 8192 bytes is text.
    std::string late(9000, 'a');
    late += '\n';
    late += std::string(1, '\0');
    late += "\n";
    test::write_file(repo / "late.txt", late);
    // Not valid UTF-8: no section.
    test::write_file(repo / "latin.txt", "caf\xE9\n");
    auto r = get_git_changes(repo.string());
    ASSERT_TRUE(r.ok());
    expect_files(r.value(), {{"late.txt", "untracked", 2, 0}, {"latin.txt", "untracked", 0, 0}});
    EXPECT_EQ(r.value().diff.rfind("\ndiff --git a/late.txt b/late.txt\n", 0), 0u);
    EXPECT_EQ(r.value().diff.find("latin.txt"), std::string::npos);
}

TEST_F(GitRepos, TheUsersColourAndPagerSettingsChangeNothing) {
    // A global configuration that colours everything and pages through a
    // program that fails: every answer stays as it is without it.
    test::write_file(repo / "a.txt", "one\n");
    commit_all();
    test::sh(repo, "git branch dev && git remote add origin git@host.example:o/r.git");
    test::write_file(repo / "a.txt", "two\n");
    test::write_file(repo / "new.txt", "n\n");
    auto answers = [&] {
        return std::vector<std::string>{get_git_branch(repo.string()).value().dump(),
                                        get_git_branches(repo.string()).value().dump(),
                                        get_git_remote_url(repo.string()).value(),
                                        json::dump(get_git_changes(repo.string()).value().to_json())};
    };
    const auto plain = answers();
    test::write_file(root / "hostile.gitconfig",
                     "[color]\n\tui = always\n\tbranch = always\n\tdiff = always\n\tstatus = always\n"
                     "[core]\n\tpager = false\n[pager]\n\tbranch = true\n\tdiff = true\n\tstatus = true\n");
    test::ScopedEnv hostile("GIT_CONFIG_GLOBAL", (root / "hostile.gitconfig").string());
    test::ScopedEnv pager("GIT_PAGER", "false");
    const auto coloured = answers();
    EXPECT_EQ(coloured, plain);
    for (const auto& a : coloured) EXPECT_EQ(a.find('\x1b'), std::string::npos) << a;
    EXPECT_EQ(get_git_branches(repo.string()).value(), (Json{{"branches", {"dev", "main"}}, {"current", "main"}}));
    ASSERT_TRUE(switch_git_branch(repo.string(), "dev").ok());
    EXPECT_EQ(get_git_branch(repo.string()).value()["branch"], "dev");
}

TEST_F(GitRepos, UntrackedFilesOfAProjectInASubfolder) {
    // The project is repo/app; git names every path from the repository's
    // top, so each untracked file is read from there, not from the project.
    test::write_file(repo / "app/README.md", "the app's readme\n");
    commit_all();
    test::write_file(repo / "README.md", "the root readme\n");
    test::write_file(repo / "app/new.txt", "n1\nn2\n");
    auto r = get_git_changes((repo / "app").string());
    ASSERT_TRUE(r.ok()) << r.error().display();
    expect_files(r.value(), {{"README.md", "untracked", 1, 0}, {"app/new.txt", "untracked", 2, 0}});
    EXPECT_EQ(r.value().diff,
              "\ndiff --git a/README.md b/README.md\nnew file mode 100644\n--- /dev/null\n+++ b/README.md\n"
              "@@ -0,0 +1,1 @@\n+the root readme\n"
              "\ndiff --git a/app/new.txt b/app/new.txt\nnew file mode 100644\n--- /dev/null\n+++ b/app/new.txt\n"
              "@@ -0,0 +1,2 @@\n+n1\n+n2\n");
    EXPECT_EQ(r.value().total_insertions, 3u);
}

TEST_F(GitRepos, UntrackedFilesAreReadOnlyWhenPlainAndSmall) {
    // A link (to a secret or to nothing) and a file past the size limit get
    // no section and count 0; a small text file still does. (git lists no
    // FIFOs.)
    test::write_file(repo / "a.txt", "one\n");
    commit_all();
    test::write_file(root / "secret.txt", "do not show\n");
    fs::create_symlink(root / "secret.txt", repo / "link.txt");
    fs::create_symlink(root / "nowhere", repo / "dangling.txt");
    std::string big;
    for (int i = 0; big.size() < (6u << 20); ++i) big += "line " + std::to_string(i) + "\n";
    test::write_file(repo / "big.log", big);
    test::write_file(repo / "small.txt", "s\n");
    auto r = get_git_changes(repo.string());
    ASSERT_TRUE(r.ok()) << r.error().display();
    expect_files(r.value(), {{"big.log", "untracked", 0, 0},
                             {"dangling.txt", "untracked", 0, 0},
                             {"link.txt", "untracked", 0, 0},
                             {"small.txt", "untracked", 1, 0}});
    EXPECT_EQ(r.value().diff, "\ndiff --git a/small.txt b/small.txt\nnew file mode 100644\n--- /dev/null\n"
                              "+++ b/small.txt\n@@ -0,0 +1,1 @@\n+s\n");
}

// ---- parsers ----

TEST(GitParse, StatusWords) {
    struct Case {
        const char* xy;
        const char* word;
    } cases[] = {{"??", "untracked"}, {"A ", "added"},   {"AM", "added"},    {"AD", "added"},
                 {" D", "deleted"},   {"D ", "deleted"}, {"MD", "deleted"},  {"RD", "deleted"},
                 {"R ", "renamed"},   {"RM", "renamed"}, {" M", "modified"}, {"MM", "modified"},
                 {"UU", "modified"},  {"C ", "modified"}};
    for (auto& c : cases) EXPECT_STREQ(git_parse::status_word(c.xy[0], c.xy[1]), c.word) << c.xy;
}

TEST(GitParse, StatusAndNumstatRecords) {
    using namespace std::string_literals;
    using namespace std::string_view_literals;
    auto files = git_parse::status_z("R  new -> x\0old\0 M a b\0??\0?? dir/\0C  copy\0src\0"s);
    ASSERT_EQ(files.size(), 4u);
    EXPECT_EQ(files[0].path, "new -> x");  // a real name, never split at " -> "
    EXPECT_EQ(files[0].status, "renamed");
    EXPECT_EQ(files[1].path, "a b");
    EXPECT_EQ(files[2].path, "dir/");
    EXPECT_EQ(files[3].path, "copy");

    git_parse::apply_numstat_z(files, "3\t4\t\0old\0new -> x\0-\t-\ta b\0+7\t99999999999\tdir/\0junk\0"s);
    EXPECT_EQ(files[0].insertions, 3u);
    EXPECT_EQ(files[0].deletions, 4u);
    EXPECT_EQ(files[1].insertions, 0u);
    EXPECT_EQ(files[2].insertions, 7u);
    EXPECT_EQ(files[2].deletions, 0u);

    // Records cut short (no final NUL, a rename without its paths) change nothing.
    for (std::string_view cut : {"9\t9\t"sv, "9\t9\t\0old"sv, "9\t9\t\0old\0"sv, "9\t9"sv}) {
        git_parse::apply_numstat_z(files, cut);
        EXPECT_EQ(files[0].insertions, 3u);
    }
    EXPECT_EQ(git_parse::status_z("R  only-new"sv).size(), 1u);

    struct Count {
        const char* text;
        uint32_t value;
    } counts[] = {{"0", 0}, {"12", 12}, {"+5", 5}, {"4294967295", 4294967295u}, {"4294967296", 0},
                  {"-", 0}, {"", 0},    {"+", 0},  {"-1", 0},                   {"1x", 0}};
    for (auto& c : counts) EXPECT_EQ(git_parse::count_field(c.text), c.value) << c.text;
}

TEST(GitParse, BranchListLines) {
    EXPECT_EQ(git_parse::branch_list("  main\n* feature\n  dev\n"),
              (Json{{"branches", {"dev", "feature", "main"}}, {"current", "feature"}}));
    EXPECT_EQ(git_parse::branch_list("* (HEAD detached at 1a2b3c)\n  main\r\n\n  Main\n"),
              (Json{{"branches", {"Main", "main"}}, {"current", ""}}));
    // Only "* " is a marker; a worktree's "+ " stays part of the line.
    EXPECT_EQ(git_parse::branch_list("+ wt\n* x\n"), (Json{{"branches", {"+ wt", "x"}}, {"current", "x"}}));
}

TEST(GitParse, BrowserUrls) {
    struct Case {
        const char* remote;
        const char* url;
    } cases[] = {
        {"git@github.com:o/r.git", "https://github.com/o/r"},
        {"git@host:o/r", "https://host/o/r"},
        {"https://host/o/r.git", "https://host/o/r"},
        {"https://host/o/r.git.git", "https://host/o/r"},
        {"ssh://git@host/o/r.git", "ssh://host/o/r"},
        {"https://host/o/git@x.git", "https://host/o/git@x"},
        {"https://user:p@ss@host/o/r", "https://host/o/r"},
        {"http://tok@host", "http://host"},
        {"/srv/repos/r.git", "/srv/repos/r"},
        {"git@", "https://"},
    };
    for (auto& c : cases) EXPECT_EQ(git_parse::browser_url(c.remote), c.url) << c.remote;
}

TEST(GitParse, DiffHeadersUseTheRealNewPath) {
    EXPECT_EQ(git_parse::unquote_c("\"a\\303\\251\\t\\\"\\\\\""), std::string("a\xC3\xA9\t\"\\"));
    EXPECT_FALSE(git_parse::unquote_c("\"open").has_value());
    EXPECT_FALSE(git_parse::unquote_c("\"a\" b").has_value());

    struct Case {
        std::string in, out;
    } cases[] = {
        {"diff --git a/x y b/x y\n", "diff --git a/x y b/x y\n"},
        {"diff --git \"a/\\303\\251\" \"b/\\303\\251\"\n--- \"a/\\303\\251\"\n",
         "diff --git a/\xC3\xA9 b/\xC3\xA9\n--- \"a/\\303\\251\"\n"},
        {"diff --git a/old b/new\nsimilarity index 90%\nrename from old\nrename to new\n--- a/old\n",
         "diff --git a/new b/new\nsimilarity index 90%\nrename from old\nrename to new\n--- a/old\n"},
        {"diff --git a/plain \"b/q\\\"\"\nrename from plain\nrename to \"q\\\"\"\n",
         "diff --git a/q\" b/q\"\nrename from plain\nrename to \"q\\\"\"\n"},
        {"diff --git a/a b/a\n@@ -1 +1 @@\n-diff --git x\n+rename to y\n", "diff --git a/a b/a\n@@ -1 +1 @@\n-diff --git x\n+rename to y\n"},
        {"diff --git a/p b/q", "diff --git a/p b/q"},
    };
    for (auto& c : cases) EXPECT_EQ(git_parse::normalize_diff_headers(c.in), c.out) << c.in;
}

}  // namespace
