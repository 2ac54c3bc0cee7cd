// Small text helpers of the project tools: line splitting, file names and
// extensions.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvala::tools {

// Splits at "\n", dropping a "\r" right before each "\n". A last line without
// a line break counts; a final line break does not start another line.
std::vector<std::string_view> split_lines(std::string_view s);

// The extension of a file name: the part after its last ".", none for a name
// without "." or whose only "." is its first character ("." and ".." have none).
std::optional<std::string_view> name_extension(std::string_view file_name);

// The last component of a path text ("" for a path ending in "/").
std::string_view base_name(std::string_view path);

// ASCII lower-casing. The extensions the tools compare against are ASCII, and
// no non-ASCII character lower-cases to a plain ASCII letter of them, so this
// decides membership exactly as full Unicode lower-casing would.
std::string ascii_lower(std::string_view s);

}  // namespace quorvala::tools
