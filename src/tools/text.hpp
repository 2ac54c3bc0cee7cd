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

}  // namespace quorvala::tools
