/*
 * Checks that software_gl_renderer tells renderer names of processor rasterizers, whatever their
 * letter case or wrapper, from those of graphics hardware.
 */
#include "shell/gl_renderer.hpp"

#include <gtest/gtest.h>

using namespace quorvala::shell;

namespace {

TEST(GlRenderer, RenderersThatDrawOnTheProcessorAreKnownByName) {
    struct Case {
        const char* renderer;
        bool software;
    };
    // "LLVM" alone must not match: the radeonsi row contains "LLVM 15.0.6" yet expects false,
    // while the zink row expects true with llvmpipe nested inside. An empty name expects false.
    const Case cases[] = {
        {"llvmpipe (LLVM 15.0.6, 256 bits)", true},
        {"LLVMPIPE (LLVM 19.1.7, 128 bits)", true},
        {"softpipe", true},
        {"Mesa DRI swrast", true},
        {"Apple Software Rasterizer", true},
        {"zink Vulkan 1.3(llvmpipe (LLVM 15.0.6, 256 bits) (MESA_LLVMPIPE))", true},
        {"Mesa Intel(R) UHD Graphics 620 (KBL GT2)", false},
        {"AMD Radeon RX 6700 XT (radeonsi, navi22, LLVM 15.0.6, DRM 3.49, 6.1.0-18-amd64)", false},
        {"NVIDIA GeForce RTX 3060/PCIe/SSE2", false},
        {"virgl (Mesa Intel(R) Xe Graphics (TGL GT2))", false},
        {"", false},
    };
    // A mismatch doesn't stop the loop, so the streamed name identifies each failing row.
    for (const auto& c : cases) EXPECT_EQ(software_gl_renderer(c.renderer), c.software) << c.renderer;
}

}  // namespace
