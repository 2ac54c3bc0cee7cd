/*
 * Walks a gzip-compressed tar entry by entry and lends the contents of the first matching regular
 * file to a callback as a source it pulls from. Each pull decompresses a little more, so the file
 * is never held whole here. The running inflated total is compared with the limit after each
 * header and each read, and failures come back as text.
 */
#include "shell/updater/archive.hpp"

#include "shell/updater/release.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <unistd.h>

#include <memory>

namespace quorvala::updater {

namespace {

using Archive = std::unique_ptr<archive, decltype(&archive_read_free)>;

// `<top>/bin/<name>` or `bin/<name>`, after any leading "./".
bool matches(std::string_view path, std::string_view name) {
    while (path.substr(0, 2) == "./") path.remove_prefix(2);
    const std::string want = "bin/" + std::string(name);
    if (path == want) return true;
    // For the name "app", "pkg/bin/app" matches with the slash at 3; "a/b/bin/app" leaves
    // "b/bin/app" and fails, and "/bin/app" fails because its top folder would be empty.
    const size_t slash = path.find('/');
    return slash != std::string_view::npos && slash > 0 && path.substr(slash + 1) == want;
}

// libarchive's reason, as it may be shown.
std::string reason(archive* a) {
    const char* e = archive_error_string(a);
    return e ? as_literal(e) : std::string("unknown error");
}

}  // namespace

// The source refers to locals of this call, so `use` must not keep it. `fd` is left open for the
// caller, its position moved.
Result<void, std::string> with_package_file(int fd, std::string_view name, size_t max_inflated,
                                            const std::function<Result<void, std::string>(const ByteSource&)>& use) {
    if (::lseek(fd, 0, SEEK_SET) != 0) return std::string("the package file cannot be read");
    Archive a(archive_read_new(), archive_read_free);
    if (!a) return std::string("cannot start reading the package");
    archive_read_support_filter_gzip(a.get());
    archive_read_support_format_tar(a.get());
    const std::string not_tar_gz = "package is not a gzip-compressed tar archive";
    if (archive_read_open_fd(a.get(), fd, 64 * 1024) != ARCHIVE_OK) return not_tar_gz + ": " + reason(a.get());

    const std::string too_big = "package inflates beyond the size limit";
    // Filter 0 is the fully decompressed end, so headers, padding and skipped entries count too,
    // not just the wanted file. Exactly `max_inflated` bytes still pass.
    auto over_limit = [&] { return static_cast<uint64_t>(archive_filter_bytes(a.get(), 0)) > max_inflated; };
    for (bool first = true;; first = false) {
        archive_entry* entry = nullptr;
        const int rc = archive_read_next_header(a.get(), &entry);
        // The filters are known only once the first header has been tried. Two are expected, gzip
        // and libarchive's own reader of the raw file; a second compression layer would make
        // three.
        if (first && rc != ARCHIVE_EOF) {
            // Only gzip: a plain or otherwise compressed tar is no release package.
            if (archive_filter_count(a.get()) != 2 || archive_filter_code(a.get(), 0) != ARCHIVE_FILTER_GZIP)
                return not_tar_gz;
        }
        if (rc == ARCHIVE_EOF) break;
        if (over_limit()) return too_big;
        // Codes fall with severity, so a warning still lets the entry through while a failed or
        // fatal result ends the walk.
        if (rc < ARCHIVE_WARN) return "package archive is malformed: " + reason(a.get());
        const char* path = archive_entry_pathname(entry);
        // Hard links are tested apart from the file type, since tar can present one as a regular
        // file.
        if (!path || archive_entry_filetype(entry) != AE_IFREG || archive_entry_hardlink(entry) ||
            archive_entry_symlink(entry) || !matches(path, name))
            continue;  // the next header skips this entry's data
        return use([&](char* buf, size_t cap) -> Result<size_t, std::string> {
            const la_ssize_t n = archive_read_data(a.get(), buf, cap);
            // Tested before the read error, so an oversized package is reported as such.
            if (over_limit()) return too_big;
            if (n < 0) return "package archive is malformed: " + reason(a.get());
            return static_cast<size_t>(n);
        });
    }
    return "package holds no bin/" + std::string(name);
}

}  // namespace quorvala::updater
