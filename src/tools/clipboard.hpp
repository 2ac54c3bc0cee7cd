// Clipboard text and images, and the PNG files that carry images between the
// clipboard and the terminal panes. The clipboard itself is the shell's (App);
// PNG encoding and decoding use libspng.
#pragma once

#include "core/app.hpp"
#include "core/error.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace quorvala::tools {

// The clipboard's text, "" when it holds none.
Result<std::string> read_clipboard_text(App* app);
// Writes the clipboard's image as a new PNG in <temp>/quorvala-clipboard and
// returns its path; "" when the clipboard holds no image.
Result<std::string> read_clipboard_image(App* app);
// Stores image bytes unchanged as a new file in <temp>/quorvala-clipboard.
Result<std::string> save_clipboard_image(const std::vector<uint8_t>& data, const std::string& extension);
// Puts an RGB or RGBA PNG file on the clipboard (other colour types are left
// alone and answer success without touching the clipboard).
VoidResult copy_image_to_clipboard(App* app, const std::string& path);

// An 8-bit RGBA, non-interlaced PNG of the image, in memory.
Result<std::string> encode_png(const RgbaImage& image);

// A decoded PNG: the first frame's bytes as stored, plus its header.
struct DecodedPng {
    uint32_t width = 0;
    uint32_t height = 0;
    uint8_t color_type = 0;
    uint8_t bit_depth = 0;
    std::vector<uint8_t> pixels;
};
// Decodes without transformations (16-bit images are reduced to 8-bit RGBA,
// which is what the clipboard takes).
Result<DecodedPng> decode_png(const std::string& bytes);
// The clipboard image for a decoded PNG, or nullopt for colour types other
// than RGB and RGBA.
std::optional<RgbaImage> to_clipboard_image(DecodedPng png);

}  // namespace quorvala::tools
