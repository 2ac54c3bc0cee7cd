#include "shell/gl_renderer.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <string>

namespace quorvala::shell {

bool software_gl_renderer(std::string_view renderer) {
    std::string lower(renderer);
    std::ranges::transform(lower, lower.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    static constexpr std::array<std::string_view, 4> kSoftware = {"llvmpipe", "softpipe", "swrast",
                                                                   "software rasterizer"};
    return std::ranges::any_of(kSoftware, [&](std::string_view name) { return lower.find(name) != std::string::npos; });
}

}  // namespace quorvala::shell
