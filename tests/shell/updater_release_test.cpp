// The release description: what is accepted and what ends the check.
#include "shell/updater/release.hpp"

#include <gtest/gtest.h>

namespace quorvala::updater {
namespace {

// The other platform's entry comes first, so a parser that simply took the first package would
// hand back the mac address and fail the test below. The expected values are those of
// linux-x86_64, so the tests hold for a build on that platform.
constexpr const char* kGood = R"({
  "version": "99.0.0",
  "notes": "Faster terminals",
  "pub_date": "2025-06-01T12:00:00Z",
  "platforms": {
    "darwin-x86_64": {"url": "https://example.com/mac.tar.gz", "signature": "c2ln"},
    "linux-x86_64": {"url": "https://example.com/quorvala-99.0.0-linux-x86_64.tar.gz", "signature": "dW50cnVzdGVk"}
  }
})";

TEST(Release, PicksThisPlatformsPackage) {
    const auto r = parse_release(kGood);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r.value().version, "99.0.0");
    EXPECT_EQ(r.value().parsed.major, 99u);
    EXPECT_EQ(r.value().url, "https://example.com/quorvala-99.0.0-linux-x86_64.tar.gz");
    EXPECT_EQ(r.value().signature, "dW50cnVzdGVk");
    EXPECT_EQ(r.value().notes, "Faster terminals");
    EXPECT_EQ(r.value().date, "2025-06-01T12:00:00Z");
    // Notes and date are optional.
    EXPECT_TRUE(parse_release(R"({"version":"1.0.0","platforms":{"linux-x86_64":{"url":"https://h/p","signature":"s"}}})").ok());
}

// Each case pairs a description with a fragment of the error it must give, so the rest of the
// wording can change freely.
TEST(Release, RefusesWhatCannotBeInstalledSafely) {
    struct Case {
        const char* name;
        std::string json;
        const char* error_has;
    };
    // Valid in every other respect: the notes alone fill kMaxDescriptionBytes, so the braces and
    // keys around them push the text over the limit and only its size can be the reason for
    // refusal.
    const std::string huge = R"({"version":"99.0.0","notes":")" + std::string(kMaxDescriptionBytes, 'x') +
                             R"(","platforms":{"linux-x86_64":{"url":"https://h/p","signature":"s"}}})";
    // The version is pasted in as raw JSON, so a caller passes the quotes too: "\"99.0\"" gives a
    // string, while "99" gives a JSON number.
    auto with = [](const std::string& platform_entry, const std::string& version = "\"99.0.0\"") {
        return R"({"version":)" + version + R"(,"platforms":{"linux-x86_64":)" + platform_entry + "}}";
    };
    // Some rows also fix which check reports first. {"platforms":{}} lacks both a version and a
    // package and must complain about the version. The cut at 120 characters falls inside the
    // darwin key, after complete version, notes and date fields.
    const Case cases[] = {
        {"not JSON", "<html>502 Bad Gateway</html>", "not a JSON object"},
        {"cut short", std::string(kGood).substr(0, 120), "not a JSON object"},
        {"a list", "[1,2]", "not a JSON object"},
        {"too large", huge, "too large"},
        {"no version", R"({"platforms":{}})", "not a semantic version"},
        {"version not semantic", with(R"({"url":"https://h/p","signature":"s"})", "\"99.0\""), "not a semantic version"},
        {"version a number", with(R"({"url":"https://h/p","signature":"s"})", "99"), "not a semantic version"},
        {"no platforms", R"({"version":"99.0.0"})", "no platforms"},
        {"no entry for this platform",
         R"({"version":"99.0.0","platforms":{"darwin-aarch64":{"url":"https://h/p","signature":"s"}}})", "no package for"},
        {"missing signature", with(R"({"url":"https://h/p"})"), "no signature"},
        {"empty signature", with(R"({"url":"https://h/p","signature":""})"), "no signature"},
        {"plain http package", with(R"({"url":"http://h/p","signature":"s"})"), "not https"},
        {"file package", with(R"({"url":"file:///etc/passwd","signature":"s"})"), "not https"},
        {"no url", with(R"({"signature":"s"})"), "not https"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto r = parse_release(c.json);
        ASSERT_FALSE(r.ok());
        EXPECT_NE(r.error().find(c.error_has), std::string::npos) << r.error();
    }
}

}  // namespace
}  // namespace quorvala::updater
