// get_git_changes on a mid-sized working tree: the three git runs in parallel
// against the same three runs one after another, and the answer's size.
//   bench_tools_git_changes [files=3000] [changed=600] [untracked=300]
#include "core/process.hpp"
#include "tools/git.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

using namespace quorvala;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Used for preparing the repository only. The shell runs with -e, so a failing command stops the
// script, and any failure ends the bench before figures from a half-built tree can be printed.
static void sh(const fs::path& cwd, const std::string& script) {
    process::SpawnOptions o;
    o.argv = {"/bin/sh", "-ec", script};
    o.cwd = cwd.string();
    auto r = process::run(o);
    if (!r || !r.value().exited_ok()) {
        std::fprintf(stderr, "setup failed: %s\n", script.c_str());
        std::exit(1);
    }
}

// The seed appears in every line, so files differ from each other and git stores a separate blob
// for each.
static std::string lines(int n, int seed) {
    std::string s;
    for (int i = 0; i < n; ++i) s += "line " + std::to_string(i) + " of file " + std::to_string(seed) + "\n";
    return s;
}

// Takes a copy, so sorting leaves the caller's samples alone. The vector must not be empty; with 9
// samples the result is the one at index 4.
static double median_ms(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

int main(int argc, char** argv) {
    const int files = argc > 1 ? std::atoi(argv[1]) : 3000;
    const int changed = argc > 2 ? std::atoi(argv[2]) : 600;
    const int untracked = argc > 3 ? std::atoi(argv[3]) : 300;
    const fs::path root = fs::temp_directory_path() / ("quorvala-bench-git-" + std::to_string(std::random_device{}()));
    const fs::path repo = root / "repo";
    fs::create_directories(repo);
    ::setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
    ::setenv("HOME", root.c_str(), 1);

    // HOME now points at the fresh root and the system configuration is switched off, so no
    // identity is inherited. A commit needs one, hence it is set in the repository itself.
    sh(repo, "git init -q && git config user.email b@example.com && git config user.name bench");
    for (int i = 0; i < files; ++i) {
        // Files spread over 40 directories, so number 45 lands in "dir 5". The space and the
        // non-ASCII letter are characters that path handling has to get right, and git prints such
        // names unquoted only with -z.
        fs::path p = repo / ("dir " + std::to_string(i % 40)) / ("file é " + std::to_string(i) + ".txt");
        fs::create_directories(p.parent_path());
        std::ofstream(p) << lines(60, i);
    }
    sh(repo, "git add -A && git commit -q -m init");
    // Builds the same paths as the loop above, so the append changes committed files. This holds
    // while changed is not above files; past that, append mode would create new, untracked ones.
    for (int i = 0; i < changed; ++i) {
        fs::path p = repo / ("dir " + std::to_string(i % 40)) / ("file é " + std::to_string(i) + ".txt");
        std::ofstream(p, std::ios::app) << "appended\n";
    }
    for (int i = 0; i < untracked; ++i) std::ofstream(repo / ("new " + std::to_string(i) + ".txt")) << lines(30, i);

    // An odd number gives the median a true middle sample.
    const int rounds = 9;
    std::vector<double> parallel, sequential;
    size_t diff_bytes = 0, file_count = 0;
    for (int r = 0; r < rounds; ++r) {
        // Both variants are timed in every round, one right after the other, so a slow phase of
        // the machine affects both.
        auto t0 = Clock::now();
        auto res = tools::get_git_changes(repo.string());
        parallel.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
        if (!res) {
            std::fprintf(stderr, "%s\n", res.error().display().c_str());
            return 1;
        }
        // Overwritten in each round. The tree does not change between rounds, so the last answer
        // stands for all.
        diff_bytes = res.value().diff.size();
        file_count = res.value().files.size();

        t0 = Clock::now();
        // Each command starts only after the one before has ended, and the time includes starting
        // four processes. The output is discarded, so no parsing is counted on this side.
        for (auto args : {std::vector<std::string>{"git", "rev-parse", "--is-inside-work-tree"},
                          std::vector<std::string>{"git", "status", "--porcelain=v1", "-z"},
                          std::vector<std::string>{"git", "diff", "--numstat", "-z", "HEAD"},
                          std::vector<std::string>{"git", "diff", "--no-color", "HEAD"}}) {
            process::SpawnOptions o;
            o.argv = args;
            o.cwd = repo.string();
            (void)process::run(o);
        }
        sequential.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    }
    std::printf("get_git_changes: %d tracked files, %d changed, %d untracked\n", files, changed, untracked);
    std::printf("  answer: %zu files, diff %.1f KiB\n", file_count, diff_bytes / 1024.0);
    std::printf("  median of %d: %.1f ms (parallel git runs + parsing)\n", rounds, median_ms(parallel));
    std::printf("  same four git runs one after another: %.1f ms\n", median_ms(sequential));
    std::error_code ec;
    fs::remove_all(root, ec);
    return 0;
}
