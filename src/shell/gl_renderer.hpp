// Which OpenGL renderer the window's drawing would get, without GTK: where
// OpenGL is drawn by the processor (Mesa's llvmpipe, softpipe or swrast, as
// under Xvfb or on a machine without a usable graphics driver), composited
// drawing costs the web view far more than painting changed regions straight
// into the window, and it buys nothing.
#pragma once

#include <string_view>

namespace quorvala::shell {

// Whether `renderer` (OpenGL's GL_RENDERER text) names a renderer that draws
// on the processor.
bool software_gl_renderer(std::string_view renderer);

}  // namespace quorvala::shell
