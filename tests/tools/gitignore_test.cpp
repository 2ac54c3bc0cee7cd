/*
 * Runs the .gitignore check and setter against real files in temporary folders and compares the
 * exact bytes left on disk. A table crosses each starting file with both directions of setting,
 * checking before and after the change. Separate tests repeat an add on its own output, and
 * confirm that failures report an I/O error and leave the disk as it was.
 */
#include "tools/gitignore.hpp"
#include "tools_support.hpp"

#include <gtest/gtest.h>

using namespace quorvala;
using namespace quorvala::tools;
namespace fs = std::filesystem;

namespace {

// One row per starting .gitignore: what checking answers and what each
// direction of setting leaves behind (nullopt: no file).
TEST(GitignoreEntry, Table) {
    struct Case {
        const char* name;
        // nullopt leaves the file unwritten, while "" writes an empty one. Removal tells them
        // apart: the first still has no file afterwards, the second keeps its empty file.
        std::optional<std::string> before;
        bool present;
        // Adding where the entry is already present must not change a byte, so the CRLF row keeps
        // its \r\n and its missing final break.
        std::optional<std::string> after_add;
        // Removal rewrites the text even when nothing matches: "a\r\n b " becomes "a\n b \n", with
        // CRLF turned to LF and a final break added, but the blanks around b kept.
        std::optional<std::string> after_remove;
    } cases[] = {
        {"no file", std::nullopt, false, "yoll.yml\n", std::nullopt},
        {"empty file", "", false, "yoll.yml\n", ""},
        {"no final line break", "node_modules", false, "node_modules\nyoll.yml\n", "node_modules\n"},
        {"entry with blanks and tabs", "a\n  yoll.yml\t\nb\n", true, "a\n  yoll.yml\t\nb\n", "a\nb\n"},
        {"entry behind a no-break space", "\xC2\xA0yoll.yml\n", true, "\xC2\xA0yoll.yml\n", ""},
        {"rooted pattern is no entry", "/yoll.yml\n", false, "/yoll.yml\nyoll.yml\n", "/yoll.yml\n"},
        {"other near misses", "yoll.yaml\nyoll.yml # cfg\n#yoll.yml\n", false,
         "yoll.yaml\nyoll.yml # cfg\n#yoll.yml\nyoll.yml\n", "yoll.yaml\nyoll.yml # cfg\n#yoll.yml\n"},
        {"only the entry", "yoll.yml\n", true, "yoll.yml\n", ""},
        {"every entry goes", "yoll.yml\nx\nyoll.yml\n", true, "yoll.yml\nx\nyoll.yml\n", "x\n"},
        {"CRLF without final break", "a\r\nyoll.yml\r\n\r\n# c\r\nb", true, "a\r\nyoll.yml\r\n\r\n# c\r\nb",
         "a\n\n# c\nb\n"},
        {"no entry is still normalised", "a\r\n b ", false, "a\r\n b \nyoll.yml\n", "a\n b \n"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (bool ignore : {true, false}) {
            // A fresh folder for each direction, so that removal starts from the row's text and
            // not from the result of adding.
            test::TempDir dir;
            const fs::path file = dir / ".gitignore";
            if (c.before) test::write_file(file, *c.before);
            auto check = check_gitignore_yoll(dir.path().string());
            ASSERT_TRUE(check.ok());
            EXPECT_EQ(check.value(), c.present);

            ASSERT_TRUE(set_gitignore_yoll(dir.path().string(), ignore).ok());
            const auto& want = ignore ? c.after_add : c.after_remove;
            // Existence is asserted before reading because read_all returns "" for a missing file
            // too, which would pass for an empty one.
            ASSERT_EQ(fs::exists(file), want.has_value()) << "ignore=" << ignore;
            if (want) {
                EXPECT_EQ(test::read_all(file), *want) << "ignore=" << ignore;
                EXPECT_EQ(check_gitignore_yoll(dir.path().string()).value(), ignore);
            }
        }
    }
}

TEST(GitignoreEntry, AddingTwiceKeepsOneEntry) {
    test::TempDir dir;
    ASSERT_TRUE(set_gitignore_yoll(dir.path().string(), true).ok());
    // This call starts from the file the first one created, so it takes the path where the entry
    // is already there.
    ASSERT_TRUE(set_gitignore_yoll(dir.path().string(), true).ok());
    EXPECT_EQ(test::read_all(dir / ".gitignore"), "yoll.yml\n");
}

TEST(GitignoreEntry, UnreadableFilesFailWithTheIoKind) {
    test::TempDir dir;
    // A folder in the file's place makes reading fail with error 21.
    fs::create_directories(dir / "folder" / ".gitignore");
    // In UTF-8, E9 opens a three-byte sequence, so the line break right after it makes the text
    // invalid.
    test::write_file(dir / "latin" / ".gitignore", "caf\xE9\n");
    struct Case {
        fs::path dir;
        std::string text;
    } cases[] = {
        {dir / "folder", "IO error: Is a directory (os error 21)"},
        {dir / "latin", "IO error: stream did not contain valid UTF-8"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(check_gitignore_yoll(c.dir.string()).error().display(), c.text);
        EXPECT_EQ(set_gitignore_yoll(c.dir.string(), true).error().display(), c.text);
        EXPECT_EQ(set_gitignore_yoll(c.dir.string(), false).error().display(), c.text);
    }
    // Both directions failed on this file, and neither may have replaced or shortened it.
    EXPECT_EQ(test::read_all(dir / "latin" / ".gitignore"), "caf\xE9\n");

    // The folder itself is never created.
    auto missing = set_gitignore_yoll((dir / "no-such-folder").string(), true);
    EXPECT_EQ(missing.error().display(), "IO error: No such file or directory (os error 2)");
    EXPECT_FALSE(fs::exists(dir / "no-such-folder"));
}

}  // namespace
