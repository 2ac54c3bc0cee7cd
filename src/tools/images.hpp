// Project images: listing the image files under a project folder and reading
// one as a data URL.
#pragma once

#include "core/error.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace quorvala::tools {

// The largest image either command hands to the page: an icon is far
// smaller, and a bigger file would only fill the window's memory.
inline constexpr uint64_t kMaxImageBytes = 4 * 1024 * 1024;

// Image files (png, jpg, jpeg, svg, ico, webp, gif) found in `dir` and up to
// three folder levels below it, as "/"-joined paths relative to its canonical
// form, sorted by bytes. Hidden entries, node_modules, vendor and target are
// skipped, and so are files over kMaxImageBytes. Never fails: an unusable
// `dir` lists nothing.
std::vector<std::string> list_project_images(const std::string& dir);

// "data:{media type};base64,{content}" for an image file of at most
// kMaxImageBytes.
Result<std::string> read_image_base64(const std::string& path);

}  // namespace quorvala::tools
