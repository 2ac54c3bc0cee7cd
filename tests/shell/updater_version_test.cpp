// Semantic versions: what parses, and which release counts as newer.
#include "shell/updater/version.hpp"

#include <gtest/gtest.h>

namespace quorvala::updater {
namespace {

TEST(Version, ParsesOnlyStrictSemanticVersions) {
    // 18446744073709551615 is the largest 64-bit unsigned value and must still parse. A hyphen
    // inside an identifier is allowed, and so is a lone zero, as in 0.3.7.
    for (const char* good : {"0.15.2", "99.0.0", "1.0.0-rc.1", "1.0.0-alpha-1.x", "1.2.3+build.7", "1.0.0-0.3.7+sha.5114f85",
                             "18446744073709551615.0.0"}) {
        SCOPED_TRACE(good);
        EXPECT_TRUE(parse_version(good).has_value());
    }
    // The last entry is one above the 64-bit limit and must be refused, not wrapped round to 0. A
    // numeric identifier with a leading zero, such as 01, is refused too.
    for (const char* bad : {"", "1", "1.0", "1.0.0.0", "v1.0.0", "01.0.0", "1.00.0", "1.0.0-", "1.0.0-01", "1.0.0+",
                            "1.0.0-a..b", "1.0.0-a_b", " 1.0.0", "1.0.0 ", "-1.0.0", "1.0.x", "banana",
                            "18446744073709551616.0.0"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(parse_version(bad).has_value());
    }
    const auto v = parse_version("10.20.30-rc.2+linux");
    ASSERT_TRUE(v);
    EXPECT_EQ(v->major, 10u);
    EXPECT_EQ(v->minor, 20u);
    EXPECT_EQ(v->patch, 30u);
    // The pre-release part is split at its dots and its numbers stay text; the build part below
    // stays one string without its plus sign.
    EXPECT_EQ(v->pre, (std::vector<std::string>{"rc", "2"}));
    EXPECT_EQ(v->build, "linux");
}

// Text that does not parse fails the test here; the 0 returned then only avoids reading an empty
// optional.
int cmp(const char* a, const char* b) {
    const auto x = parse_version(a), y = parse_version(b);
    EXPECT_TRUE(x && y) << a << " " << b;
    return x && y ? compare_versions(*x, *y) : 0;
}

TEST(Version, PrecedenceFollowsTheSemanticVersioningRules) {
    // Each is lower than the next.
    const char* ladder[] = {"0.9.9", "0.15.1", "0.15.2-alpha", "0.15.2-alpha.1", "0.15.2-alpha.beta", "0.15.2-beta",
                            "0.15.2-beta.2", "0.15.2-beta.11", "0.15.2-rc.1", "0.15.2", "0.15.10", "0.16.0",
                            "1.0.0", "2.0.0", "10.0.0", "99.0.0"};
    const size_t n = std::size(ladder);
    for (size_t i = 0; i < n; ++i)
        for (size_t j = 0; j < n; ++j) {
            SCOPED_TRACE(std::string(ladder[i]) + " vs " + ladder[j]);
            const int c = cmp(ladder[i], ladder[j]);
            // Only the sign counts. Every pair is tried in both orders, so together these two
            // checks also demand a positive result when i > j: beta.11 against beta.2 must be
            // above zero.
            EXPECT_EQ(c < 0, i < j);
            EXPECT_EQ(c == 0, i == j);
        }
    EXPECT_EQ(cmp("1.0.0+a", "1.0.0+b"), 0);  // build metadata does not count
    EXPECT_LT(cmp("1.0.0-9", "1.0.0-10"), 0);  // numerically, not as text
    // Neither number fits in 64 bits, so they cannot be compared by converting them to integers;
    // as text, the leading 9 would wrongly win over the 1.
    EXPECT_LT(cmp("1.0.0-99999999999999999999", "1.0.0-100000000000000000000"), 0);
}

}  // namespace
}  // namespace quorvala::updater
