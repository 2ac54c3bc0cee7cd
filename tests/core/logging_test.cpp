// The log file: where it goes, its modes, rotation, a folder that cannot be
// made, and what is kept out of log lines.
#include "core/logging.hpp"

#include "support/temp_home.hpp"

#include <gtest/gtest.h>
#include <spdlog/spdlog.h>

#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <sstream>

namespace quorvala::logging {
namespace {

namespace stdfs = std::filesystem;

mode_t mode_of(const stdfs::path& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
    return st.st_mode & 07777;
}

std::string read(const stdfs::path& p) {
    std::ifstream f(p);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// A permissive umask for the test, so the modes come from the code.
class ScopedUmask {
public:
    explicit ScopedUmask(mode_t m) : old_(::umask(m)) {}
    ~ScopedUmask() { ::umask(old_); }

private:
    mode_t old_;
};

class LoggingTest : public ::testing::Test {
protected:
    ~LoggingTest() override { spdlog::set_default_logger(previous); }
    test::TempDir dir;
    ScopedUmask umask{000};
    std::shared_ptr<spdlog::logger> previous = spdlog::default_logger();
};

TEST_F(LoggingTest, WritesAPrivateFileThatRotatesBySize) {
    const stdfs::path folder = dir / ".quorvala/logs";
    auto file = install(folder, FileLimits{4096, 2});
    ASSERT_TRUE(file) << file.error();
    EXPECT_EQ(file.value(), folder / "quorvala.log");
    spdlog::info("Zudar MCP server listening on 127.0.0.1:{}", 4321);
    EXPECT_NE(read(file.value()).find("[info] Zudar MCP server listening on 127.0.0.1:4321"), std::string::npos)
        << read(file.value());
    EXPECT_EQ(mode_of(folder), 0700u);
    EXPECT_EQ(mode_of(file.value()), 0600u);

    // Past the size, the file rotates; every file is private and at most two
    // older ones are kept.
    for (int i = 0; i < 400; ++i) spdlog::warn("line {} of a log that outgrows its file", i);
    EXPECT_TRUE(stdfs::exists(folder / "quorvala.1.log"));
    EXPECT_TRUE(stdfs::exists(folder / "quorvala.2.log"));
    EXPECT_FALSE(stdfs::exists(folder / "quorvala.3.log"));
    for (const char* name : {"quorvala.log", "quorvala.1.log", "quorvala.2.log"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(mode_of(folder / name), 0600u);
        EXPECT_LE(stdfs::file_size(folder / name), 4096u);
    }
    EXPECT_NE(read(folder / "quorvala.log").find("line 399 of a log"), std::string::npos);
}

TEST_F(LoggingTest, NarrowsAFolderAndFileThatWereOpen) {
    const stdfs::path folder = dir / "logs";
    stdfs::create_directories(folder);
    ::chmod(folder.c_str(), 0755);
    std::ofstream(folder / "quorvala.log") << "an older line\n";
    ::chmod((folder / "quorvala.log").c_str(), 0644);
    ASSERT_TRUE(install(folder));
    spdlog::info("a newer line");
    EXPECT_EQ(mode_of(folder), 0700u);
    EXPECT_EQ(mode_of(folder / "quorvala.log"), 0600u);
    const std::string text = read(folder / "quorvala.log");
    EXPECT_EQ(text.rfind("an older line\n", 0), 0u) << text;  // appended, not replaced
    EXPECT_NE(text.find("a newer line"), std::string::npos);
}

TEST_F(LoggingTest, AFolderThatCannotBeMadeLeavesStandardErrorAlone) {
    std::ofstream(dir / "file") << "in the way";
    for (const stdfs::path& folder : {dir / "file", dir / "file" / "logs"}) {
        SCOPED_TRACE(folder.string());
        auto r = install(folder);
        ASSERT_FALSE(r);
        EXPECT_FALSE(r.error().empty());
        // The application logs on, to standard error.
        EXPECT_EQ(spdlog::default_logger()->sinks().size(), 1u);
        EXPECT_NO_THROW(spdlog::error("still logging"));
    }
    EXPECT_EQ(read(dir / "file"), "in the way");
}

TEST_F(LoggingTest, ControlCharactersAreWrittenEscaped) {
    const stdfs::path folder = dir / "logs";
    auto file = install(folder);
    ASSERT_TRUE(file) << file.error();
    // A host's text that would start a line of its own, and terminal escapes.
    spdlog::warn("not an address: {}", "https://h/x.tar.gz\r\nX-Injected: 1");
    spdlog::warn("tab\there, bell\x07, esc\x1b[31mred, del\x7f, csi\xC2\x9B" "2J, caf\xC3\xA9");
    const std::string text = read(file.value());
    EXPECT_NE(text.find("] [warning] not an address: https://h/x.tar.gz\\r\\nX-Injected: 1\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("\nX-Injected"), std::string::npos) << text;
    EXPECT_NE(text.find("tab\\there, bell\\x07, esc\\x1b[31mred, del\\x7f, csi\\u009b2J, caf\xC3\xA9\n"), std::string::npos)
        << text;
    // Two messages, two lines.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2) << text;
}

TEST(LogRedaction, AddressesKeepTheirSchemeAndHostAlone) {
    struct Case {
        const char* url;
        const char* logged;
    };
    const Case cases[] = {
        {"https://example.com/a/b", "https://example.com"},
        {"https://user:secret@example.com:8443/p?token=abc#frag", "https://example.com:8443"},
        {"https://alice:pw@example.com/reset/SECRETNAV2?token=x", "https://example.com"},
        {"http://tok@host", "http://host"},
        {"https://host/path@not-userinfo?x=1", "https://host"},
        {"https://host?q=a@b", "https://host"},
        {"https://host#access_token=abc", "https://host"},
        {"https://host\\evil@other/x", "https://host"},
        {"http://[::1]:8080/x", "http://[::1]:8080"},
        {"mailto:me@example.com?subject=key", "mailto:"},
        {"data:text/plain,SECRETNAV5-the-content-of-a-file", "data:"},
        {"javascript:alert(document.cookie)", "javascript:"},
        {"quorvala://localhost/index.html", "quorvala://localhost"},
        {"not an address, SECRET", "(not an address)"},
        {"/relative/SECRET", "(not an address)"},
        {"", "(not an address)"},
    };
    for (const auto& k : cases) EXPECT_EQ(redact_url(k.url), k.logged) << k.url;
}

TEST(LogRedaction, ErrorTextsLoseQuotedValues) {
    struct Case {
        std::string text;
        std::string logged;
    };
    const std::string dots = "\xE2\x80\xA6";
    const Case cases[] = {
        {"Config error: bees.api.env: invalid type: string \"API_KEY=sk-123\", expected a map at line 3 column 10",
         "Config error: bees.api.env: invalid type: string \"" + dots + "\", expected a map at line 3 column 10"},
        // Quotes inside the value: blanked from the first quote to the last.
        {R"(bees.Dev: invalid type: string "curl -H "Authorization: Bearer SECRET" x", expected struct BeeConfig)",
         "bees.Dev: invalid type: string \"" + dots + "\", expected struct BeeConfig"},
        {R"(a "quoted \" inner" b "two")", "a \"" + dots + "\""},
        {"unterminated \"sk-abc", "unterminated \"" + dots + "\""},
        {"[json.exception.parse_error.101] parse error at line 4, column 1: syntax error while parsing value - "
         "invalid string: missing closing quote; last read: '\"sk-ant-api03-abc'",
         "[json.exception.parse_error.101] parse error at line 4, column 1: syntax error while parsing value - "
         "invalid string: missing closing quote"},
        {"missing field `command` at line 2 column 3", "missing field `command` at line 2 column 3"},
    };
    for (const auto& k : cases) EXPECT_EQ(without_values(k.text), k.logged) << k.text;
}

}  // namespace
}  // namespace quorvala::logging
