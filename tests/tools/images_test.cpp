/*
 * Builds small project trees on disk and checks two operations on them: listing the images below a
 * folder, and turning one image into a base64 data URL. The listing tests pin down which folders,
 * links and sizes are passed over, and the order of the result. The reading tests pin down the
 * MIME label and which check answers first when a path is refused. The line and extension helpers
 * are tested directly at the end.
 */
#include "tools/images.hpp"
#include "tools/text.hpp"
#include "tools_support.hpp"
#include "support/special_files.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

using namespace quorvala;
using namespace quorvala::tools;
namespace fs = std::filesystem;

namespace {

class ProjectImages : public ::testing::Test {
protected:
    test::TempDir tmp;
    // Initialised from tmp, so it must stay declared after it. The folder itself appears only with
    // the first call to file(), which creates missing parents.
    fs::path dir = tmp / "proj";
    void file(const std::string& rel, const std::string& content = "img") { test::write_file(dir / rel, content); }
};

// Names starting with a dot are skipped, and so are node_modules, vendor and target in exactly
// that case: Target and Vendor are walked. Extensions match in either case.
TEST_F(ProjectImages, WalkOfATree) {
    for (const char* f : {"Logo.PNG", "b.png", "a/c.gif", ".hidden/d.png", ".e.png", "node_modules/f.png", "notes.txt",
                          "x/y/z/deep.png", "x/y/z/w/deeper.png", "vendor/v.png", "target/t.png", "Target/T.jpeg",
                          "Vendor/V.Svg", "Node_Modules/n.ico", "k.webp", "icon.bmp", "noext", "pic.", "p.tar.JPG"}) {
        file(f);
    }
    // An image extension on a folder does not make it an image, so this must be missing from the
    // list.
    fs::create_directories(dir / "emptydir.png");
    fs::create_directory_symlink(dir / "a", dir / "linked");
    // Still listed, although its target does not exist.
    fs::create_symlink(dir / "missing.png", dir / "dangling.png");
    // Depth is what ends this loop: paths of four parts such as x/loop/a/c.gif are listed, but
    // x/loop/x/loop/b.png has five and is left out, just like x/y/z/w/deeper.png.
    fs::create_directory_symlink(dir, dir / "x" / "loop");  // back to an ancestor

    // Sorted by byte value over the whole path, so upper case comes before lower case. Files
    // reached through a link carry the link's name, as in linked/c.gif.
    const std::vector<std::string> want = {
        "Logo.PNG",          "Node_Modules/n.ico", "Target/T.jpeg",         "Vendor/V.Svg",
        "a/c.gif",           "b.png",              "dangling.png",          "k.webp",
        "linked/c.gif",      "p.tar.JPG",          "x/loop/Logo.PNG",       "x/loop/Node_Modules/n.ico",
        "x/loop/Target/T.jpeg", "x/loop/Vendor/V.Svg", "x/loop/a/c.gif",    "x/loop/b.png",
        "x/loop/dangling.png", "x/loop/k.webp",     "x/loop/linked/c.gif",  "x/loop/p.tar.JPG",
        "x/y/z/deep.png",
    };
    EXPECT_EQ(list_project_images(dir.string()), want);

    // A relative folder and one given through "..": paths stay relative to it.
    char cwd[4096];
    // The working directory belongs to the whole process, so it is saved here and restored before
    // the result is compared.
    ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
    ASSERT_EQ(::chdir(tmp.path().c_str()), 0);
    auto relative = list_project_images("proj/a/..");
    ASSERT_EQ(::chdir(cwd), 0);
    EXPECT_EQ(relative, want);
}

TEST_F(ProjectImages, UnusableFoldersListNothing) {
    file("only.png");
    EXPECT_TRUE(list_project_images((tmp / "missing").string()).empty());
    EXPECT_TRUE(list_project_images((dir / "only.png").string()).empty());
    // Shows that the tree does hold a listable image, so the empty results above come from the
    // folder argument.
    EXPECT_EQ(list_project_images(dir.string()), std::vector<std::string>{"only.png"});
}

TEST_F(ProjectImages, ReadAsDataUrl) {
    file("logo.svg", "<svg/>");
    file("photo.JPEG", "\xFF\xD8\xFF");
    file("empty.png", "");
    file("icon.bmp", "BM");
    file("fav.ico", "ico");
    file("notes.txt", "text");
    file("data", "bytes");
    fs::create_symlink(dir / "logo.svg", dir / "link.png");
    // The name passes but the resolved target has no extension, so the read is refused and the
    // message gives the target's path.
    fs::create_symlink(dir / "data", dir / "named.png");
    fs::create_directories(dir / "pics.png");
    // The dot belongs to the folder, so a.b/c has no extension. That file does not exist either,
    // yet the answer is "Not an image file": the name is checked before the path is resolved.
    fs::create_directories(dir / "a.b");

    struct Case {
        std::string path;
        std::string result;
    } cases[] = {
        {(dir / "logo.svg").string(), "data:image/svg+xml;base64,PHN2Zy8+"},
        {(dir / "photo.JPEG").string(), "data:image/jpeg;base64,/9j/"},
        {(dir / "empty.png").string(), "data:image/png;base64,"},
        {(dir / "icon.bmp").string(), "data:image/png;base64,Qk0="},
        {(dir / "fav.ico").string(), "data:image/x-icon;base64,aWNv"},
        // Labelled by the name given, not by the link's target.
        {(dir / "link.png").string(), "data:image/png;base64,PHN2Zy8+"},
        {"notes.txt", "Config error: Not an image file: notes.txt"},
        {(dir / "a.b" / "c").string(), "Config error: Not an image file: " + (dir / "a.b" / "c").string()},
        {(dir / "missing.png").string(),
         "Config error: Failed to resolve image path: No such file or directory (os error 2)"},
        {(dir / "named.png").string(), "Config error: Not an image file: " + fs::canonical(dir / "data").string()},
        {(dir / "pics.png").string(), "IO error: Is a directory (os error 21)"},
    };
    for (auto& c : cases) {
        auto r = read_image_base64(c.path);
        // Folds success and failure into one string, so one column can hold either the URL or the
        // error text.
        EXPECT_EQ(r.ok() ? r.value() : r.error().display(), c.result) << c.path;
    }
}

TEST_F(ProjectImages, ImagesTooLargeForAnIconStayBehind) {
    // Exactly at the limit is still accepted; one byte more is not.
    file("small.png", std::string(kMaxImageBytes, 'x'));
    file("big.png", std::string(kMaxImageBytes + 1, 'x'));
    file("deep/huge.jpg", std::string(kMaxImageBytes + 4096, 'x'));
    // The size that counts is the target's, so the link is left out of the list and refused on
    // reading.
    fs::create_symlink(dir / "big.png", dir / "big-link.png");
    EXPECT_EQ(list_project_images(dir.string()), std::vector<std::string>{"small.png"});

    auto small = read_image_base64((dir / "small.png").string());
    ASSERT_TRUE(small.ok());
    // Base64 writes four characters for each started group of three bytes: 4 bytes give (4 + 2) /
    // 3 = 2 groups, hence 8 characters.
    EXPECT_EQ(small.value().size(), std::string("data:image/png;base64,").size() + (kMaxImageBytes + 2) / 3 * 4);
    // The message names the resolved file, so the direct path and the link must give the same
    // text.
    const std::string big = fs::canonical(dir / "big.png").string();
    for (const auto& path : {dir / "big.png", dir / "big-link.png"}) {
        auto r = read_image_base64(path.string());
        // A wrongly accepted file would yield megabytes of text, so only its start goes into the
        // failure output.
        EXPECT_EQ(r.ok() ? r.value().substr(0, 40) : r.error().display(),
                  "Config error: Image too large: " + big + " (over 4 MiB)")
            << path;
    }
    // A FIFO named like an image is refused, not waited on.
    fs::create_directories(dir);
    test::Fifo fifo(dir / "pipe.png");
    // Starts out as a success, so the final check passes only if the call really stored an error.
    Result<std::string> piped = std::string();
    // Opening a FIFO for reading normally blocks until a writer appears, hence the time limit and
    // the callback that unblocks it.
    EXPECT_TRUE(test::returns_within([&] { piped = read_image_base64(fifo.path().string()); }, [&] { fifo.unblock(); }));
    EXPECT_FALSE(piped.ok());
}

TEST(TextHelpers, LinesAndExtensions) {
    // Blank lines are kept, but a final line break does not open another line: "a\n" is one line
    // and "" is none.
    EXPECT_EQ(split_lines("a\r\nb\n\nc"), (std::vector<std::string_view>{"a", "b", "", "c"}));
    EXPECT_EQ(split_lines("a\n"), (std::vector<std::string_view>{"a"}));
    EXPECT_TRUE(split_lines("").empty());
    EXPECT_EQ(name_extension("a.tar.GZ"), "GZ");
    // A leading dot starts the name and not an extension, so .bashrc has none while .a.b still
    // yields b.
    EXPECT_FALSE(name_extension(".bashrc").has_value());
    EXPECT_FALSE(name_extension("README").has_value());
    EXPECT_EQ(name_extension(".a.b"), "b");
}

}  // namespace
