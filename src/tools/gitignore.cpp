/*
 * Checks, adds or removes the config file's entry line in a project's .gitignore. Both entry
 * points test for the file, read it whole as UTF-8 and compare its trimmed lines with kEntry. A
 * read error or invalid UTF-8 goes back to the caller before anything is written. Changes are
 * built in memory first, then written over the file.
 */
#include "tools/gitignore.hpp"

#include "core/fs.hpp"
#include "core/json.hpp"
#include "core/utf8.hpp"
#include "tools/text.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <optional>

namespace quorvala::tools {

namespace {

constexpr std::string_view kEntry = "yoll.yml";

std::filesystem::path gitignore_path(const std::string& dir) { return std::filesystem::path(dir) / ".gitignore"; }

// stat follows links, so a dangling link counts as absent, and so does a path that can't be
// examined.
bool path_exists(const std::filesystem::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0;
}

Result<std::string> read_text(const std::filesystem::path& p) {
    auto r = fs::read_file(p);
    if (!r) return YollError::io(r.error());
    if (!utf8::valid(r.value())) return YollError::io_text("stream did not contain valid UTF-8");
    return std::move(r).value();
}

bool is_entry(std::string_view line) { return utf8::trim(line) == kEntry; }

bool has_entry(std::string_view text) {
    for (auto line : split_lines(text))
        if (is_entry(line)) return true;
    return false;
}

// Writes in place: the file is truncated and rewritten, or created.
VoidResult write_text(const std::filesystem::path& p, std::string_view text) {
    int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return YollError::io(errno);
    size_t off = 0;
    while (off < text.size()) {
        ssize_t n = ::write(fd, text.data() + off, text.size() - off);
        if (n < 0) {
            if (errno == EINTR) continue;
            int e = errno;
            ::close(fd);
            return YollError::io(e);
        }
        off += static_cast<size_t>(n);
    }
    // On Linux the descriptor is released even when close is interrupted, so EINTR counts as
    // success and close isn't repeated.
    if (::close(fd) != 0 && errno != EINTR) return YollError::io(errno);
    return {};
}

}  // namespace

Result<bool> check_gitignore_yoll(const std::string& dir) {
    const auto path = gitignore_path(dir);
    if (!path_exists(path)) return false;
    auto text = read_text(path);
    if (!text) return text.error();
    return has_entry(text.value());
}

VoidResult set_gitignore_yoll(const std::string& dir, bool ignore) {
    const auto path = gitignore_path(dir);
    const bool present = path_exists(path);
    // Without a file there is nothing to remove, and write_text would create an empty one.
    if (!ignore && !present) return {};
    std::string text;
    if (present) {
        auto r = read_text(path);
        if (!r) return r.error();
        text = std::move(r).value();
    }
    if (ignore) {
        if (has_entry(text)) return {};
        // Ends an unfinished last line first: "build" becomes "build\nyoll.yml\n", not
        // "buildyoll.yml".
        if (!text.empty() && text.back() != '\n') text += '\n';
        text += kEntry;
        text += '\n';
        return write_text(path, text);
    }
    std::string out;
    bool any = false;
    for (auto line : split_lines(text)) {
        if (is_entry(line)) continue;
        // The flag, unlike a test for empty out, keeps a leading blank line: the lines "" and "a"
        // give "\na\n".
        if (any) out += '\n';
        out += line;
        any = true;
    }
    // If the entry was the only line, the file is left empty, not deleted.
    if (any) out += '\n';
    return write_text(path, out);
}

}  // namespace quorvala::tools
