/*
 * Checks moving text and images between the clipboard and files, with a fake app in place of the
 * desktop. Reading runs from an image set on the app, through read_clipboard_image, to a PNG file
 * that is decoded again and compared. Copying runs the other way: make_png builds a file,
 * copy_image_to_clipboard loads it, and the test looks at what the app then holds. The fixture
 * points TMPDIR into a folder of its own before each test, so files written there can be counted
 * and are removed afterwards.
 */
#include "support/fake_app.hpp"
#include "tools/clipboard.hpp"
#include "tools_support.hpp"

#include <gtest/gtest.h>
#include <spng.h>

#include <regex>
#include <set>

using namespace quorvala;
using namespace quorvala::tools;
namespace fs = std::filesystem;

namespace {

// What make_png needs for one image. `pixels` holds the samples in the PNG's own layout, so its
// length must fit the size, colour type and depth: a 2x1 RGB image at 8 bits takes 2 * 3 = 6
// bytes.
struct PngSpec {
    uint32_t width, height;
    uint8_t color_type, bit_depth;
    std::vector<uint8_t> pixels;
    std::optional<spng_trns> trns = std::nullopt;
    std::optional<spng_plte> plte = std::nullopt;
};

std::string make_png(const PngSpec& s) {
    spng_ctx* ctx = spng_ctx_new(SPNG_CTX_ENCODER);
    // Has the encoder collect its output in memory; spng_get_png_buffer below depends on it.
    spng_set_option(ctx, SPNG_ENCODE_TO_BUFFER, 1);
    // The header takes the depth before the colour type, the reverse of PngSpec.
    spng_ihdr ihdr{s.width, s.height, s.bit_depth, s.color_type, 0, 0, 0};
    EXPECT_EQ(spng_set_ihdr(ctx, &ihdr), 0);
    if (s.plte) {
        spng_plte p = *s.plte;
        EXPECT_EQ(spng_set_plte(ctx, &p), 0);
    }
    if (s.trns) {
        spng_trns t = *s.trns;
        EXPECT_EQ(spng_set_trns(ctx, &t), 0);
    }
    // SPNG_FMT_PNG passes the samples on without converting the colour type, which lets the tests
    // make palette and grayscale files. Finalizing writes the closing chunk, so the buffer is a
    // complete PNG.
    EXPECT_EQ(spng_encode_image(ctx, s.pixels.data(), s.pixels.size(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE), 0);
    size_t len = 0;
    int err = 0;
    void* buf = spng_get_png_buffer(ctx, &len, &err);
    std::string out(static_cast<char*>(buf), len);
    // The buffer belongs to the caller once it is fetched, and freeing the context does not
    // release it; the bytes were copied into `out` first.
    free(buf);
    spng_ctx_free(ctx);
    return out;
}

// A fake whose clipboard can refuse.
class FailingApp : public test::FakeApp {
public:
    // Empty means the call works as in FakeApp. open_error makes both reads fail, set_error makes
    // storing an image fail.
    std::string open_error, set_error;
    Result<std::optional<std::string>, std::string> clipboard_text() override {
        if (!open_error.empty()) return open_error;
        return FakeApp::clipboard_text();
    }
    Result<std::optional<RgbaImage>, std::string> clipboard_image() override {
        if (!open_error.empty()) return open_error;
        return FakeApp::clipboard_image();
    }
    // This override hides FakeApp's overload that takes an optional. Tests that put an image on
    // the clipboard through this class therefore come through here, and need set_error to be
    // empty.
    Result<void, std::string> set_clipboard_image(const RgbaImage& image) override {
        if (!set_error.empty()) return set_error;
        return FakeApp::set_clipboard_image(image);
    }
};

// The members depend on their order: `tmp` is made while the old TMPDIR still holds, and the two
// below it use its path. On the way out TMPDIR is restored before the folder is deleted. The
// subfolder "t" is only named, not created, so the code under test has to make it along with its
// own folder.
class Clipboard : public ::testing::Test {
protected:
    test::TempDir tmp;
    test::ScopedEnv tmpdir{"TMPDIR", (tmp / "t").string()};
    fs::path folder = tmp / "t" / "quorvala-clipboard";
    FailingApp app;
};

TEST_F(Clipboard, ReadText) {
    app.set_clipboard_text(std::string("héllo\nworld"));
    EXPECT_EQ(read_clipboard_text(&app).value(), "héllo\nworld");
    // Having no text is not an error: the result is an empty string, even while an image is
    // present.
    app.set_clipboard_text(std::nullopt);  // only an image, or nothing
    app.set_clipboard_image(RgbaImage{1, 1, {1, 2, 3, 4}});
    EXPECT_EQ(read_clipboard_text(&app).value(), "");
    app.open_error = "display unavailable";
    EXPECT_EQ(read_clipboard_text(&app).error().display(), "PTY error: Clipboard error: display unavailable");
    EXPECT_EQ(read_clipboard_text(nullptr).error().kind(), YollError::Kind::Pty);
}

TEST_F(Clipboard, ReadImageWritesAPrivatePng) {
    // Text only: nothing is created.
    app.set_clipboard_text(std::string("text"));
    EXPECT_EQ(read_clipboard_image(&app).value(), "");
    EXPECT_FALSE(fs::exists(folder));

    // Three by two pixels of four bytes make the 24 bytes filled in below; the largest value, 23 *
    // 10 = 230, still fits a byte.
    RgbaImage img{3, 2, {}};
    for (uint8_t i = 0; i < 24; ++i) img.rgba.push_back(static_cast<uint8_t>(i * 10));
    app.set_clipboard_image(img);
    std::set<std::string> names;
    // Repeated quickly, because a name built from the time in seconds alone would come out the
    // same and overwrite the earlier capture.
    for (int i = 0; i < 3; ++i) {
        auto r = read_clipboard_image(&app);
        ASSERT_TRUE(r.ok()) << r.error().display();
        const fs::path p(r.value());
        EXPECT_EQ(p.parent_path(), folder);
        EXPECT_TRUE(std::regex_match(p.filename().string(), std::regex("clipboard-[0-9]+\\.png")));
        names.insert(p.filename().string());
        EXPECT_EQ(test::mode_of(p), 0600u);

        auto png = decode_png(test::read_all(p));
        ASSERT_TRUE(png.ok());
        EXPECT_EQ(png.value().width, 3u);
        EXPECT_EQ(png.value().height, 2u);
        // Colour type 6 is RGB with alpha, so transparency survives and the pixels must match byte
        // for byte.
        EXPECT_EQ(png.value().color_type, 6);
        EXPECT_EQ(png.value().bit_depth, 8);
        EXPECT_EQ(png.value().pixels, img.rgba);
    }
    EXPECT_EQ(names.size(), 3u) << "captures within one second keep names of their own";
    EXPECT_EQ(test::mode_of(folder), 0700u);
}

TEST_F(Clipboard, ReadImageEncodingFailuresWriteNothing) {
    // A 2x2 image needs 16 bytes and gets 3, so the size is acceptable and the failure comes when
    // the pixels are written.
    app.set_clipboard_image(RgbaImage{2, 2, {1, 2, 3}});
    auto short_data = read_clipboard_image(&app);
    ASSERT_FALSE(short_data.ok());
    // rfind with position 0 tests for a prefix; the detail after it is left open.
    EXPECT_EQ(short_data.error().message().rfind("PNG write error: ", 0), 0u) << short_data.error().message();

    // No pixels at width 0 is a consistent length, so only the width can be refused, and under a
    // different prefix.
    app.set_clipboard_image(RgbaImage{0, 1, {}});
    auto no_width = read_clipboard_image(&app);
    ASSERT_FALSE(no_width.ok());
    EXPECT_EQ(no_width.error().message().rfind("PNG encode error: ", 0), 0u) << no_width.error().message();
    // is_empty throws for a missing path, so this also shows that the folder was made before
    // encoding failed and that no partial file stayed behind.
    EXPECT_TRUE(fs::is_empty(folder));

    app.open_error = "no display";
    EXPECT_EQ(read_clipboard_image(&app).error().display(), "PTY error: Clipboard error: no display");
}

TEST_F(Clipboard, SaveImageBytes) {
    struct Case {
        std::string ext;
        const char* suffix;  // nullptr: refused
    } cases[] = {{"PNG", ".png"}, {"JPEG", ".jpeg"}, {"jpg", ".jpg"},   {"gif", ".gif"},
                 {"Bmp", ".bmp"}, {"webp", ".webp"}, {"svg", nullptr}, {"ico", nullptr},
                 {"", nullptr},   {"png/../x", nullptr}};
    // Deliberately no image, with a 0 and a 255 among the bytes: the extension alone decides, and
    // the content must be stored unchanged.
    const std::vector<uint8_t> bytes = {'n', 'o', 't', 0, 255, 'a', 'n', ' ', 'i', 'm', 'g'};
    for (auto& c : cases) {
        SCOPED_TRACE(c.ext);
        auto r = save_clipboard_image(bytes, c.ext);
        if (!c.suffix) {
            ASSERT_FALSE(r.ok());
            // The message repeats the extension as given. "png/../x" must be refused whole, since
            // it would otherwise carry path parts into the file name.
            EXPECT_EQ(r.error().display(), "Invalid input: Unsupported image extension: " + c.ext);
            continue;
        }
        ASSERT_TRUE(r.ok()) << r.error().display();
        const fs::path p(r.value());
        EXPECT_EQ(p.parent_path(), folder);
        // The backslash escapes the dot that begins the suffix, giving \.png. These names hold two
        // numbers, where captures read from the clipboard hold one.
        EXPECT_TRUE(std::regex_match(p.filename().string(), std::regex("clipboard-[0-9]+-[0-9]+\\" + std::string(c.suffix))));
        EXPECT_EQ(test::read_all(p), std::string(bytes.begin(), bytes.end()));
        EXPECT_EQ(test::mode_of(p), 0600u);
    }
    // Six of the ten extensions are accepted, so there is one file for each and none from the
    // refusals. The count comes before the save below, which adds a seventh.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 6);

    auto empty = save_clipboard_image({}, "png");
    ASSERT_TRUE(empty.ok());
    EXPECT_EQ(fs::file_size(empty.value()), 0u);
}

TEST_F(Clipboard, CopyPngFilesByColourType) {
    const RgbaImage before{1, 1, {9, 9, 9, 9}};
    // Names exactly the pixel colour of the tRNS case as transparent. Honouring it would give
    // alpha 0, while the test expects 255.
    spng_trns trns{};
    trns.red = 10;
    trns.green = 20;
    trns.blue = 30;
    spng_plte plte{};
    plte.n_entries = 1;
    plte.entries[0] = {1, 2, 3, 0};
    struct Case {
        const char* name;
        PngSpec png;
        // Where this is empty, the copy must still report success and leave the clipboard alone,
        // as for grayscale and palette files.
        std::optional<RgbaImage> clip;  // nullopt: clipboard untouched
    } cases[] = {
        {"rgb widened, opaque", {2, 1, 2, 8, {10, 20, 30, 40, 50, 60}},
         RgbaImage{2, 1, {10, 20, 30, 255, 40, 50, 60, 255}}},
        {"rgb with tRNS stays opaque", {1, 1, 2, 8, {10, 20, 30}, trns}, RgbaImage{1, 1, {10, 20, 30, 255}}},
        {"rgba as it is", {1, 2, 6, 8, {1, 2, 3, 4, 5, 6, 7, 8}}, RgbaImage{1, 2, {1, 2, 3, 4, 5, 6, 7, 8}}},
                // Samples in host order (little-endian here): 0x1234, 0xABCD, 0xFFFF.
        {"16-bit rgb reduced to 8 bits", {1, 1, 2, 16, {0x34, 0x12, 0xCD, 0xAB, 0xFF, 0xFF}},
         RgbaImage{1, 1, {0x12, 0xAB, 0xFF, 255}}},
        {"grayscale", {1, 1, 0, 8, {7}}, std::nullopt},
        {"grayscale with alpha", {1, 1, 4, 8, {7, 8}}, std::nullopt},
        {"palette", {1, 1, 3, 8, {0}, std::nullopt, plte}, std::nullopt},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Set again for each case, so that an untouched clipboard is told apart from one still
        // holding the previous case's image.
        app.set_clipboard_image(before);
        const fs::path file = tmp / "in.png";
        test::write_file(file, make_png(c.png));
        auto r = copy_image_to_clipboard(&app, file.string());
        ASSERT_TRUE(r.ok()) << r.error().display();
        auto now = app.clipboard_image().value();
        ASSERT_TRUE(now.has_value());
        const RgbaImage& want = c.clip ? *c.clip : before;
        EXPECT_EQ(now->width, want.width);
        EXPECT_EQ(now->height, want.height);
        EXPECT_EQ(now->rgba, want.rgba);
    }
}

TEST_F(Clipboard, CopyFailures) {
    const std::string good = make_png({2, 2, 6, 8, std::vector<uint8_t>(16, 7)});
    // Cut inside the image data: the header and early chunks still read.
    const size_t idat = good.find("IDAT");
    ASSERT_NE(idat, std::string::npos);
    // Keeps the four letters of the chunk name and two bytes of its data. The header is therefore
    // readable, and the error has to come from the frame stage rather than from opening the PNG.
    std::string damaged = good.substr(0, idat + 6);

    struct Case {
        const char* name;
        std::string bytes;
        std::string prefix;
    } cases[] = {
        {"jpeg", "\xFF\xD8\xFF\xE0\x00\x10JFIF\x00", "PTY error: PNG decode error: "},
        {"empty", "", "PTY error: PNG decode error: "},
        {"damaged image data", damaged, "PTY error: PNG frame error: "},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::write_file(tmp / "f.png", c.bytes);
        auto r = copy_image_to_clipboard(&app, (tmp / "f.png").string());
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().display().rfind(c.prefix, 0), 0u) << r.error().display();
    }
    // Nothing was put on the clipboard in this test, so it must still be empty after the three
    // failures.
    EXPECT_FALSE(app.clipboard_image().value().has_value());

    EXPECT_EQ(copy_image_to_clipboard(&app, (tmp / "missing.png").string()).error().display(),
              "IO error: No such file or directory (os error 2)");

    test::write_file(tmp / "ok.png", good);
    // The file is valid this time, because storing the image is the last step and is reached only
    // after decoding succeeds.
    app.set_error = "owner lost";
    EXPECT_EQ(copy_image_to_clipboard(&app, (tmp / "ok.png").string()).error().display(),
              "PTY error: Clipboard set error: owner lost");
}

}  // namespace
