// Reading and rewriting the agent CLIs' files: the steps the registration,
// hook and telemetry commands share.
#pragma once

#include "core/error.hpp"
#include "core/json.hpp"

#include <filesystem>
#include <optional>
#include <string>

namespace quorvala::agent_files {

// The file's whole text; nullopt when it does not exist. A file that exists
// but cannot be read, or is not UTF-8, is an I/O error.
Result<std::optional<std::string>> read_text(const std::filesystem::path& path);

// Why a JSON file could not be taken as a value.
struct ReadFailure {
    enum class Kind { Unreadable, NotJson } kind;
    std::string text;  // the system's error text, or the JSON reader's
};

// The file's value; a missing file counts as {}.
Result<Json, ReadFailure> read_json(const std::filesystem::path& path);

// Creates the folder holding `path` with all missing levels.
Result<void> create_parent(const std::filesystem::path& path);

// Two-space indentation, keys sorted at every level, no final line break.
std::string pretty(const Json& v);

// Replaces the file's content with `text` through a ".tmp" sibling (keeping
// the permission bits, following a symbolic link). A file that does not exist
// yet is created private to the user, as the CLIs create their own (these
// files can hold API keys). Errors are the errno.
Result<void, int> replace(const std::filesystem::path& path, const std::string& text, unsigned new_file_mode = 0600);

}  // namespace quorvala::agent_files
