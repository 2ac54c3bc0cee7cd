/*
 * Gives the configuration commands one way to read, parse, format and replace a file. A caller
 * that edits a file reads it, changes the value or text in memory, and hands the whole new content
 * to replace(). No function here takes a lock, so the caller must hold one from the read to the
 * replace.
 */
#include "mcp/agent_files.hpp"

#include "core/fs.hpp"
#include "core/utf8.hpp"

#include <cerrno>
#include <system_error>

namespace quorvala::agent_files {

namespace stdfs = std::filesystem;

static const char* const kNotUtf8 = "stream did not contain valid UTF-8";

Result<std::optional<std::string>> read_text(const stdfs::path& path) {
    auto r = fs::read_file(path);
    if (!r) {
        // Only a missing file becomes nullopt; read_json turns that into {}, while other errors
        // stay errors, so an unreadable file is not mistaken for an empty one.
        if (r.error() == ENOENT) return std::optional<std::string>{};
        return YollError::io(r.error());
    }
    if (!utf8::valid(r.value())) return YollError::io_text(kNotUtf8);
    return std::optional<std::string>(std::move(r).value());
}

Result<Json, ReadFailure> read_json(const stdfs::path& path) {
    auto text = read_text(path);
    if (!text) return ReadFailure{ReadFailure::Kind::Unreadable, text.error().message()};
    if (!text.value()) return Json::object();
    std::string error;
    auto v = json::parse(*text.value(), &error);
    if (!v) return ReadFailure{ReadFailure::Kind::NotJson, error};
    return std::move(*v);
}

Result<void> create_parent(const stdfs::path& path) {
    const stdfs::path parent = path.parent_path();
    if (parent.empty()) return {};
    std::error_code ec;
    stdfs::create_directories(parent, ec);
    if (ec) return YollError::io(ec.value());
    return {};
}

std::string pretty(const Json& v) { return json::dump_pretty(v); }

Result<void, int> replace(const stdfs::path& path, const std::string& text, unsigned new_file_mode) {
    fs::AtomicWriteOptions opts;
    opts.new_file_mode = new_file_mode;
    opts.tmp_suffix = ".tmp";
    return fs::atomic_write(path, text, opts);
}

}  // namespace quorvala::agent_files
