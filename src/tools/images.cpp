/*
 * Finds image files below a project folder and turns a single image into a data URL. Listing
 * resolves the folder, walks it recursively with scan and sorts what was collected; problems on
 * the way only shorten the list. Reading reports its errors instead: it checks the extension of
 * the path as given, resolves the path, checks the resolved name too, and only then loads and
 * encodes the bytes. Both sides share the kMaxImageBytes limit and compare extensions in lower
 * case.
 */
#include "tools/images.hpp"

#include "core/base64.hpp"
#include "core/fs.hpp"
#include "core/json.hpp"
#include "core/utf8.hpp"
#include "tools/text.hpp"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstdlib>
#include <memory>
#include <string>

namespace quorvala::tools {

namespace {

constexpr std::array<std::string_view, 7> kListed = {"png", "jpg", "jpeg", "svg", "ico", "webp", "gif"};
constexpr std::array<std::string_view, 8> kReadable = {"png", "jpg", "jpeg", "svg", "ico", "webp", "gif", "bmp"};
// The project folder is depth 0, so folders at depths 0 to 3 are read: a/b/c/icon.png is listed,
// a/b/c/d/icon.png is not.
constexpr int kMaxDepth = 4;

template <size_t N>
bool one_of(const std::array<std::string_view, N>& set, std::string_view v) {
    return std::find(set.begin(), set.end(), v) != set.end();
}

bool skipped_name(std::string_view name) {
    return (!name.empty() && name[0] == '.') || name == "node_modules" || name == "vendor" || name == "target";
}

const char* media_type(std::string_view ext) {
    if (ext == "jpg" || ext == "jpeg") return "image/jpeg";
    if (ext == "gif") return "image/gif";
    if (ext == "webp") return "image/webp";
    if (ext == "svg") return "image/svg+xml";
    if (ext == "ico") return "image/x-icon";
    return "image/png";
}

// realpath(3): absolute, links, "." and ".." resolved; the path must exist.
Result<std::string, int> canonical(const std::string& path) {
    // Given a null buffer, realpath allocates the result itself, and the caller has to release it
    // with free.
    std::unique_ptr<char, decltype(&std::free)> r(::realpath(path.c_str(), nullptr), &std::free);
    if (!r) return errno;
    return std::string(r.get());
}

// Appends matches to out, depth first. folder is the path used for system calls, rel the same
// place as the caller will see it. A folder that can't be opened adds nothing. Since stat follows
// links, a link to a parent folder is entered too, and the depth limit is what ends such a loop.
void scan(const std::string& folder, const std::string& rel, int depth, std::vector<std::string>& out) {
    if (depth >= kMaxDepth) return;
    DIR* d = ::opendir(folder.c_str());
    if (!d) return;
    for (;;) {
        errno = 0;
        struct dirent* e = ::readdir(d);
        if (!e) break;
        std::string_view raw_name(e->d_name);
        if (raw_name == "." || raw_name == "..") continue;
        // The sanitized name serves matching and output, while full keeps the raw bytes, because
        // an altered name might not be found on disk.
        const std::string name = utf8::sanitize(raw_name);
        if (skipped_name(name)) continue;
        const std::string full = (folder == "/" ? folder : folder + "/") + std::string(raw_name);
        const std::string child_rel = rel.empty() ? name : rel + "/" + name;
        struct stat st {};
        const bool known = ::stat(full.c_str(), &st) == 0;
        if (known && S_ISDIR(st.st_mode)) {
            scan(full, child_rel, depth + 1, out);
            continue;
        }
        auto ext = name_extension(name);
        if (!ext || !one_of(kListed, utf8::ascii_lower(*ext))) continue;
        // A file of exactly kMaxImageBytes stays in. An entry that stat can't examine, such as a
        // dangling link, is listed on its name alone.
        if (known && S_ISREG(st.st_mode) && static_cast<uint64_t>(st.st_size) > kMaxImageBytes) continue;
        out.push_back(child_rel);
    }
    ::closedir(d);
}

}  // namespace

std::vector<std::string> list_project_images(const std::string& dir) {
    std::vector<std::string> out;
    auto root = canonical(dir);
    if (!root) return out;
    struct stat st {};
    if (::stat(root.value().c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return out;
    scan(root.value(), "", 0, out);
    // readdir promises no order, so sorting makes the result repeatable.
    std::sort(out.begin(), out.end());
    return out;
}

Result<std::string> read_image_base64(const std::string& path) {
    size_t dot = path.rfind('.');
    // Without a dot the whole path is compared. This check comes before the file system is
    // touched.
    const std::string text_ext = utf8::ascii_lower(dot == std::string::npos ? std::string_view(path)
                                                                             : std::string_view(path).substr(dot + 1));
    if (!one_of(kReadable, text_ext)) return YollError::config("Not an image file: " + path);

    auto real = canonical(path);
    if (!real) return YollError::config("Failed to resolve image path: " + YollError::os_error_text(real.error()));
    const std::string& canon = real.value();
    auto canon_ext = name_extension(base_name(canon));
    // The target of a link counts as well: icon.png leading to notes.txt passes the first check
    // and is refused here.
    if (!canon_ext || !utf8::valid(*canon_ext) || !one_of(kReadable, utf8::ascii_lower(*canon_ext))) {
        return YollError::config("Not an image file: " + utf8::sanitize(canon));
    }
    // Only a plain file of icon size: a FIFO or a device named like an image
    // would hold the reading thread, a photo would fill the window's memory.
    auto bytes = fs::read_regular_file(canon, kMaxImageBytes);
    if (!bytes && bytes.error() == EFBIG) {
        return YollError::config("Image too large: " + utf8::sanitize(canon) + " (over " +
                                 std::to_string(kMaxImageBytes / (1024 * 1024)) + " MiB)");
    }
    if (!bytes) return YollError::io(bytes.error());
    std::string url = "data:";
    url += media_type(text_ext);
    url += ";base64,";
    url += base64::encode(bytes.value());
    return url;
}

}  // namespace quorvala::tools
