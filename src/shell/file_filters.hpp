// The file chooser's filters, without GTK: GTK 3 matches a filter's patterns
// case-sensitively, while a filter such as "Images" means its extensions in
// any letter case (Logo.PNG is an image as much as logo.png is).
#pragma once

#include <string>
#include <string_view>

namespace quorvala::shell {

// The glob pattern for the names ending in "." and `extension`, letters in
// any case: "png" gives "*.[pP][nN][gG]". Glob characters in the extension
// match only themselves.
std::string extension_glob(std::string_view extension);

}  // namespace quorvala::shell
