/*
 * Recognises software OpenGL renderers by looking for known names anywhere in the renderer text,
 * whatever its letter case.
 */
#include "shell/gl_renderer.hpp"

#include "core/utf8.hpp"

#include <algorithm>
#include <array>
#include <string>

namespace quorvala::shell {

bool software_gl_renderer(std::string_view renderer) {
    const std::string lower = utf8::ascii_lower(renderer);
    static constexpr std::array<std::string_view, 4> kSoftware = {"llvmpipe", "softpipe", "swrast",
                                                                   "software rasterizer"};
    // A substring search, because the text usually carries more than the name, such as a version.
    return std::ranges::any_of(kSoftware, [&](std::string_view name) { return lower.find(name) != std::string::npos; });
}

}  // namespace quorvala::shell
