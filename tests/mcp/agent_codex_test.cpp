// The [mcp_servers.quorvala] section of ~/.codex/config.toml.
#include "mcp/agent_registration.hpp"

#include "agent_fixture.hpp"

#include <gtest/gtest.h>

using namespace quorvala;
using namespace quorvala::test;

namespace {

// Checks how one server section is removed from, written to and detected in a TOML config that is
// handled as text, so that even malformed TOML is accepted. The removal table passes strings
// straight to remove_toml_section, while the other tests lay out a config under a temporary HOME,
// call set_codex_mcp or get_codex_mcp_status, and read the result back. Enabling takes an old
// section out first and appends a new one at the end, which is why the removal rules also show in
// the switch cases.
TEST(CodexSection, RemovalTable) {
    struct Case {
        const char* name;
        std::string in;
        std::string out;
    } cases[] = {
        {"empty text", "", ""},
        {"only the section", "[mcp_servers.quorvala]\nurl = \"http://localhost:1/mcp\"\n", ""},
        {"only the section, no final line feed", "[mcp_servers.quorvala]\nurl = \"x\"", ""},
        {"section at the end", "model = \"o3\"\n\n[mcp_servers.quorvala]\nurl = \"x\"\n", "model = \"o3\"\n"},
        {"section in the middle",
         "[a]\nk = 1\n\n[mcp_servers.quorvala]\nurl = \"x\"\n# note\nenv = {}\n\n[b]\nk = 2\n",
         "[a]\nk = 1\n\n[b]\nk = 2\n"},
        {"CRLF line ends become LF", "[a]\r\nk = 1\r\n\r\n[mcp_servers.quorvala]\r\nurl = \"x\"\r\n[b]\r\n",
         "[a]\nk = 1\n\n[b]\n"},
        {"trailing blank lines collapse", "[a]\nk = 1\n\n\n\n", "[a]\nk = 1\n"},
        {"blank lines only", "\n\n\n", "\n"},
        {"missing final line feed is added", "[a]\nk = 1", "[a]\nk = 1\n"},
        {"a lone carriage return is kept", "k = 1\r", "k = 1\r\n"},
        {"indented header with blanks", "[a]\n  \t[mcp_servers.quorvala]  \nurl = \"x\"\n", "[a]\n"},
        {"header between Unicode spaces", "\u3000[mcp_servers.quorvala]\u00a0\nurl = \"x\"\n[b]\n", "[b]\n"},
        {"sub-table ends the section and stays",
         "[mcp_servers.quorvala]\nurl = \"x\"\n[mcp_servers.quorvala.env]\nA = \"1\"\n",
         "[mcp_servers.quorvala.env]\nA = \"1\"\n"},
        {"indented table header ends the section", "[mcp_servers.quorvala]\nurl = \"x\"\n   [b]\nk = 1\n",
         "   [b]\nk = 1\n"},
        {"commented header is no header", "# [mcp_servers.quorvala]\nurl = \"x\"\n",
         "# [mcp_servers.quorvala]\nurl = \"x\"\n"},
        {"every occurrence goes", "[mcp_servers.quorvala]\na = 1\n[x]\n[mcp_servers.quorvala]\nb = 2\n", "[x]\n"},
        {"other servers stay", "[mcp_servers.other]\ncommand = \"npx\"\n[mcp_servers.quorvala]\nurl = \"x\"\n",
         "[mcp_servers.other]\ncommand = \"npx\"\n"},
        {"non-ASCII text passes through", "name = \"café ✓\"\n", "name = \"café ✓\"\n"},
    };
    // A section runs from its header to the next table header, and comments and blank lines in
    // between go with it. In "section in the middle" the url, "# note", env and the blank line
    // after them vanish, while the blank line before the header stays and now separates [a] from
    // [b]. Trailing blank lines shrink to a single final line feed, but a text left with no lines
    // becomes empty.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(agents::remove_toml_section(c.in), c.out);
    }
}

// The leading line feed is the blank line before the section: "k = 1\n" followed by this text
// gives exactly one. A config that was missing therefore starts with a blank line.
const std::string kSection4000 = "\n[mcp_servers.quorvala]\nurl = \"http://localhost:4000/mcp\"\n";

TEST(CodexSection, SwitchTable) {
    struct Case {
        const char* name;
        FileState before;
        bool enabled;
        uint16_t port;
        std::optional<std::string> after;  // nullopt: unchanged (or still missing)
        // Empty when the call must succeed, otherwise the exact text shown for the error.
        std::string error;
    } cases[] = {
        {"missing file, enable", FileState::missing(), true, 4000, kSection4000, ""},
        {"missing file, disable", FileState::missing(), false, 4000, "", ""},
        {"other tables kept, one blank line before the section",
         FileState::of("model = \"o3\"\n\n[profiles.x]\nk = 1\n\n\n"), true, 4000,
         "model = \"o3\"\n\n[profiles.x]\nk = 1\n" + kSection4000, ""},
        {"enabling again moves the section to the end with the new port",
         FileState::of("[mcp_servers.quorvala]\nurl = \"http://localhost:1111/mcp\"\nextra = 1\n\n[a]\nk = 1\n"), true,
         4000, "[a]\nk = 1\n" + kSection4000, ""},
        {"disable leaves an empty file", FileState::of("[mcp_servers.quorvala]\nurl = \"x\"\n"), false, 4000, "", ""},
        {"disable without the section normalises line ends", FileState::of("[a]\r\nk = 1\r\n\r\n"), false, 4000,
         "[a]\nk = 1\n", ""},
        {"malformed TOML is no failure", FileState::of("[[[ not toml\n"), true, 4000, "[[[ not toml\n" + kSection4000,
         ""},
        {"port below 1024", FileState::of("[a]\r\n"), true, 1023, std::nullopt,
         "Invalid input: Port 1023 out of valid range (1024-65535)"},
        {"not UTF-8", FileState::of("k = \"\xfe\"\n"), true, 4000, std::nullopt,
         "IO error: stream did not contain valid UTF-8"},
        {"a folder in the file's place", FileState::directory(), true, 4000, std::nullopt,
         "IO error: Is a directory (os error 21)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh HOME for each case keeps one case's config from becoming the next one's input.
        TempHome home;
        const auto path = home / ".codex/config.toml";
        put(path, c.before);
        // Every case passes a non-zero port, so the third argument plays no part here.
        auto r = agents::set_codex_mcp(c.enabled, c.port, 0);
        EXPECT_EQ(r.ok() ? "" : r.error().display(), c.error);
        if (c.after) {
            // An empty `after` still demands an existing file: for a missing one read_text gives
            // nullopt, which differs from "". Disabling with no config thus has to create an empty
            // one.
            EXPECT_EQ(read_text(path), c.after);
        } else {
            // Reached by the failing cases, such as port 1023, where even the CRLF line ends must
            // survive because nothing may be written.
            expect_unchanged(path, c.before);
        }
        if (stdfs::exists(path.parent_path())) {
            // No temporary file may stay beside the config, whether the call succeeded or failed.
            EXPECT_EQ(temp_siblings(path), 0);
        }
    }
}

TEST(CodexSection, EnablingTwiceLeavesOneSectionWithTheLatestPort) {
    TempHome home;
    write_text(home / ".codex/config.toml", "[a]\n");
    ASSERT_TRUE(agents::set_codex_mcp(true, 4000, 0).ok());
    // With 0 as the first port the last argument decides, so the section must name 5000 and the
    // one for 4000 must be gone.
    ASSERT_TRUE(agents::set_codex_mcp(true, 0, 5000).ok());
    EXPECT_EQ(read_text(home / ".codex/config.toml"),
              "[a]\n\n[mcp_servers.quorvala]\nurl = \"http://localhost:5000/mcp\"\n");
}

TEST(CodexSection, KeepsModeAndFollowsSymlinks) {
    TempHome home;
    write_text(home / "dotfiles/codex.toml", "[a]\n");
    ::chmod((home / "dotfiles/codex.toml").c_str(), 0600);
    stdfs::create_directories(home / ".codex");
    stdfs::create_symlink(home / "dotfiles/codex.toml", home / ".codex/config.toml");
    ASSERT_TRUE(agents::set_codex_mcp(true, 4000, 0).ok());
    // Replacing the link with a regular file would fail here and leave the link's target at
    // "[a]\n".
    EXPECT_TRUE(stdfs::is_symlink(home / ".codex/config.toml"));
    EXPECT_EQ(read_text(home / "dotfiles/codex.toml"), "[a]\n" + kSection4000);
    EXPECT_EQ(mode_of(home / "dotfiles/codex.toml"), 0600u);
}

// Detection is looser than removal: a commented header reads as enabled, although the removal
// table leaves such a line alone. The closing bracket matters, so "[mcp_servers.quorvala.env]"
// does not count, and a folder in the config's place reads as disabled instead of raising an
// error.
TEST(CodexSection, StatusTable) {
    expect_reads(".codex/config.toml",
                 {
                     {"missing", FileState::missing(), false},
                     {"section", FileState::of(kSection4000), true},
                     {"commented header counts", FileState::of("# [mcp_servers.quorvala]\n"), true},
                     {"other servers only", FileState::of("[mcp_servers.other]\n"), false},
                     {"sub-table alone is no header", FileState::of("[mcp_servers.quorvala.env]\n"), false},
                     {"unreadable", FileState::directory(), false},
                 },
                 [] {
                     // 777 lies below the 1024 that set_codex_mcp demands, which shows that the
                     // status hands the port back without a range check.
                     const Json status = agents::get_codex_mcp_status(777);
                     EXPECT_EQ(status.size(), 2u);
                     EXPECT_EQ(status["port"], 777);
                     return status["enabled"].get<bool>();
                 });
}

}  // namespace
