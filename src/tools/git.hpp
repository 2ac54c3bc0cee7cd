// Git views of a project folder: the current branch, the branch list, branch
// switching, the browser address of the origin remote, and the working tree's
// changes with their diff. git is started directly in the folder, standard
// input from the null device, with the application's own environment; the
// user's colour and pager settings never reach its output.
#pragma once

#include "core/error.hpp"
#include "core/json.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvala::tools {

// {branch, dirty, hasUpstream}; outside a repository {branch: "", dirty: false}.
Result<Json> get_git_branch(const std::string& dir);
// {branches, current}.
Result<Json> get_git_branches(const std::string& dir);
// Checks out `branch`. The name is only ever taken as a branch (never an
// option, never a path); a remote-only branch is still found by short name.
VoidResult switch_git_branch(const std::string& dir, const std::string& branch);
// The origin remote as a browser address, without embedded credentials.
Result<std::string> get_git_remote_url(const std::string& dir);

struct GitFileChange {
    std::string path;  // the real file name (the new one for a rename)
    std::string status;
    uint32_t insertions = 0;
    uint32_t deletions = 0;
};

struct GitChangesResult {
    std::vector<GitFileChange> files;
    std::string diff;
    uint32_t total_insertions = 0;
    uint32_t total_deletions = 0;
    bool has_changes = false;
    // {files: [{path, status, insertions, deletions}], diff, totalInsertions,
    // totalDeletions, hasChanges}, keys in this order.
    OrderedJson to_json() const;
};

Result<GitChangesResult> get_git_changes(const std::string& dir);

// The pieces, exposed for tests.
namespace git_parse {

struct BranchStatus {
    std::string branch;
    bool dirty = false;
    bool has_upstream = false;
};
// Reads `git status --porcelain=v2 --branch -z`: the branch ("HEAD" when
// detached), whether anything changed (untracked files count), and whether
// the upstream branch is there. nullopt before the first commit.
std::optional<BranchStatus> branch_status_z(std::string_view raw);
// Parses `git branch --list` output into {branches, current}.
Json branch_list(std::string_view output);
// Turns a remote address into a browser address (git@host:path rewrite,
// credentials removed, trailing ".git" removed).
std::string browser_url(std::string_view remote);
// The status word for the two status letters.
const char* status_word(char x, char y);
// Parses `git status --porcelain=v1 -z`; paths are raw bytes.
std::vector<GitFileChange> status_z(std::string_view raw);
// Applies `git diff --numstat -z` counts to the first file with the same path.
void apply_numstat_z(std::vector<GitFileChange>& files, std::string_view raw);
// Reads an unsigned 32-bit decimal ("+" allowed); 0 for anything else.
uint32_t count_field(std::string_view s);
// Rewrites every "diff --git" header of a unified diff into the form
// "diff --git a/{path} b/{path}" with the real (unquoted) new path, so a
// section is found by the file's path, for renames and quoted names too.
std::string normalize_diff_headers(std::string_view diff);
// Undoes git's C-style quoting of a path ("\"a\\303\\251\"" -> "aé");
// nullopt when `quoted` is not one well-formed quoted string.
std::optional<std::string> unquote_c(std::string_view quoted);
// The made-up new-file section for an untracked text file, or nullopt for a
// binary or non-UTF-8 content. Sets `lines` to the file's line count.
std::optional<std::string> untracked_section(std::string_view path, std::string_view content, uint32_t& lines);

}  // namespace git_parse

}  // namespace quorvala::tools
