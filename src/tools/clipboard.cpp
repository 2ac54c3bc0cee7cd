#include "tools/clipboard.hpp"

#include "core/fs.hpp"
#include "core/json.hpp"
#include "core/utf8.hpp"
#include "tools/temp_files.hpp"

#include <spng.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <memory>

namespace quorvala::tools {

namespace {

constexpr const char* kClipboardFolder = "quorvala-clipboard";
constexpr std::array<std::string_view, 6> kSaveExtensions = {"png", "jpg", "jpeg", "gif", "bmp", "webp"};
// A decoded frame larger than this is refused rather than allocated.
constexpr size_t kMaxDecodedBytes = size_t(512) << 20;

constexpr uint8_t kColorRgb = 2;
constexpr uint8_t kColorRgba = 6;

struct CtxDeleter {
    void operator()(spng_ctx* c) const { spng_ctx_free(c); }
};
using Ctx = std::unique_ptr<spng_ctx, CtxDeleter>;

std::string spng_text(int err) { return spng_strerror(err); }

YollError no_clipboard() { return YollError::pty("Clipboard error: no clipboard is available"); }

std::string path_text(const PrivateFolder& folder, const std::string& name) {
    return utf8::sanitize((folder.path() / name).string());
}

}  // namespace

Result<std::string> encode_png(const RgbaImage& image) {
    Ctx ctx(spng_ctx_new(SPNG_CTX_ENCODER));
    if (!ctx) return YollError::pty("PNG encode error: out of memory");
    spng_set_option(ctx.get(), SPNG_ENCODE_TO_BUFFER, 1);
    spng_ihdr ihdr{};
    ihdr.width = image.width;
    ihdr.height = image.height;
    ihdr.bit_depth = 8;
    ihdr.color_type = SPNG_COLOR_TYPE_TRUECOLOR_ALPHA;
    ihdr.compression_method = 0;
    ihdr.filter_method = 0;
    ihdr.interlace_method = SPNG_INTERLACE_NONE;
    if (int e = spng_set_ihdr(ctx.get(), &ihdr)) return YollError::pty("PNG encode error: " + spng_text(e));
    if (int e = spng_encode_image(ctx.get(), image.rgba.data(), image.rgba.size(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE)) {
        return YollError::pty("PNG write error: " + spng_text(e));
    }
    size_t len = 0;
    int err = 0;
    std::unique_ptr<void, decltype(&std::free)> buf(spng_get_png_buffer(ctx.get(), &len, &err), &std::free);
    if (!buf) return YollError::pty("PNG write error: " + spng_text(err));
    return std::string(static_cast<const char*>(buf.get()), len);
}

Result<DecodedPng> decode_png(const std::string& bytes) {
    Ctx ctx(spng_ctx_new(0));
    if (!ctx) return YollError::pty("PNG decode error: out of memory");
    spng_set_png_buffer(ctx.get(), bytes.data(), bytes.size());
    spng_ihdr ihdr{};
    if (int e = spng_get_ihdr(ctx.get(), &ihdr)) return YollError::pty("PNG decode error: " + spng_text(e));
    // Every chunk before the image data.
    if (int e = spng_decode_chunks(ctx.get())) return YollError::pty("PNG decode error: " + spng_text(e));

    // 16-bit samples are reduced to 8 bits: the clipboard takes 8-bit RGBA.
    // Transparency chunks are not applied either way.
    const bool wide = ihdr.bit_depth == 16 && (ihdr.color_type == kColorRgb || ihdr.color_type == kColorRgba);
    const int fmt = wide ? SPNG_FMT_RGBA8 : SPNG_FMT_PNG;
    size_t size = 0;
    if (int e = spng_decoded_image_size(ctx.get(), fmt, &size)) return YollError::pty("PNG frame error: " + spng_text(e));
    if (size > kMaxDecodedBytes) return YollError::pty("PNG frame error: image too large");
    DecodedPng out;
    out.pixels.resize(size);
    if (int e = spng_decode_image(ctx.get(), out.pixels.data(), size, fmt, 0)) {
        return YollError::pty("PNG frame error: " + spng_text(e));
    }
    out.width = ihdr.width;
    out.height = ihdr.height;
    out.color_type = wide ? kColorRgba : ihdr.color_type;
    out.bit_depth = wide ? 8 : ihdr.bit_depth;
    return out;
}

std::optional<RgbaImage> to_clipboard_image(DecodedPng png) {
    RgbaImage img;
    img.width = png.width;
    img.height = png.height;
    if (png.color_type == kColorRgba) {
        img.rgba = std::move(png.pixels);
        return img;
    }
    if (png.color_type == kColorRgb) {
        const size_t groups = png.pixels.size() / 3;
        img.rgba.resize(groups * 4);
        for (size_t i = 0; i < groups; ++i) {
            img.rgba[4 * i] = png.pixels[3 * i];
            img.rgba[4 * i + 1] = png.pixels[3 * i + 1];
            img.rgba[4 * i + 2] = png.pixels[3 * i + 2];
            img.rgba[4 * i + 3] = 255;
        }
        return img;
    }
    return std::nullopt;
}

Result<std::string> read_clipboard_text(App* app) {
    if (!app) return no_clipboard();
    auto r = app->clipboard_text();
    if (!r) return YollError::pty("Clipboard error: " + r.error());
    return r.value().value_or(std::string());
}

Result<std::string> read_clipboard_image(App* app) {
    if (!app) return no_clipboard();
    auto r = app->clipboard_image();
    if (!r) return YollError::pty("Clipboard error: " + r.error());
    if (!r.value()) return std::string();
    const RgbaImage& image = *r.value();

    auto folder = PrivateFolder::open(kClipboardFolder);
    if (!folder) return folder.error();
    auto png = encode_png(image);
    if (!png) return png.error();
    const uint64_t secs = wall_clock_now().seconds;
    auto file = folder.value().create_unique(
        [&](uint64_t bump) { return "clipboard-" + std::to_string(secs + bump) + ".png"; });
    if (!file) return file.error();
    std::string name = file.value().name;
    if (auto w = folder.value().finish(file.value(), png.value()); !w) return w.error();
    return path_text(folder.value(), name);
}

Result<std::string> save_clipboard_image(const std::vector<uint8_t>& data, const std::string& extension) {
    const std::string ext = utf8::ascii_lower(extension);
    if (std::find(kSaveExtensions.begin(), kSaveExtensions.end(), ext) == kSaveExtensions.end()) {
        return YollError::invalid_input("Unsupported image extension: " + extension);
    }
    auto folder = PrivateFolder::open(kClipboardFolder);
    if (!folder) return folder.error();
    const WallClock now = wall_clock_now();
    auto file = folder.value().create_unique([&](uint64_t bump) {
        return "clipboard-" + std::to_string(now.seconds) + "-" + std::to_string(now.nanos + bump) + "." + ext;
    });
    if (!file) return file.error();
    std::string name = file.value().name;
    std::string_view bytes(reinterpret_cast<const char*>(data.data()), data.size());
    if (auto w = folder.value().finish(file.value(), bytes); !w) return w.error();
    return path_text(folder.value(), name);
}

VoidResult copy_image_to_clipboard(App* app, const std::string& path) {
    auto bytes = fs::read_file(path);
    if (!bytes) return YollError::io(bytes.error());
    auto png = decode_png(bytes.value());
    if (!png) return png.error();
    auto image = to_clipboard_image(std::move(png).value());
    if (!image) return {};
    if (!app) return no_clipboard();
    auto set = app->set_clipboard_image(*image);
    if (!set) return YollError::pty("Clipboard set error: " + set.error());
    return {};
}

}  // namespace quorvala::tools
