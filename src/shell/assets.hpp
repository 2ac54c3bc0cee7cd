// The page's files, compiled into the executable Brotli-compressed, and the
// rules by which the window's own scheme serves them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvala::shell {

// One embedded file as the build generates it (scripts/embed-assets.mjs).
struct EmbeddedFile {
    const char* path;  // "/index.html", "/assets/index-1a2b3c4d.js"
    const uint8_t* data;  // Brotli-compressed body
    size_t size;
    size_t original_size;
};

// The generated tables: the files, the script digests that every HTML page's
// policy names, and each HTML page's own inline-script digests.
struct EmbeddedAssets {
    const EmbeddedFile* files = nullptr;
    size_t file_count = 0;
    const char* const* script_digests = nullptr;
    size_t script_digest_count = 0;
};

// Content type of a served file, by its extension.
std::string content_type_for(std::string_view path);

// Decompresses a Brotli body; nullopt when the data is corrupt or does not
// decode to `expected_size` bytes.
std::optional<std::string> brotli_decompress(const uint8_t* data, size_t size, size_t expected_size);

class AssetTable {
public:
    AssetTable() = default;
    explicit AssetTable(const EmbeddedAssets& generated);

    // Adds a file (tests and the generated table).
    void add(std::string path, const uint8_t* data, size_t size, size_t original_size);
    // The page's own inline-script digests ("/index.html", "/splashscreen.html").
    void set_page_digests(std::string page, std::vector<std::string> digests);

    bool contains(std::string_view path) const;
    size_t size() const { return files_.size(); }
    std::vector<std::string> paths() const;
    const std::vector<std::string>& script_digests() const { return script_digests_; }
    const std::vector<std::string>& page_digests(const std::string& page) const;

    // The table path that answers a request path: the path itself, else the
    // path with ".html", else with "/index.html", else "/index.html". nullopt
    // when none of them exists.
    std::optional<std::string> resolve(std::string_view request_path) const;

    // The decompressed body of a table path; nullopt when absent or corrupt.
    std::optional<std::string> body(const std::string& path) const;

private:
    struct Entry {
        const uint8_t* data;
        size_t size;
        size_t original_size;
    };
    std::map<std::string, Entry, std::less<>> files_;
    std::vector<std::string> script_digests_;
    std::map<std::string, std::vector<std::string>> page_digests_;
};

}  // namespace quorvala::shell
