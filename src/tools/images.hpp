// Project images: listing the image files under a project folder and reading
// one as a data URL.
#pragma once

#include "core/error.hpp"

#include <string>
#include <vector>

namespace quorvala::tools {

// Image files (png, jpg, jpeg, svg, ico, webp, gif) found in `dir` and up to
// three folder levels below it, as "/"-joined paths relative to its canonical
// form, sorted by bytes. Hidden entries, node_modules, vendor and target are
// skipped. Never fails: an unusable `dir` lists nothing.
std::vector<std::string> list_project_images(const std::string& dir);

// "data:{media type};base64,{content}" for an image file.
Result<std::string> read_image_base64(const std::string& path);

}  // namespace quorvala::tools
