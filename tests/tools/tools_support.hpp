// Helpers of the project tools' tests: an isolated git configuration, shell
// steps to build repositories, and small file helpers.
#pragma once

#include "core/process.hpp"
#include "support/temp_home.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace quorvala::test {

// git sees no system or user configuration, commits with a fixed identity and
// a fixed clock, and defaults to the branch name "main". A repository named by
// the environment (tests run from a git hook or `git rebase --exec` inherit
// GIT_DIR) is forgotten, so the sandbox's git never touches it.
class GitSandbox {
public:
    GitSandbox()
        : nosystem_("GIT_CONFIG_NOSYSTEM", "1"),
          xdg_("XDG_CONFIG_HOME", std::nullopt),
          an_("GIT_AUTHOR_NAME", "Test"),
          ae_("GIT_AUTHOR_EMAIL", "test@example.com"),
          cn_("GIT_COMMITTER_NAME", "Test"),
          ce_("GIT_COMMITTER_EMAIL", "test@example.com"),
          ad_("GIT_AUTHOR_DATE", "2024-01-01T00:00:00Z"),
          cd_("GIT_COMMITTER_DATE", "2024-01-01T00:00:00Z"),
          ceiling_("GIT_CEILING_DIRECTORIES", home_.path().parent_path().string()),
          dir_("GIT_DIR", std::nullopt),
          work_tree_("GIT_WORK_TREE", std::nullopt),
          index_("GIT_INDEX_FILE", std::nullopt),
          objects_("GIT_OBJECT_DIRECTORY", std::nullopt),
          common_("GIT_COMMON_DIR", std::nullopt) {
        std::ofstream(home_ / ".gitconfig") << "[init]\n\tdefaultBranch = main\n[advice]\n\tdetachedHead = false\n";
    }
    const std::filesystem::path& home() const { return home_.path(); }

private:
    TempHome home_;
    ScopedEnv nosystem_, xdg_, an_, ae_, cn_, ce_, ad_, cd_, ceiling_, dir_, work_tree_, index_, objects_, common_;
};

// Runs a shell script in `cwd`; fails the test when it does not exit 0.
inline std::string sh(const std::filesystem::path& cwd, const std::string& script) {
    process::SpawnOptions o;
    o.argv = {"/bin/sh", "-ec", script};
    o.cwd = cwd.string();
    auto r = process::run(o);
    EXPECT_TRUE(r.ok());
    if (!r.ok()) return {};
    EXPECT_TRUE(r.value().exited_ok()) << script << "\n" << r.value().err;
    return r.value().out;
}

inline void write_file(const std::filesystem::path& p, const std::string& content) {
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << content;
}

inline std::string read_all(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

inline unsigned mode_of(const std::filesystem::path& p) {
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0) return 0;
    return st.st_mode & 07777;
}

// An executable script.
inline void write_script(const std::filesystem::path& p, const std::string& body) {
    write_file(p, "#!/bin/sh\n" + body + "\n");
    ::chmod(p.c_str(), 0755);
}

}  // namespace quorvala::test
