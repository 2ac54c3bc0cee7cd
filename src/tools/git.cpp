#include "tools/git.hpp"

#include "core/fs.hpp"
#include "core/process.hpp"
#include "core/utf8.hpp"
#include "tools/text.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <optional>
#include <system_error>
#include <thread>

namespace quorvala::tools {

namespace {

using GitRun = Result<process::Output, int>;

// Settings of the user's that would change what git prints for us: colours
// (escape codes in branch names and diffs) and a pager.
const char* const kPlainOutput[] = {"--no-pager",          "-c", "color.ui=never",     "-c", "color.branch=never",
                                    "-c", "color.diff=never", "-c", "color.status=never", "-c", "color.advice=never"};

GitRun run_git(const std::string& dir, std::vector<std::string> args) {
    process::SpawnOptions o;
    o.argv.reserve(args.size() + 1 + std::size(kPlainOutput));
    o.argv.push_back("git");
    for (const char* a : kPlainOutput) o.argv.push_back(a);
    for (auto& a : args) o.argv.push_back(std::move(a));
    o.cwd = dir;
    o.stdin_mode = process::Stdio::Null;
    return process::run(std::move(o));
}

std::string os_text(int err) { return YollError::os_error_text(err); }

// Decoded (invalid UTF-8 replaced) and trimmed.
std::string clean(const std::string& raw) { return std::string(utf8::trim(utf8::sanitize(raw))); }

bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

void replace_all(std::string& s, std::string_view from, std::string_view to) {
    size_t pos = 0;
    while ((pos = s.find(from, pos)) != std::string::npos) {
        s.replace(pos, from.size(), to);
        pos += to.size();
    }
}

// Parses a C-quoted string at the start of `s` (which begins with '"');
// `consumed` is set to its length including both quotes.
std::optional<std::string> parse_quoted(std::string_view s, size_t& consumed) {
    if (s.empty() || s[0] != '"') return std::nullopt;
    std::string out;
    size_t i = 1;
    while (i < s.size()) {
        char c = s[i];
        if (c == '"') {
            consumed = i + 1;
            return out;
        }
        if (c != '\\') {
            out += c;
            ++i;
            continue;
        }
        if (i + 1 >= s.size()) return std::nullopt;
        char e = s[i + 1];
        switch (e) {
            case 'a': out += '\a'; i += 2; continue;
            case 'b': out += '\b'; i += 2; continue;
            case 't': out += '\t'; i += 2; continue;
            case 'n': out += '\n'; i += 2; continue;
            case 'v': out += '\v'; i += 2; continue;
            case 'f': out += '\f'; i += 2; continue;
            case 'r': out += '\r'; i += 2; continue;
            case '"': out += '"'; i += 2; continue;
            case '\\': out += '\\'; i += 2; continue;
            default: break;
        }
        if (e >= '0' && e <= '3' && i + 3 < s.size() && s[i + 2] >= '0' && s[i + 2] <= '7' && s[i + 3] >= '0' &&
            s[i + 3] <= '7') {
            out += static_cast<char>(((e - '0') << 6) | ((s[i + 2] - '0') << 3) | (s[i + 3] - '0'));
            i += 4;
            continue;
        }
        return std::nullopt;
    }
    return std::nullopt;
}

// A path as git prints it in a patch header: C-quoted, or as it is.
std::string header_path(std::string_view s) {
    if (!s.empty() && s[0] == '"') {
        if (auto u = git_parse::unquote_c(s)) return *u;
    }
    return std::string(s);
}

std::string strip_prefix(std::string s, std::string_view prefix) {
    if (starts_with(s, prefix)) s.erase(0, prefix.size());
    return s;
}

// The new path named by a "diff --git " header line's rest, or nullopt when
// the line cannot be read without help from the extended header.
std::optional<std::string> header_new_path(std::string_view rest) {
    if (!rest.empty() && rest[0] == '"') {
        size_t n = 0;
        auto a = parse_quoted(rest, n);
        if (!a || n >= rest.size() || rest[n] != ' ') return std::nullopt;
        return strip_prefix(header_path(rest.substr(n + 1)), "b/");
    }
    if (!rest.empty() && rest.back() == '"') {
        for (size_t i = 1; i < rest.size(); ++i) {
            if (rest[i] == '"' && rest[i - 1] == ' ') {
                if (auto b = git_parse::unquote_c(rest.substr(i))) return strip_prefix(*b, "b/");
            }
        }
        return std::nullopt;
    }
    // "a/P b/P": the same path twice.
    if (rest.size() >= 5 && (rest.size() - 5) % 2 == 0) {
        size_t len = (rest.size() - 5) / 2;
        std::string_view p = rest.substr(2, len);
        if (starts_with(rest, "a/") && rest.substr(2 + len, 3) == " b/" && rest.substr(5 + len) == p) {
            return std::string(p);
        }
    }
    return std::nullopt;
}

}  // namespace

// git's NUL-separated output (-z), one field at a time.
class NulFields {
public:
    explicit NulFields(std::string_view raw) : raw_(raw) {}
    bool more() const { return pos_ < raw_.size(); }
    // The next field; empty once the output is used up.
    std::string_view next() {
        if (pos_ >= raw_.size()) {
            pos_ = raw_.size() + 1;
            return {};
        }
        size_t end = raw_.find('\0', pos_);
        if (end == std::string_view::npos) end = raw_.size();
        std::string_view tok = raw_.substr(pos_, end - pos_);
        pos_ = end + 1;
        return tok;
    }

private:
    std::string_view raw_;
    size_t pos_ = 0;
};

namespace git_parse {

Json branch_list(std::string_view output) {
    std::vector<std::string> branches;
    std::string current;
    const std::string text = utf8::sanitize(output);
    for (std::string_view raw : split_lines(text)) {
        std::string_view line = utf8::trim(raw);
        if (line.empty()) continue;
        if (line.size() >= 2 && starts_with(line, "* ")) {
            std::string_view name = line.substr(2);
            if (starts_with(name, "(")) continue;  // a detached head
            current = std::string(name);
            branches.emplace_back(name);
            continue;
        }
        branches.emplace_back(line);
    }
    std::stable_sort(branches.begin(), branches.end());
    Json out = Json::object();
    out["branches"] = branches;
    out["current"] = current;
    return out;
}

std::string browser_url(std::string_view remote) {
    std::string url(remote);
    if (url.size() >= 4 && starts_with(url, "git@")) {
        replace_all(url, "git@", "https://");
        for (size_t i = 0; i < url.size(); ++i) {
            if (url[i] == ':' && !(i == 5 && starts_with(url, "https://"))) url[i] = '/';
        }
        replace_all(url, "https:///", "https://");
    }
    while (url.size() >= 4 && url.compare(url.size() - 4, 4, ".git") == 0) url.resize(url.size() - 4);
    // Credentials embedded in the address ("https://user:token@host/...")
    // never reach the page.
    size_t scheme = url.find("://");
    if (scheme != std::string::npos) {
        size_t host = scheme + 3;
        size_t end = url.find_first_of("/?#", host);
        if (end == std::string::npos) end = url.size();
        size_t at = url.rfind('@', end == 0 ? 0 : end - 1);
        if (at != std::string::npos && at >= host && at < end) url.erase(host, at + 1 - host);
    }
    return url;
}

std::optional<BranchStatus> branch_status_z(std::string_view raw) {
    BranchStatus b;
    bool named = false;
    NulFields fields(raw);
    while (fields.more()) {
        std::string_view tok = fields.next();
        if (tok.empty()) continue;
        if (!starts_with(tok, "# ")) {
            b.dirty = true;
            // A rename or copy entry ("2 ...") is followed by its original path.
            if (tok[0] == '2' && fields.more()) fields.next();
            continue;
        }
        tok.remove_prefix(2);
        // No commit yet: there is no HEAD to name.
        if (tok == "branch.oid (initial)") return std::nullopt;
        if (starts_with(tok, "branch.head ")) {
            std::string_view head = tok.substr(12);
            // git names a detached head "HEAD", as rev-parse does.
            b.branch = head == "(detached)" ? "HEAD" : clean(std::string(head));
            named = true;
        } else if (starts_with(tok, "branch.ab ")) {
            // Only when the upstream is set and its branch is there.
            b.has_upstream = true;
        }
    }
    if (!named || b.branch.empty()) return std::nullopt;
    return b;
}

const char* status_word(char x, char y) {
    if (x == '?' && y == '?') return "untracked";
    if (x == 'A') return "added";
    if (x == 'D' || y == 'D') return "deleted";
    if (x == 'R') return "renamed";
    return "modified";
}

std::vector<GitFileChange> status_z(std::string_view raw) {
    std::vector<GitFileChange> files;
    NulFields fields(raw);
    auto next = [&] { return fields.next(); };
    while (fields.more()) {
        std::string_view tok = next();
        if (tok.size() < 4) continue;
        char x = tok[0], y = tok[1];
        // A rename or copy is followed by its original path.
        if (x == 'R' || x == 'C' || y == 'R' || y == 'C') {
            if (fields.more()) next();
        }
        files.push_back({std::string(tok.substr(3)), status_word(x, y), 0, 0});
    }
    return files;
}

uint32_t count_field(std::string_view s) {
    if (!s.empty() && s[0] == '+') s.remove_prefix(1);
    if (s.empty()) return 0;
    uint64_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return 0;
        v = v * 10 + static_cast<uint64_t>(c - '0');
        if (v > 0xFFFFFFFFull) return 0;
    }
    return static_cast<uint32_t>(v);
}

void apply_numstat_z(std::vector<GitFileChange>& files, std::string_view raw) {
    NulFields fields(raw);
    auto next = [&] { return fields.next(); };
    while (fields.more()) {
        std::string_view tok = next();
        size_t t1 = tok.find('\t');
        if (t1 == std::string_view::npos) continue;
        size_t t2 = tok.find('\t', t1 + 1);
        if (t2 == std::string_view::npos) continue;
        uint32_t ins = count_field(tok.substr(0, t1));
        uint32_t del = count_field(tok.substr(t1 + 1, t2 - t1 - 1));
        std::string_view path = tok.substr(t2 + 1);
        if (path.empty()) {
            // A rename or copy: the original path, then the new one.
            next();
            path = next();
            if (path.empty()) continue;
        }
        for (auto& f : files) {
            if (f.path == path) {
                f.insertions = ins;
                f.deletions = del;
                break;
            }
        }
    }
}

std::optional<std::string> unquote_c(std::string_view quoted) {
    size_t n = 0;
    auto out = parse_quoted(quoted, n);
    if (!out || n != quoted.size()) return std::nullopt;
    return out;
}

std::string normalize_diff_headers(std::string_view diff) {
    static constexpr std::string_view kHeader = "diff --git ";
    // Lines with their terminators.
    std::vector<std::string_view> lines;
    for (size_t pos = 0; pos < diff.size();) {
        size_t nl = diff.find('\n', pos);
        size_t end = nl == std::string_view::npos ? diff.size() : nl + 1;
        lines.push_back(diff.substr(pos, end - pos));
        pos = end;
    }
    std::string out;
    out.reserve(diff.size());
    for (size_t i = 0; i < lines.size(); ++i) {
        std::string_view line = lines[i];
        if (!starts_with(line, kHeader)) {
            out += line;
            continue;
        }
        std::string_view ending;
        std::string_view body = line;
        if (!body.empty() && body.back() == '\n') {
            body.remove_suffix(1);
            ending = "\n";
        }
        std::optional<std::string> path;
        // A rename or copy names its new path in the extended header.
        for (size_t k = i + 1; k < lines.size(); ++k) {
            std::string_view l = lines[k];
            if (starts_with(l, kHeader) || starts_with(l, "--- ") || starts_with(l, "@@")) break;
            if (!l.empty() && l.back() == '\n') l.remove_suffix(1);
            for (std::string_view key : {std::string_view("rename to "), std::string_view("copy to ")}) {
                if (starts_with(l, key)) path = header_path(l.substr(key.size()));
            }
            if (path) break;
        }
        if (!path) path = header_new_path(body.substr(kHeader.size()));
        if (!path) {
            out += line;
            continue;
        }
        out += kHeader;
        out += "a/" + *path + " b/" + *path;
        out += ending;
    }
    return out;
}

std::optional<std::string> untracked_section(std::string_view path, std::string_view content, uint32_t& lines) {
    if (content.substr(0, 8192).find('\0') != std::string_view::npos) return std::nullopt;
    if (!utf8::valid(content)) return std::nullopt;
    auto ls = split_lines(content);
    lines = static_cast<uint32_t>(ls.size());
    std::string p(path);
    std::string s;
    s.reserve(content.size() + ls.size() + 128);
    s += "\ndiff --git a/" + p + " b/" + p + "\n";
    s += "new file mode 100644\n";
    s += "--- /dev/null\n";
    s += "+++ b/" + p + "\n";
    s += "@@ -0,0 +1," + std::to_string(lines) + " @@\n";
    for (auto l : ls) {
        s += '+';
        s += l;
        s += '\n';
    }
    return s;
}

}  // namespace git_parse

Result<Json> get_git_branch(const std::string& dir) {
    // One git run answers all three questions. Every terminal's status bar
    // asks every few seconds, so it must stay cheap, and it takes no optional
    // lock: a background status never makes the user's own git command fail
    // on a held index.lock.
    auto r = run_git(dir, {"--no-optional-locks", "status", "--porcelain=v2", "--branch", "-z"});
    if (!r) return YollError::pty("git branch failed: " + os_text(r.error()));
    auto b = r.value().exited_ok() ? git_parse::branch_status_z(r.value().out) : std::nullopt;
    Json out = Json::object();
    if (!b) {
        // Outside a repository, or before its first commit.
        out["branch"] = "";
        out["dirty"] = false;
        return out;
    }
    out["branch"] = b->branch;
    out["dirty"] = b->dirty;
    out["hasUpstream"] = b->has_upstream;
    return out;
}

Result<Json> get_git_branches(const std::string& dir) {
    auto r = run_git(dir, {"branch", "--list", "--no-color"});
    if (!r) return YollError::pty("git branch failed: " + os_text(r.error()));
    if (!r.value().exited_ok()) return git_parse::branch_list("");
    return git_parse::branch_list(r.value().out);
}

VoidResult switch_git_branch(const std::string& dir, const std::string& branch) {
    // A leading "-" would make the name an option of git checkout.
    if (!branch.empty() && branch[0] == '-') {
        return YollError::pty("Failed to switch branch: '" + branch + "' is not a valid branch name");
    }
    // The "--" after the name makes git take it as a branch only, never as a
    // path to restore; the remote-tracking guess for a short name still works.
    auto r = run_git(dir, {"checkout", branch, "--"});
    if (!r) return YollError::pty("git checkout failed: " + os_text(r.error()));
    if (!r.value().exited_ok()) return YollError::pty("Failed to switch branch: " + clean(r.value().err));
    return {};
}

Result<std::string> get_git_remote_url(const std::string& dir) {
    auto r = run_git(dir, {"remote", "get-url", "origin"});
    if (!r) return YollError::pty("git remote failed: " + os_text(r.error()));
    if (!r.value().exited_ok()) return std::string();
    return git_parse::browser_url(clean(r.value().out));
}

OrderedJson GitChangesResult::to_json() const {
    OrderedJson list = OrderedJson::array();
    for (const auto& f : files) {
        OrderedJson o = OrderedJson::object();
        o["path"] = utf8::sanitize(f.path);
        o["status"] = f.status;
        o["insertions"] = f.insertions;
        o["deletions"] = f.deletions;
        list.push_back(std::move(o));
    }
    OrderedJson out = OrderedJson::object();
    out["files"] = std::move(list);
    out["diff"] = utf8::sanitize(diff);
    out["totalInsertions"] = total_insertions;
    out["totalDeletions"] = total_deletions;
    out["hasChanges"] = has_changes;
    return out;
}

// The top folder of the work tree `dir` lies in; `dir` itself when git cannot
// tell.
static std::filesystem::path work_tree_top(const std::string& dir) {
    auto r = run_git(dir, {"rev-parse", "--show-toplevel"});
    if (!r || !r.value().exited_ok()) return dir;
    std::string top = r.value().out;
    while (!top.empty() && (top.back() == '\n' || top.back() == '\r')) top.pop_back();
    return top.empty() ? std::filesystem::path(dir) : std::filesystem::path(top);
}

Result<GitChangesResult> get_git_changes(const std::string& dir) {
    struct stat st {};
    if (::stat(dir.c_str(), &st) != 0) return YollError::config("Directory not found: " + dir);

    auto probe = run_git(dir, {"rev-parse", "--is-inside-work-tree"});
    if (!probe) return YollError::pty("Failed to run git: " + os_text(probe.error()));
    if (!probe.value().exited_ok()) return GitChangesResult{};

    // Three git runs at once; NUL-separated output keeps every file name as it
    // is (spaces, quotes, non-ASCII, renames). The diff is plain and uncoloured
    // with the usual a/ and b/ prefixes whatever the user's configuration says.
    const std::array<std::vector<std::string>, 3> jobs = {{
        {"status", "--porcelain=v1", "-z"},
        {"diff", "--no-color", "--numstat", "-z", "HEAD"},
        {"diff", "--no-color", "--no-ext-diff", "--src-prefix=a/", "--dst-prefix=b/", "HEAD"},
    }};
    std::array<std::optional<GitRun>, 3> outcomes;
    std::vector<std::thread> workers;
    workers.reserve(3);
    try {
        for (size_t i = 0; i < jobs.size(); ++i) {
            workers.emplace_back([&slot = outcomes[i], d = dir, args = jobs[i]]() mutable {
                try {
                    slot.emplace(run_git(d, std::move(args)));
                } catch (const std::bad_alloc&) {
                    slot.emplace(GitRun(ENOMEM));
                }
            });
        }
    } catch (const std::system_error& e) {
        for (auto& t : workers) t.join();
        return YollError::pty(std::string("Failed to start git worker: ") + e.what());
    }
    for (auto& t : workers) t.join();

    static constexpr const char* kFailures[3] = {"git status failed: ", "git diff numstat failed: ",
                                                 "git diff failed: "};
    for (size_t i = 0; i < 3; ++i) {
        if (!outcomes[i]->ok()) return YollError::pty(kFailures[i] + os_text(outcomes[i]->error()));
    }

    GitChangesResult result;
    result.files = git_parse::status_z(outcomes[0]->value().out);
    git_parse::apply_numstat_z(result.files, outcomes[1]->value().out);
    result.diff = utf8::sanitize(git_parse::normalize_diff_headers(outcomes[2]->value().out));

    // git names untracked files from the top of the work tree, which is not
    // `dir` when the project is a subfolder of a repository. Only plain files
    // are read, never through a link and never past the size limit: those
    // stay in the list without a section.
    std::optional<std::filesystem::path> top;
    for (auto& f : result.files) {
        if (f.status != "untracked") continue;
        if (!top) top = work_tree_top(dir);
        auto content = fs::read_regular_file(*top / f.path, fs::kProjectFileLimit, /*follow_links=*/false);
        if (!content) continue;
        uint32_t n = 0;
        auto section = git_parse::untracked_section(utf8::sanitize(f.path), content.value(), n);
        if (!section) continue;
        f.insertions = n;
        result.diff += *section;
    }
    for (auto& f : result.files) {
        result.total_insertions += f.insertions;
        result.total_deletions += f.deletions;
    }
    result.has_changes = !result.files.empty();
    return result;
}

}  // namespace quorvala::tools
