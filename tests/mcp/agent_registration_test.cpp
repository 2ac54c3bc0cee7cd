// The MCP server's entry in ~/.claude.json and ~/.gemini/settings.json: the
// switch commands, the status commands and the start-up registration.
#include "mcp/agent_registration.hpp"

#include "agent_fixture.hpp"

#include <gtest/gtest.h>
#include <spdlog/spdlog.h>

#include <thread>

using namespace quorvala;
using namespace quorvala::test;

namespace {

// Compared byte for byte, so the two-space indent, the key order and the missing newline at the
// end are all part of what is expected.
const char* const kEntry4000 = R"({
  "mcpServers": {
    "quorvala": {
      "type": "sse",
      "url": "http://localhost:4000/sse"
    }
  }
})";

// One call of a switch command: the file it finds, its three arguments, and the file and error
// text it must leave behind.
struct JsonCase {
    const char* name;
    FileState before;
    bool enabled;
    uint16_t port;
    // The port the running server is bound to, 0 when it is not bound. It counts only when `port`
    // is 0: 0 with 4000 writes 4000, while 0 with 0 is refused.
    uint16_t server_port;
    // Expected file afterwards (nullopt: missing); ignored when `unchanged`.
    std::optional<std::string> after;
    // The error's display text, "" on success.
    std::string error;
    // Set on rows that fail with a file in place. A failing row without a file can leave this
    // false and expect nullopt in `after` instead, which shows that no file was created.
    bool unchanged = false;
};

// The rows hold for both JSON files; only the text after "Config error: " differs, and the caller
// passes it as `invalid`. Switching off is also a write: a missing file becomes "{}", and the keys
// of an existing one are sorted. The port is checked in that direction too, so the row with port 0
// and no bound server fails although it only switches off. The accepted range is pinned at its
// edges: 1023 fails, 1024 and 65535 pass.
std::vector<JsonCase> json_cases(const std::string& invalid) {
    return {
        {"missing file, enable", FileState::missing(), true, 4000, 0, kEntry4000, ""},
        {"missing file, disable", FileState::missing(), false, 4000, 0, "{}", ""},
        {"empty object, enable", FileState::of("{}"), true, 4000, 0, kEntry4000, ""},
        {"port 0 takes the server's port", FileState::of("{}"), true, 0, 4000, kEntry4000, ""},
        {"other keys survive sorted and re-indented",
         FileState::of(R"({"zeta": 1, "alpha": {"b": [1, 2.5, {}], "a": []},
                          "mcpServers": {"other": {"command": "npx"}}, "name": "caf\u00e9 \"q\" / \\"})"),
         true, 4000, 0,
         R"({
  "alpha": {
    "a": [],
    "b": [
      1,
      2.5,
      {}
    ]
  },
  "mcpServers": {
    "other": {
      "command": "npx"
    },
    "quorvala": {
      "type": "sse",
      "url": "http://localhost:4000/sse"
    }
  },
  "name": "café \"q\" / \\",
  "zeta": 1
})",
         ""},
        {"large and fractional numbers keep their value",
         FileState::of(R"({"big": 18446744073709551615, "neg": -9223372036854775808, "f": 1e300, "g": 0.1})"),
         false, 4000, 0,
         R"({
  "big": 18446744073709551615,
  "f": 1e+300,
  "g": 0.1,
  "neg": -9223372036854775808
})",
         ""},
        {"existing entry replaced whole",
         FileState::of(R"({"mcpServers": {"quorvala": {"type": "stdio", "command": "old", "url": "x"}}})"), true,
         4000, 0, kEntry4000, ""},
        {"existing entry removed", FileState::of(R"({"mcpServers": {"quorvala": null, "b": {}}})"), false, 4000, 0,
         "{\n  \"mcpServers\": {\n    \"b\": {}\n  }\n}", ""},
        {"mcpServers of another type is left alone", FileState::of(R"({"mcpServers": "x"})"), true, 4000, 0,
         "{\n  \"mcpServers\": \"x\"\n}", ""},
        {"invalid JSON, enable", FileState::of("{\"mcpServers\": {"), true, 4000, 0, {},
         "Config error: " + invalid, true},
        {"invalid JSON, disable", FileState::of("not json"), false, 4000, 0, {}, "Config error: " + invalid, true},
        {"empty file", FileState::of(""), true, 4000, 0, {}, "Config error: " + invalid, true},
        {"root is an array", FileState::of("[1, 2]"), true, 4000, 0, {}, "Config error: " + invalid, true},
        {"root is null", FileState::of("null"), false, 4000, 0, {}, "Config error: " + invalid, true},
        {"not UTF-8", FileState::of("{\"a\": \"\xff\"}"), true, 4000, 0, {},
         "IO error: stream did not contain valid UTF-8", true},
        {"a folder in the file's place", FileState::directory(), true, 4000, 0, {},
         "IO error: Is a directory (os error 21)", true},
        {"port 1023", FileState::of("{}"), true, 1023, 0, {},
         "Invalid input: Port 1023 out of valid range (1024-65535)", true},
        {"port 0 before the server has bound", FileState::missing(), false, 0, 0, std::nullopt,
         "Invalid input: Port 0 out of valid range (1024-65535)"},
        {"port 1024", FileState::missing(), true, 1024, 0,
         "{\n  \"mcpServers\": {\n    \"quorvala\": {\n      \"type\": \"sse\",\n      \"url\": "
         "\"http://localhost:1024/sse\"\n    }\n  }\n}",
         ""},
        {"port 65535 via the server", FileState::missing(), true, 0, 65535,
         "{\n  \"mcpServers\": {\n    \"quorvala\": {\n      \"type\": \"sse\",\n      \"url\": "
         "\"http://localhost:65535/sse\"\n    }\n  }\n}",
         ""},
    };
}

using SetFn = Result<void> (*)(bool, uint16_t, uint16_t);

// Runs the table against one switch command. `rel` is the file below HOME that `set` is expected
// to write; a wrong pairing would show up as a missing file in the first row.
void run_json_cases(SetFn set, const std::string& rel, const std::string& invalid) {
    for (const auto& c : json_cases(invalid)) {
        SCOPED_TRACE(c.name);
        // A new home for each row, so no row sees the file another one left.
        TempHome home;
        const auto path = home / rel;
        put(path, c.before);
        auto r = set(c.enabled, c.port, c.server_port);
        // Success is mapped to "", so one comparison covers both outcomes and a failure prints the
        // error text itself.
        EXPECT_EQ(r.ok() ? "" : r.error().display(), c.error);
        if (c.unchanged) {
            expect_unchanged(path, c.before);
        } else {
            EXPECT_EQ(read_text(path), c.after);
        }
        // The folder is checked first because a refused call may leave no .gemini to look into.
        // Where it exists, no temporary file may remain beside the target, after a failure as well
        // as after a success.
        if (stdfs::exists(path.parent_path())) {
            EXPECT_EQ(temp_siblings(path), 0);
        }
    }
}

// set_queen_mcp is the switch for .claude.json, which lies directly in HOME, so this run needs no
// folder to be created.
TEST(AgentRegistration, ClaudeFileTable) {
    run_json_cases(agents::set_queen_mcp, ".claude.json", "Invalid claude config");
}

// Here the file sits one level down, so the rows without a file also cover a missing parent
// folder.
TEST(AgentRegistration, GeminiFileTable) {
    run_json_cases(agents::set_gemini_mcp, ".gemini/settings.json", "Invalid gemini config");
}

// Files that hold API keys keep their permission bits, and a symbolic link
// stays a link while its target gets the new content.
TEST(AgentRegistration, KeepsModeAndFollowsSymlinks) {
    TempHome home;
    // Switching off is enough to create the file, as the "missing file, disable" row shows, so the
    // mode of a new file can be read without an entry in it.
    ASSERT_TRUE(agents::set_gemini_mcp(false, 4000, 0).ok());
    EXPECT_EQ(mode_of(home / ".gemini/settings.json"), 0600u);  // created private
    // Clears the way for the symbolic link below, which cannot be created while a settings.json of
    // that name exists.
    stdfs::remove_all(home / ".gemini");

    write_text(home / ".claude.json", R"({"apiKey": "secret"})");
    ::chmod((home / ".claude.json").c_str(), 0600);
    ASSERT_TRUE(agents::set_queen_mcp(true, 4000, 0).ok());
    EXPECT_EQ(mode_of(home / ".claude.json"), 0600u);
    // The rewrite sorts and re-indents the document, so the foreign key is looked for as a piece
    // of text and not by comparing the whole file.
    EXPECT_NE(read_text(home / ".claude.json")->find("\"apiKey\": \"secret\""), std::string::npos);

    write_text(home / "dotfiles/gemini.json", "{}");
    ::chmod((home / "dotfiles/gemini.json").c_str(), 0640);
    stdfs::create_directories(home / ".gemini");
    // The link is relative, so it has to be resolved from its own folder:
    // .gemini/../dotfiles/gemini.json. Resolved from the working folder it would point elsewhere.
    stdfs::create_symlink("../dotfiles/gemini.json", home / ".gemini/settings.json");
    ASSERT_TRUE(agents::set_gemini_mcp(true, 4000, 0).ok());
    // A rename onto the link's own path would put a regular file in its place and leave the target
    // at "{}". This check and the next one tell the two apart.
    EXPECT_TRUE(stdfs::is_symlink(home / ".gemini/settings.json"));
    EXPECT_EQ(read_text(home / "dotfiles/gemini.json"), kEntry4000);
    // 0640 differs from the 0600 that a new file gets, so it can only have been carried over from
    // the old target.
    EXPECT_EQ(mode_of(home / "dotfiles/gemini.json"), 0640u);
    EXPECT_EQ(temp_siblings(home / "dotfiles/gemini.json"), 0);
}

// A regular file stands where the folder is needed. That makes creating the folder fail for any
// user, root included, which taking away permissions would not. The blocking file must come
// through untouched.
TEST(AgentRegistration, ParentThatCannotBeCreatedIsAnIoError) {
    TempHome home;
    write_text(home / ".gemini", "a file where the folder belongs");
    auto r = agents::set_gemini_mcp(true, 4000, 0);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind(), YollError::Kind::Io);
    EXPECT_EQ(read_text(home / ".gemini"), "a file where the folder belongs");
}

// The status is about presence only: `enabled` is true when mcpServers is an object with a
// quorvala member, whatever its value, even null. `port` is the argument handed back and is not
// read from the file: the entry says 4000 and the answer says 4321. A file that cannot be read or
// parsed gives false and no error.
TEST(AgentRegistration, StatusTable) {
    struct Case {
        const char* name;
        FileState file;
        const char* status;
    } cases[] = {
        {"missing", FileState::missing(), R"({"enabled":false,"port":4321})"},
        {"entry", FileState::of(kEntry4000), R"({"enabled":true,"port":4321})"},
        {"null entry counts", FileState::of(R"({"mcpServers": {"quorvala": null}})"), R"({"enabled":true,"port":4321})"},
        {"other servers only", FileState::of(R"({"mcpServers": {"x": {}}})"), R"({"enabled":false,"port":4321})"},
        {"mcpServers not an object", FileState::of(R"({"mcpServers": ["quorvala"]})"),
         R"({"enabled":false,"port":4321})"},
        {"root array", FileState::of(R"([{"mcpServers": {"quorvala": {}}}])"), R"({"enabled":false,"port":4321})"},
        {"invalid JSON", FileState::of(R"({"mcpServers": {"quorvala": {})"), R"({"enabled":false,"port":4321})"},
        {"a folder", FileState::directory(), R"({"enabled":false,"port":4321})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempHome home;
        // Both files get the same content in one home, since each status call is expected to look
        // at its own file only.
        put(home / ".claude.json", c.file);
        put(home / ".gemini/settings.json", c.file);
        EXPECT_EQ(json::dump(agents::get_queen_mcp_status(4321)), c.status);
        EXPECT_EQ(json::dump(agents::get_gemini_mcp_status(4321)), c.status);
    }
}

TEST(AgentRegistration, ConfigPathsFollowHome) {
    ScopedEnv env("HOME", "/home/ann");
    EXPECT_EQ(agents::claude_config_path(), "/home/ann/.claude.json");
    EXPECT_EQ(agents::gemini_config_path(), "/home/ann/.gemini/settings.json");
    EXPECT_EQ(agents::codex_config_path(), "/home/ann/.codex/config.toml");
}

// Without HOME the paths are relative to the working folder, so the test moves into a temporary
// one before it writes. The declaration order matters: locals are destroyed in reverse, so the old
// working folder is restored before `dir` goes away.
TEST(AgentRegistration, WithoutHomeUsesTheWorkingFolder) {
    TempDir dir;
    ScopedCwd cwd(dir.path());
    ScopedEnv env("HOME", std::nullopt);
    ASSERT_TRUE(agents::set_queen_mcp(true, 4000, 0).ok());
    ASSERT_TRUE(agents::set_gemini_mcp(true, 4000, 0).ok());
    EXPECT_EQ(read_text(dir / ".claude.json"), kEntry4000);
    EXPECT_EQ(read_text(dir / ".gemini/settings.json"), kEntry4000);
    EXPECT_EQ(json::dump(agents::get_queen_mcp_status(1)), R"({"enabled":true,"port":1})");
}

// Unlike refresh_registrations(), this call adds the entry when it is not there, so a missing file
// is created and a removed registration returns. The call hands no result to the test, so the
// table judges it by the file alone: input it cannot parse has to stay as it was.
TEST(AgentRegistration, StartupRegistrationTable) {
    struct Case {
        const char* name;
        FileState before;
        std::optional<std::string> after;  // nullopt: byte-identical
    } cases[] = {
        {"missing file is created", FileState::missing(),
         "{\n  \"mcpServers\": {\n    \"quorvala\": {\n      \"type\": \"sse\",\n      \"url\": "
         "\"http://localhost:5123/sse\"\n    }\n  }\n}"},
        {"registered entry gets the new port", FileState::of(kEntry4000),
         "{\n  \"mcpServers\": {\n    \"quorvala\": {\n      \"type\": \"sse\",\n      \"url\": "
         "\"http://localhost:5123/sse\"\n    }\n  }\n}"},
        {"a removed registration comes back, other keys kept",
         FileState::of(R"({"theme": "dark", "mcpServers": {}})"),
         "{\n  \"mcpServers\": {\n    \"quorvala\": {\n      \"type\": \"sse\",\n      \"url\": "
         "\"http://localhost:5123/sse\"\n    }\n  },\n  \"theme\": \"dark\"\n}"},
        {"mcpServers of another type is kept", FileState::of(R"({"mcpServers": 7})"), "{\n  \"mcpServers\": 7\n}"},
        {"invalid JSON stays byte-identical", FileState::of("{\"mcpServers\": {,}"), std::nullopt},
        {"root array stays byte-identical", FileState::of("[\"mcpServers\"]"), std::nullopt},
        {"not UTF-8 stays byte-identical", FileState::of("{\"k\": \"\xc3\"}"), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempHome home;
        put(home / ".claude.json", c.before);
        agents::auto_register_mcp(5123);
        // Without an expected text the original one is compared. The explicit std::optional gives
        // both arms of the conditional the same type, the one read_text() returns.
        EXPECT_EQ(read_text(home / ".claude.json"), c.after ? c.after : std::optional(c.before.text));
    }
}

// The file's inode: a rewrite lands through a rename and changes it.
ino_t inode_of(const stdfs::path& p) {
    // A missing file gives 0, so a row without a file compares 0 with 0 and would still notice one
    // being created. stat() follows symbolic links, so for a link this is the target's inode.
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 ? st.st_ino : 0;
}

// The refresh only corrects registrations that are already there: rows without an entry of ours
// expect no write at all. Codex files are edited as text, with our section cut out and appended at
// the end after a blank line, and CRLF turned into LF. Gemini files are parsed and written anew.
TEST(AgentRegistration, StartupRefreshOfCodexAndGemini) {
    const std::string codex_old = "model = \"o3\"\n\n[mcp_servers.quorvala]\nurl = \"http://localhost:4000/mcp\"\n\n[profiles.x]\nk = 1\n";
    // The section already names port 5123. A rewrite might well produce these same bytes, which is
    // why the loop also compares inodes.
    const std::string codex_now = "model = \"o3\"\n\n[mcp_servers.quorvala]\nurl = \"http://localhost:5123/mcp\"\n";
    // Compact on purpose: any rewrite would indent it, so a needless one changes the text as well
    // as the inode.
    const std::string gemini_now = R"({"mcpServers":{"quorvala":{"type":"sse","url":"http://localhost:5123/sse"}}})";
    struct Case {
        const char* name;
        const char* rel;
        FileState before;
        std::optional<std::string> after;  // nullopt: left as it was, not even rewritten
    } cases[] = {
        {"Codex: our section moves to the end with the running port", ".codex/config.toml", FileState::of(codex_old),
         "model = \"o3\"\n\n[profiles.x]\nk = 1\n\n[mcp_servers.quorvala]\nurl = \"http://localhost:5123/mcp\"\n"},
        {"Codex: an indented header with CRLF line ends", ".codex/config.toml",
         FileState::of("[a]\r\n  [mcp_servers.quorvala]\r\nurl = \"http://localhost:1/mcp\"\r\n"),
         "[a]\n\n[mcp_servers.quorvala]\nurl = \"http://localhost:5123/mcp\"\n"},
        {"Codex: already on the running port", ".codex/config.toml", FileState::of(codex_now), std::nullopt},
        {"Codex: no section of ours", ".codex/config.toml",
         FileState::of("[mcp_servers.other]\r\ncommand = \"npx\"\n\n\n"), std::nullopt},
        {"Codex: a commented header is no section", ".codex/config.toml",
         FileState::of("# [mcp_servers.quorvala]\nurl = \"http://localhost:1/mcp\"\n"), std::nullopt},
        {"Codex: not UTF-8", ".codex/config.toml",
         FileState::of("\xff\n[mcp_servers.quorvala]\nurl = \"http://localhost:1/mcp\"\n"), std::nullopt},
        {"Codex: no file", ".codex/config.toml", FileState::missing(), std::nullopt},
        {"Gemini: our entry gets the running port, the rest sorted", ".gemini/settings.json",
         FileState::of(R"({"theme": "dark", "mcpServers": {"quorvala": {"url": "http://localhost:4000/sse", "headers": {}}, "other": {"command": "npx"}}})"),
         R"({
  "mcpServers": {
    "other": {
      "command": "npx"
    },
    "quorvala": {
      "type": "sse",
      "url": "http://localhost:5123/sse"
    }
  },
  "theme": "dark"
})"},
        {"Gemini: a null entry counts as ours", ".gemini/settings.json",
         FileState::of(R"({"mcpServers": {"quorvala": null}})"),
         "{\n  \"mcpServers\": {\n    \"quorvala\": {\n      \"type\": \"sse\",\n      \"url\": "
         "\"http://localhost:5123/sse\"\n    }\n  }\n}"},
        {"Gemini: already on the running port, compact as it is", ".gemini/settings.json", FileState::of(gemini_now),
         std::nullopt},
        {"Gemini: no entry of ours", ".gemini/settings.json",
         FileState::of(R"({"mcpServers": {"other": {}}, "telemetry": {"enabled": true}})"), std::nullopt},
        {"Gemini: mcpServers of another type", ".gemini/settings.json", FileState::of(R"({"mcpServers": []})"),
         std::nullopt},
        {"Gemini: invalid JSON", ".gemini/settings.json", FileState::of(R"({"mcpServers": {"quorvala": )"),
         std::nullopt},
        {"Gemini: a root of another type", ".gemini/settings.json", FileState::of(R"([{"mcpServers": {"quorvala": {}}}])"),
         std::nullopt},
        {"Gemini: no file", ".gemini/settings.json", FileState::missing(), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempHome home;
        const auto path = home / c.rel;
        put(path, c.before);
        // The old and the new file exist side by side until the rename, so they cannot share an
        // inode number. An equal number afterwards therefore means no rewrite, even where the
        // bytes would have matched.
        const ino_t before = inode_of(path);
        agents::refresh_registrations(5123);
        if (c.after) {
            EXPECT_EQ(read_text(path), c.after);
            // The same text the switch writes for the running port.
            TempHome other;
            // The switch starts from the original text in a second home. Run on the refreshed
            // file, it would only show that a second write changes nothing.
            put(other / c.rel, c.before);
            // Both switches have the same signature, so the path alone picks which one to call.
            // Port 0 with a server port of 5123 takes the running port, the same one the refresh
            // was given.
            const bool codex = std::string(c.rel).find("codex") != std::string::npos;
            ASSERT_TRUE((codex ? agents::set_codex_mcp : agents::set_gemini_mcp)(true, 0, 5123).ok());
            EXPECT_EQ(read_text(other / c.rel), c.after);
        } else {
            expect_unchanged(path, c.before);
            EXPECT_EQ(inode_of(path), before);
        }
        // The home started without this file, so finding it here would mean that the refresh had
        // registered the server with an agent that is not its business.
        EXPECT_FALSE(stdfs::exists(home / ".claude.json")) << "Claude Code's file is auto_register_mcp's";
    }
}

TEST(AgentRegistration, StartupRefreshKeepsModeAndFollowsSymlinks) {
    TempHome home;
    write_text(home / "dotfiles/config.toml", "[mcp_servers.quorvala]\nurl = \"http://localhost:4000/mcp\"\n");
    ::chmod((home / "dotfiles/config.toml").c_str(), 0640);
    stdfs::create_directories(home / ".codex");
    // An absolute link this time; the relative kind is covered by KeepsModeAndFollowsSymlinks.
    stdfs::create_symlink(home / "dotfiles/config.toml", home / ".codex/config.toml");
    write_text(home / ".gemini/settings.json", kEntry4000);
    ::chmod((home / ".gemini/settings.json").c_str(), 0600);
    agents::refresh_registrations(6000);
    EXPECT_TRUE(stdfs::is_symlink(home / ".codex/config.toml"));
    // The file held nothing but our section. Once that is cut out the rest is empty, and the new
    // section still brings its separating newline, hence the blank first line.
    EXPECT_EQ(read_text(home / "dotfiles/config.toml"), "\n[mcp_servers.quorvala]\nurl = \"http://localhost:6000/mcp\"\n");
    // The modes differ between the two files, 0640 here and 0600 below, so a fixed default for
    // every write would fail one of the checks.
    EXPECT_EQ(mode_of(home / "dotfiles/config.toml"), 0640u);
    EXPECT_NE(read_text(home / ".gemini/settings.json")->find("localhost:6000/sse"), std::string::npos);
    EXPECT_EQ(mode_of(home / ".gemini/settings.json"), 0600u);
    EXPECT_EQ(temp_siblings(home / ".gemini/settings.json"), 0);
}

TEST(AgentRegistration, StartupRegistrationKeepsModeAndSurvivesUnwritableHome) {
    TempHome home;
    write_text(home / ".claude.json", kEntry4000);
    ::chmod((home / ".claude.json").c_str(), 0600);
    agents::auto_register_mcp(6000);
    EXPECT_EQ(mode_of(home / ".claude.json"), 0600u);
    // The entry moved from 4000 to 6000, so the mode check above was made on a file that had
    // really been rewritten.
    EXPECT_NE(read_text(home / ".claude.json")->find("localhost:6000/sse"), std::string::npos);

    // A HOME whose parent is a file: nothing can be created, nothing throws.
    ScopedEnv env("HOME", (home / ".claude.json/sub").string());
    agents::auto_register_mcp(6001);
    // Still 6000 and not 6001: the failed second call left the file that blocks its path alone.
    EXPECT_NE(read_text(home / ".claude.json")->find("localhost:6000/sse"), std::string::npos);
}

// Two rewrites of the same file never interleave: each keeps the other's
// member, and a reader never sees a partial document.
TEST(AgentRegistration, ConcurrentRewritesOfOneFileKeepBothChanges) {
    TempHome home;
    stdfs::create_directories(home / ".gemini");
    // The file is valid before any thread starts, so the reader can count parse failures from its
    // first pass.
    write_text(home / ".gemini/settings.json", "{}");
    const auto path = home / ".gemini/settings.json";
    std::atomic<bool> stop{false};
    std::atomic<int> torn{0};
    std::thread reader([&] {
        while (!stop) {
            auto t = read_text(path);
            // Only text that was read but does not parse counts as torn; a failed read is passed
            // over.
            if (t && !json::parse(*t)) ++torn;
        }
    });
    std::thread a([] {
        // The last round is i = 149, which is odd, so the loop ends with the entry switched off.
        // The ports run from 4000 to 4149 and stay in the valid range.
        for (int i = 0; i < 150; ++i) ASSERT_TRUE(agents::set_gemini_mcp(i % 2 == 0, 4000 + i, 0).ok());
    });
    // Telemetry lives in the same file as the server entry, so each writer has to read, change and
    // replace the document without losing what the other did in between.
    std::thread b([] {
        for (int i = 0; i < 150; ++i) ASSERT_TRUE(agents::set_gemini_telemetry_enabled(i % 2 == 0).ok());
    });
    a.join();
    b.join();
    // Set only after both writers are done, so the reader watches the file for the whole time it
    // is being rewritten.
    stop = true;
    reader.join();
    EXPECT_EQ(torn.load(), 0);
    // Both loops ended on "off": neither member may have been resurrected by
    // a stale read of the other writer.
    EXPECT_EQ(read_text(path), "{\n  \"mcpServers\": {}\n}");

    // The second round ends on "on" for both members. A lost update now shows as a missing member,
    // which the first round could not show because there both were meant to be gone.
    std::thread c([] {
        for (int i = 0; i < 100; ++i) ASSERT_TRUE(agents::set_gemini_mcp(true, 4000, 0).ok());
    });
    std::thread d([] {
        for (int i = 0; i < 100; ++i) ASSERT_TRUE(agents::set_gemini_telemetry_enabled(true).ok());
    });
    c.join();
    d.join();
    EXPECT_TRUE(agents::get_gemini_telemetry_enabled());
    EXPECT_EQ(json::dump(agents::get_gemini_mcp_status(1)), R"({"enabled":true,"port":1})");
}

TEST(AgentRegistration, StartupRegistrationAndSwitchDoNotInterleave) {
    TempHome home;
    // The log level is shared by the whole process, so it is saved here and put back once both
    // threads have ended.
    const auto level = spdlog::get_level();
    spdlog::set_level(spdlog::level::warn);  // one info line per registration
    // The start-up path and the switch use different ports, 5000 to 5149 against 4000, so the two
    // keep replacing each other's entry.
    std::thread server([] {
        for (int i = 0; i < 150; ++i) agents::auto_register_mcp(static_cast<uint16_t>(5000 + i));
    });
    std::thread page([] {
        for (int i = 0; i < 150; ++i) ASSERT_TRUE(agents::set_queen_mcp(true, 4000, 0).ok());
    });
    server.join();
    page.join();
    spdlog::set_level(level);
    auto text = read_text(home / ".claude.json");
    ASSERT_TRUE(text);
    auto doc = json::parse(*text);
    ASSERT_TRUE(doc);
    // Either thread may write last, so the port is left unchecked. What must hold in both cases is
    // one top-level key with one server in it, and no temporary file left over.
    EXPECT_EQ(doc->size(), 1u);
    EXPECT_EQ((*doc)["mcpServers"].size(), 1u);
    EXPECT_EQ(temp_siblings(home / ".claude.json"), 0);
}

// The rows run in order on one home and build on each other: the first status is false, the switch
// in the next row turns it on, and the third row sees true. The rows with bad arguments come last,
// so the file checks after the loop also show that they changed nothing.
TEST(AgentCommands, ThroughTheDispatcher) {
    TempHome home;
    AgentDispatch app;
    // Stands for the port of the running server. The commands use it where the payload says 0, and
    // the status answers report it: Gemini is registered with 5000 and its status still says 4321.
    app.port->store(4321);
    struct Case {
        const char* command;
        const char* payload;
        bool ok;
        const char* answer;
    } cases[] = {
        {"get_queen_mcp_status", "{}", true, R"({"enabled":false,"port":4321})"},
        {"set_queen_mcp", R"({"enabled":true,"port":0})", true, "null"},
        {"get_queen_mcp_status", "{}", true, R"({"enabled":true,"port":4321})"},
        {"set_gemini_mcp", R"({"enabled":true,"port":5000})", true, "null"},
        {"get_gemini_mcp_status", "{}", true, R"({"enabled":true,"port":4321})"},
        {"set_codex_mcp", R"({"enabled":true,"port":0})", true, "null"},
        {"get_codex_mcp_status", "{}", true, R"({"enabled":true,"port":4321})"},
        {"set_gemini_telemetry_enabled", R"({"enabled":true})", true, "null"},
        {"get_gemini_telemetry_enabled", "{}", true, "true"},
        {"set_claude_hook", R"({"enabled":true})", true, "null"},
        {"set_queen_mcp", R"({"enabled":true,"port":80})", false,
         R"j("Invalid input: Port 80 out of valid range (1024-65535)")j"},
        {"set_queen_mcp", R"({"enabled":true})", false,
         R"("invalid args `port` for command `set_queen_mcp`: command set_queen_mcp missing required key port")"},
        {"set_codex_mcp", R"({"enabled":"true","port":5000})", false,
         R"("invalid args `enabled` for command `set_codex_mcp`: invalid type: string \"true\", expected a boolean")"},
        {"set_gemini_mcp", R"({"enabled":false,"port":70000})", false,
         R"("invalid args `port` for command `set_gemini_mcp`: invalid value: integer `70000`, expected u16")"},
        {"set_claude_hook", "{}", false,
         R"("invalid args `enabled` for command `set_claude_hook`: command set_claude_hook missing required key enabled")"},
        {"set_gemini_telemetry_enabled", R"({"enabled":null})", false,
         R"("invalid args `enabled` for command `set_gemini_telemetry_enabled`: invalid type: null, expected a boolean")"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.command) + " " + c.payload);
        auto a = app.call(c.command, c.payload);
        EXPECT_EQ(a.ok, c.ok);
        // A failure also carries JSON, the error text as a quoted string, so one field is compared
        // for both outcomes.
        EXPECT_EQ(a.json, c.answer);
    }
    EXPECT_NE(read_text(home / ".claude.json")->find("localhost:4321/sse"), std::string::npos);
    // The 5000 comes from the payload, unlike the other two files, whose port 0 became 4321. The
    // entry is still there after the refused call that would have switched it off with port 70000.
    EXPECT_NE(read_text(home / ".gemini/settings.json")->find("localhost:5000/sse"), std::string::npos);
    EXPECT_EQ(read_text(home / ".codex/config.toml"), "\n[mcp_servers.quorvala]\nurl = \"http://localhost:4321/mcp\"\n");

    // With no server bound, port 0 fails for both directions, and nothing is written.
    TempHome fresh;
    // From here on 0 means that no server is bound, so a payload with port 0 has nothing to fall
    // back on.
    app.port->store(0);
    for (const char* cmd : {"set_queen_mcp", "set_codex_mcp", "set_gemini_mcp"}) {
        for (const char* payload : {R"({"enabled":true,"port":0})", R"({"enabled":false,"port":0})"}) {
            auto a = app.call(cmd, payload);
            EXPECT_FALSE(a.ok);
            EXPECT_EQ(a.json, R"j("Invalid input: Port 0 out of valid range (1024-65535)")j");
        }
    }
    // Empty means that not even .codex or .gemini was made: the port has to be refused before any
    // folder is created.
    EXPECT_TRUE(stdfs::is_empty(fresh.path()));
}

}  // namespace
