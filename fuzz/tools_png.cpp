// PNG files dropped by the user on their way to the clipboard: decoding must
// reject or read any input, and what reaches the clipboard is a well-formed
// RGBA image that encodes and decodes back to itself.
#include "tools/clipboard.hpp"

#include <cstdint>
#include <cstdlib>
#include <string>

using namespace quorvala::tools;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto png = decode_png(std::string(reinterpret_cast<const char*>(data), size));
    if (!png) return 0;
    auto image = to_clipboard_image(std::move(png).value());
    if (!image) return 0;
    if (image->rgba.size() != uint64_t(image->width) * image->height * 4) std::abort();
    auto encoded = encode_png(*image);
    if (!encoded) std::abort();
    auto again = decode_png(encoded.value());
    if (!again) std::abort();
    auto back = to_clipboard_image(std::move(again).value());
    if (!back || back->rgba != image->rgba || back->width != image->width || back->height != image->height) std::abort();
    return 0;
}
