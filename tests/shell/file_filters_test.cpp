/*
 * Checks the patterns extension_glob builds, first as exact text and then by running them through
 * fnmatch against file names, so that they also match as meant.
 */
#include "shell/file_filters.hpp"

#include <fnmatch.h>
#include <gtest/gtest.h>

using namespace quorvala::shell;

namespace {

TEST(FileFilters, ExtensionsMatchInAnyLetterCase) {
    // A letter becomes a pair of both cases, digits and dots stay bare, and a wildcard is
    // bracketed to stand for itself, so "a*b" matches x.a*b but not x.aXb.
    EXPECT_EQ(extension_glob("png"), "*.[pP][nN][gG]");
    EXPECT_EQ(extension_glob("JPEG"), "*.[jJ][pP][eE][gG]");
    EXPECT_EQ(extension_glob("tar.gz"), "*.[tT][aA][rR].[gG][zZ]");
    EXPECT_EQ(extension_glob("mp4"), "*.[mM][pP]4");
    EXPECT_EQ(extension_glob("a*b"), "*.[aA][*][bB]");

    struct Case {
        const char* extension;
        const char* name;
        bool matches;
    } cases[] = {
        {"png", "logo.png", true},   {"png", "Logo.PNG", true},  {"png", "x.Png", true},
        {"png", "logo.pngx", false}, {"png", "png", false},      {"png", "logo.jpg", false},
        {"svg", "a.b.SVG", true},    {"a*b", "x.a*b", true},     {"a*b", "x.aXb", false},
        {"a?b", "x.a?b", true},      {"a?b", "x.aXb", false},    {"a[b", "x.a[b", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(::fnmatch(extension_glob(c.extension).c_str(), c.name, 0) == 0, c.matches) << c.extension << " " << c.name;
    }
}

}  // namespace
