/*
 * Holds the embedded web files in memory and answers for them by path. The files stay
 * brotli-compressed: resolve turns a request path into a stored one, and body decompresses that
 * entry anew on each call. The table keeps pointers to the compressed bytes and does not copy
 * them, so they must outlive it. Script digests and the digests of single pages are kept beside
 * the files.
 */
#include "shell/assets.hpp"

#include <brotli/decode.h>

#include <array>
#include <utility>

namespace quorvala::shell {

std::string content_type_for(std::string_view path) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 18> kTypes{{
        {".html", "text/html"},
        {".htm", "text/html"},
        {".js", "text/javascript"},
        {".mjs", "text/javascript"},
        {".css", "text/css"},
        {".json", "application/json"},
        {".map", "application/json"},
        {".svg", "image/svg+xml"},
        {".webp", "image/webp"},
        {".png", "image/png"},
        {".jpg", "image/jpeg"},
        {".jpeg", "image/jpeg"},
        {".gif", "image/gif"},
        {".ico", "image/x-icon"},
        {".woff2", "font/woff2"},
        {".woff", "font/woff"},
        {".wasm", "application/wasm"},
        {".txt", "text/plain"},
    }};
    // The dot must come after the last slash: "/v1.2/readme" has no extension and gets the
    // fallback type, while "/LOGO.PNG" is lowered and matches ".png".
    const size_t slash = path.rfind('/');
    const size_t dot = path.rfind('.');
    if (dot != std::string_view::npos && (slash == std::string_view::npos || dot > slash)) {
        std::string ext(path.substr(dot));
        for (char& c : ext)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        for (const auto& [e, type] : kTypes)
            if (e == ext) return std::string(type);
    }
    return "application/octet-stream";
}

// expected_size must be the exact original size. With a smaller one the decoder runs out of room
// and fails; with a larger one the length test below refuses the result.
std::optional<std::string> brotli_decompress(const uint8_t* data, size_t size, size_t expected_size) {
    std::string out(expected_size, '\0');
    // Goes in as the room in the buffer and comes out as the number of bytes written.
    size_t decoded = expected_size;
    // An empty buffer still needs a valid pointer for the decoder.
    uint8_t dummy = 0;
    uint8_t* dst = expected_size ? reinterpret_cast<uint8_t*>(out.data()) : &dummy;
    if (BrotliDecoderDecompress(size, data, &decoded, dst) != BROTLI_DECODER_RESULT_SUCCESS) return std::nullopt;
    if (decoded != expected_size) return std::nullopt;
    return out;
}

AssetTable::AssetTable(const EmbeddedAssets& generated) {
    for (size_t i = 0; i < generated.file_count; ++i) {
        const EmbeddedFile& f = generated.files[i];
        add(f.path, f.data, f.size, f.original_size);
    }
    for (size_t i = 0; i < generated.script_digest_count; ++i) script_digests_.emplace_back(generated.script_digests[i]);
    // The bare operator[] creates an empty list for each of the two pages.
    page_digests_["/index.html"];
    page_digests_["/splashscreen.html"];
}

// A path added twice keeps the later entry.
void AssetTable::add(std::string path, const uint8_t* data, size_t size, size_t original_size) {
    files_[std::move(path)] = Entry{data, size, original_size};
}

void AssetTable::set_page_digests(std::string page, std::vector<std::string> digests) {
    page_digests_[std::move(page)] = std::move(digests);
}

bool AssetTable::contains(std::string_view path) const { return files_.find(path) != files_.end(); }

std::vector<std::string> AssetTable::paths() const {
    std::vector<std::string> out;
    out.reserve(files_.size());
    for (const auto& [p, _] : files_) out.push_back(p);
    return out;
}

// Returns a reference, so an unknown page needs a list that lives on after the call.
const std::vector<std::string>& AssetTable::page_digests(const std::string& page) const {
    static const std::vector<std::string> kNone;
    auto it = page_digests_.find(page);
    return it == page_digests_.end() ? kNone : it->second;
}

// Takes the first hit: "docs" tries "/docs", "/docs.html", "/docs/index.html" and last
// "/index.html". An unknown path therefore yields the start page, and none comes back only if that
// is absent too.
std::optional<std::string> AssetTable::resolve(std::string_view request_path) const {
    std::string path(request_path);
    if (path.empty() || path[0] != '/') path.insert(path.begin(), '/');
    if (contains(path)) return path;
    // "/docs/" asks for the folder: its index page, not "/docs/.html".
    std::string base = path;
    while (base.size() > 1 && base.back() == '/') base.pop_back();
    // For the root these guesses would be "/.html" and "//index.html".
    if (base != "/") {
        if (contains(base + ".html")) return base + ".html";
        if (contains(base + "/index.html")) return base + "/index.html";
    }
    if (contains("/index.html")) return std::string("/index.html");
    return std::nullopt;
}

// Wants a stored path, such as resolve returns. None means either an unknown path or data that did
// not decompress to its recorded size.
std::optional<std::string> AssetTable::body(const std::string& path) const {
    auto it = files_.find(path);
    if (it == files_.end()) return std::nullopt;
    return brotli_decompress(it->second.data, it->second.size, it->second.original_size);
}

}  // namespace quorvala::shell
