// The Claude Code Notification hook: its matcher group in ~/.claude/settings.json
// and the script itself, run for real with bash, jq and curl against a local
// listener.
#include "mcp/agent_registration.hpp"

#include "agent_fixture.hpp"
#include "agent_listener.hpp"
#include "core/process.hpp"

#include <sys/wait.h>

#include <csignal>
#include <functional>

#include <gtest/gtest.h>

using namespace quorvala;
using namespace quorvala::test;

namespace {

// Checks how a notification hook is registered in a JSON settings document, and how the installed
// bash script turns JSON on standard input into HTTP requests. The ClaudeHook tests call the
// agents functions under a temporary HOME and compare the resulting files, using entry_json as the
// registered group, indented for its depth in the document. The HookScript tests install the
// script, run it through run_script with a controlled environment, and read what a local listener
// received. HOME must point to the temporary folder before any of these calls, because the script
// path derives from it.
std::string entry_json(const std::string& script) {
    return "{\n        \"hooks\": [\n          {\n            \"command\": \"" + script +
           "\",\n            \"type\": \"command\"\n          }\n        ],\n        \"matcher\": \"\"\n      }";
}

// Rewritten settings come out with sorted keys and two-space indentation, so "model" moves behind
// "hooks". A group counts as the hook's own once one of its commands equals the script path:
// enabling then adds nothing, and disabling drops the whole group. That is why group "c"
// disappears together with its other command, while "d" stays because "@S.bak" is not the exact
// path.
TEST(ClaudeHook, SettingsTable) {
    // The script path depends on HOME; "@S" stands for it in the fixtures.
    struct Case {
        const char* name;
        FileState before;
        bool enabled;
        std::optional<std::string> after;  // nullopt: unchanged
        // Empty when the call must succeed, otherwise the exact text shown for the error.
        std::string error;
    } cases[] = {
        {"missing file, enable", FileState::missing(), true,
         "{\n  \"hooks\": {\n    \"Notification\": [\n      @E\n    ]\n  }\n}", ""},
        {"missing file, disable", FileState::missing(), false, "{}", ""},
        {"other settings and groups kept, entry appended",
         FileState::of(R"({"model": "opus", "hooks": {"Stop": [], "Notification": [
             {"matcher": "x", "hooks": [{"type": "command", "command": "notify-send hi"}]}]}})"),
         true,
         "{\n  \"hooks\": {\n    \"Notification\": [\n      {\n        \"hooks\": [\n          {\n            "
         "\"command\": \"notify-send hi\",\n            \"type\": \"command\"\n          }\n        ],\n        "
         "\"matcher\": \"x\"\n      },\n      @E\n    ],\n    \"Stop\": []\n  },\n  \"model\": \"opus\"\n}",
         ""},
        {"a user-made group that runs the script is enough",
         FileState::of(R"({"hooks": {"Notification": [{"matcher": "*", "hooks": [{"command": "@S"}]}]}})"), true,
         "{\n  \"hooks\": {\n    \"Notification\": [\n      {\n        \"hooks\": [\n          {\n            "
         "\"command\": \"@S\"\n          }\n        ],\n        \"matcher\": \"*\"\n      }\n    ]\n  }\n}",
         ""},
        {"disable removes every group running the script, keeps the rest in order",
         FileState::of(R"({"hooks": {"Notification": [
             {"matcher": "", "hooks": [{"type": "command", "command": "@S"}]},
             {"matcher": "b", "hooks": [{"type": "command", "command": "b"}]},
             {"matcher": "c", "hooks": [{"type": "command", "command": "c"}, {"type": "command", "command": "@S"}]},
             {"matcher": "d", "hooks": [{"type": "command", "command": "@S.bak"}]}]}})"),
         false,
         "{\n  \"hooks\": {\n    \"Notification\": [\n      {\n        \"hooks\": [\n          {\n            "
         "\"command\": \"b\",\n            \"type\": \"command\"\n          }\n        ],\n        \"matcher\": "
         "\"b\"\n      },\n      {\n        \"hooks\": [\n          {\n            \"command\": \"@S.bak\",\n      "
         "      \"type\": \"command\"\n          }\n        ],\n        \"matcher\": \"d\"\n      }\n    ]\n  }\n}",
         ""},
        {"hooks of another type, enable", FileState::of(R"({"hooks": "none"})"), true, std::nullopt,
         "Config error: Invalid claude settings: hooks is not an object"},
        {"hooks of another type, disable rewrites the same content", FileState::of(R"({"hooks":"none"})"), false,
         "{\n  \"hooks\": \"none\"\n}", ""},
        {"Notification of another type", FileState::of(R"({"hooks": {"Notification": {}}})"), true, std::nullopt,
         "Config error: Invalid claude settings: hooks.Notification is not an array"},
        {"root array, enable", FileState::of("[]"), true, std::nullopt,
         "Config error: Invalid claude settings: root is not an object"},
        {"root array, disable", FileState::of("[ ]"), false, "[]", ""},
        {"invalid JSON, enable", FileState::of("{\"hooks\": "), true, std::nullopt,
         "Config error: Invalid claude settings: not valid JSON"},
        {"invalid JSON, disable", FileState::of("{\"hooks\": "), false, std::nullopt,
         "Config error: Invalid claude settings: not valid JSON"},
        {"a folder in the file's place", FileState::directory(), true, std::nullopt,
         "IO error: Is a directory (os error 21)"},
    };
    auto subst = [](std::string s, const std::string& script) {
        // Each search starts again from the front, so the loops end only because the inserted text
        // holds no mark itself. "@S.bak" becomes the script path followed by ".bak".
        for (size_t p; (p = s.find("@E")) != std::string::npos;) s.replace(p, 2, entry_json(script));
        for (size_t p; (p = s.find("@S")) != std::string::npos;) s.replace(p, 2, script);
        return s;
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempHome home;
        const std::string script = (home / ".quorvala/hooks/on-agent-stop.sh").string();
        // The fixtures and the later checks all build on this path, so a mismatch ends the test at
        // once.
        ASSERT_EQ(agents::hook_script_path(), script);
        const auto path = home / ".claude/settings.json";
        // A copy, because the case is const and expect_unchanged must later compare with the
        // substituted text, not with the marks.
        FileState before = c.before;
        before.text = subst(before.text, script);
        put(path, before);
        // Enabling needs an object at the root and under "hooks", and an array under
        // "Notification", and reports anything else as an error. Disabling finds nothing to remove
        // in such documents and writes the same content back, but text that is not JSON fails both
        // ways.
        auto r = agents::set_claude_hook(c.enabled);
        EXPECT_EQ(r.ok() ? "" : r.error().display(), c.error);
        if (c.after) {
            // A missing document must exist afterwards even when disabling: "{}" is expected, and
            // read_text would give nullopt if nothing had been written.
            EXPECT_EQ(read_text(path), subst(*c.after, script));
        } else {
            expect_unchanged(path, before);
        }
        // The script is written on every call, whatever happens to the settings.
        EXPECT_EQ(read_text(script), agents::hook_script_text());
        EXPECT_EQ(mode_of(script), 0755u);
        // Also holds when the settings folder was never made, since temp_siblings then has nothing
        // to walk through and returns 0.
        EXPECT_EQ(temp_siblings(path), 0);
    }
}

TEST(ClaudeHook, EnablingTwiceLeavesOneEntry) {
    TempHome home;
    ASSERT_TRUE(agents::set_claude_hook(true).ok());
    auto once = read_text(home / ".claude/settings.json");
    ASSERT_TRUE(agents::set_claude_hook(true).ok());
    EXPECT_EQ(read_text(home / ".claude/settings.json"), once);
    ASSERT_TRUE(agents::set_claude_hook(false).ok());
    // Disabling takes out the group but keeps the now empty "Notification" array and the "hooks"
    // object around it.
    EXPECT_EQ(read_text(home / ".claude/settings.json"), "{\n  \"hooks\": {\n    \"Notification\": []\n  }\n}");
}

// What start-up does while "Hook notifications" is on: installs what is
// missing, and leaves an installed hook's files exactly as they are.
TEST(ClaudeHook, EnsureInstallsOnlyWhatIsMissing) {
    TempHome home;
    const auto settings = home / ".claude/settings.json";
    const auto script = home / ".quorvala/hooks/on-agent-stop.sh";
    EXPECT_FALSE(agents::claude_hook_installed());
    ASSERT_TRUE(agents::ensure_claude_hook().ok());
    EXPECT_TRUE(agents::claude_hook_installed());
    EXPECT_EQ(read_text(script), agents::hook_script_text());
    EXPECT_EQ(mode_of(script), 0755u);

    // Installed: a hand-made layout of the settings stays byte for byte.
    const std::string hand = R"({"hooks":{"Notification":[)" + entry_json(script.string()) + R"(]},"x":1})";
    // The outer part of this text has no line breaks, so writing the document again in the usual
    // layout would change its bytes and fail the comparison below.
    write_text(settings, hand);
    ASSERT_TRUE(agents::ensure_claude_hook().ok());
    EXPECT_EQ(read_text(settings), hand);

    // Each case breaks one condition of being installed: the registration, the script's presence,
    // its exact text or its executable mode.
    struct Case {
        const char* name;
        std::function<void()> breaks;
    } cases[] = {
        {"registration removed by hand", [&] { write_text(settings, "{\"x\": 1}"); }},
        {"script removed", [&] { stdfs::remove(script); }},
        {"script of another version", [&] { write_text(script, "#!/bin/bash\n"); }},
        {"script not executable", [&] { ::chmod(script.c_str(), 0644); }},
    };
    // The cases share one HOME and run in order; ensure_claude_hook repairs each break before the
    // next one is made.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.breaks();
        // Shows that the break is noticed, as otherwise the repair below could pass without doing
        // anything.
        EXPECT_FALSE(agents::claude_hook_installed());
        ASSERT_TRUE(agents::ensure_claude_hook().ok());
        EXPECT_TRUE(agents::claude_hook_installed());
    }
    auto doc = json::parse(*read_text(settings));
    ASSERT_TRUE(doc);
    // The first case left only {"x": 1} in the settings, so this shows that the registration was
    // merged into the document instead of replacing it.
    EXPECT_EQ((*doc)["x"], 1);
    // Four repairs still leave one group: mending the script alone must not register it a second
    // time.
    EXPECT_EQ((*doc)["hooks"]["Notification"].size(), 1u);
}

TEST(ClaudeHook, ScriptIsRewrittenAndMadeExecutableAgain) {
    TempHome home;
    const auto script = home / ".quorvala/hooks/on-agent-stop.sh";
    write_text(script, "#!/bin/bash\necho tampered\n");
    ::chmod(script.c_str(), 0600);
    // Called with false on purpose: the script is restored in text and mode even when the hook is
    // being switched off.
    ASSERT_TRUE(agents::set_claude_hook(false).ok());
    EXPECT_EQ(read_text(script), agents::hook_script_text());
    EXPECT_EQ(mode_of(script), 0755u);
    // rfind with position 0 tests for a prefix. The "#!" must be the very first bytes, or the
    // system does not take the line as naming the interpreter.
    EXPECT_EQ(agents::hook_script_text().rfind("#!/bin/bash\n", 0), 0u);
}

TEST(ClaudeHook, SettingsKeepModeAndSymlink) {
    TempHome home;
    // An unrelated member with a key in it: both the member and the file's 0600 mode have to
    // survive the rewrite.
    write_text(home / "dotfiles/claude-settings.json", R"({"env": {"ANTHROPIC_API_KEY": "k"}})");
    ::chmod((home / "dotfiles/claude-settings.json").c_str(), 0600);
    stdfs::create_directories(home / ".claude");
    // A relative target is resolved from the folder that holds the link, so "../dotfiles" leads
    // from .claude back to HOME.
    stdfs::create_symlink("../dotfiles/claude-settings.json", home / ".claude/settings.json");
    ASSERT_TRUE(agents::set_claude_hook(true).ok());
    EXPECT_TRUE(stdfs::is_symlink(home / ".claude/settings.json"));
    EXPECT_EQ(mode_of(home / "dotfiles/claude-settings.json"), 0600u);
    auto doc = json::parse(*read_text(home / "dotfiles/claude-settings.json"));
    ASSERT_TRUE(doc);
    EXPECT_EQ((*doc)["env"]["ANTHROPIC_API_KEY"], "k");
    EXPECT_EQ((*doc)["hooks"]["Notification"].size(), 1u);
}

TEST(ClaudeHook, FailuresTouchNothing) {
    {
        TempDir dir;
        // Without HOME, a path built from an empty prefix could end up in the working folder. An
        // empty temporary folder makes a stray file visible in the is_empty check.
        ScopedCwd cwd(dir.path());
        ScopedEnv env("HOME", std::nullopt);
        auto r = agents::set_claude_hook(true);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().display(), "Config error: HOME not set");
        EXPECT_TRUE(stdfs::is_empty(dir.path()));
    }
    {
        // The hooks folder cannot be made: the settings file is not touched.
        TempHome home;
        // A regular file where a folder is needed makes creating the hooks folder fail.
        write_text(home / ".quorvala", "not a folder");
        write_text(home / ".claude/settings.json", "{\"a\":1}");
        auto r = agents::set_claude_hook(true);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().kind(), YollError::Kind::Io);
        // The script comes before the settings, so its failure ends the call early. The compact
        // text would also have been re-indented by a rewrite.
        EXPECT_EQ(read_text(home / ".claude/settings.json"), "{\"a\":1}");
    }
}

// Runs the installed script with `input` on standard input. `port` nullopt
// leaves QUORVALA_PORT unset.
int run_script(const stdfs::path& home, const std::string& input, std::optional<std::string> port,
               const stdfs::path& cwd) {
    // Starts from the test's own environment so that PATH still leads to jq and curl.
    auto env = process::current_env();
    env["HOME"] = home.string();
    // Removed first, so a value inherited from the surrounding shell cannot decide the port when
    // the caller passes nullopt.
    env.erase("QUORVALA_PORT");
    if (port) env["QUORVALA_PORT"] = *port;
    // Any proxy would take "localhost" away from the listener.
    for (const char* k : {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"}) env.erase(k);
    process::SpawnOptions o;
    o.argv = {"/bin/bash", (home / ".quorvala/hooks/on-agent-stop.sh").string()};
    o.env = env;
    o.cwd = cwd.string();
    o.stdin_mode = process::Stdio::Pipe;
    auto child = process::spawn(o);
    // A failed start gives -1, as does a script ended by a signal, so callers that expect 0 fail
    // in both cases.
    if (!child) return -1;
    // The script may end without reading its input (no port to post to): the
    // write then fails with EPIPE instead of killing the test.
    std::signal(SIGPIPE, SIG_IGN);
    size_t off = 0;
    while (off < input.size()) {
        // A pipe may take only part of the text, so the loop goes on from `off`. An error ends the
        // writing but not the run, whose exit status still counts.
        ssize_t n = ::write(child.value().stdin_fd, input.data() + off, input.size() - off);
        if (n <= 0) break;
        off += static_cast<size_t>(n);
    }
    ::close(child.value().stdin_fd);
    // The pipe is closed before the wait: a script that reads to the end of its input would
    // otherwise wait for more while the test waits for the script.
    int status = 0;
    ::waitpid(child.value().pid, &status, 0);
    // waitpid delivers an encoded status, and the exit code may only be taken from it after a
    // normal exit.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// GoogleTest builds a new fixture for each test, so HOME, listener and working folder are not
// shared between tests. The members are constructed before SetUp runs, which puts the temporary
// HOME in place before the hook is installed.
struct HookScript : ::testing::Test {
    TempHome home;
    Listener server;
    TempDir work;  // the script's working folder: nothing may appear in it

    void SetUp() override {
        for (const char* tool : {"jq", "curl"}) {
            // getenv returns null when PATH is unset, and a string must not be built from null,
            // hence the empty fallback. The skip leaves SetUp before anything is installed, and
            // the test body does not run.
            if (process::find_in_path(tool, std::getenv("PATH") ? std::getenv("PATH") : "").empty())
                GTEST_SKIP() << tool << " is not installed";
        }
        ASSERT_TRUE(agents::set_claude_hook(true).ok());
    }
    // "auto" stands for the listener's port, which is only known at run time. Any other text is
    // passed on as it is, including the empty string, while nullopt leaves the variable unset.
    int run(const Json& input, std::optional<std::string> port = std::string("auto")) {
        if (port && *port == "auto") port = std::to_string(server.port());
        return run_script(home.path(), json::dump(input), port, work.path());
    }
};

// Input text full of quoting, substitution and JSON metacharacters comes out
// as the same strings, and nothing of it runs.
TEST_F(HookScript, PayloadsAreEscapedNeverEvaluated) {
    // Each command in this text would create a file in the working folder if a shell evaluated it,
    // and the is_empty check at the end would reveal it.
    const std::string hostile = "He said \"hi\" \\ `touch pwned1` $(touch pwned2) '; touch pwned3; ' \n\t{\"x\":1} ✓";
    // The quote and parenthesis would change a jq filter if the id were pasted into its text. The
    // "wrong" entry comes first in the index, so a filter that matches too much would show up in
    // the new name.
    const std::string sid = "s\") or (true";
    stdfs::create_directories(home / "proj");
    // The index lies in the folder of the transcript path. The transcript t.jsonl is never
    // created, so only its path can be of use to the script.
    write_text(home / "proj/sessions-index.json",
               json::dump(Json{{"entries", Json::array({Json{{"sessionId", "other"}, {"summary", "wrong"}},
                                                        Json{{"sessionId", sid}, {"summary", hostile}}})}}));
    Json input{{"title", hostile},
               {"message", hostile},
               {"cwd", "/work/$(touch pwned4)\"app"},
               {"session_id", sid},
               {"transcript_path", (home / "proj/t.jsonl").string()}};
    EXPECT_EQ(run(input), 0);
    auto reqs = server.requests();
    // One run makes two requests in a fixed order, the notification first and then the rename.
    ASSERT_EQ(reqs.size(), 2u);
    EXPECT_EQ(reqs[0].method, "POST");
    EXPECT_EQ(reqs[0].path, "/notify");
    EXPECT_EQ(reqs[0].content_type, "application/json");
    EXPECT_EQ(json::parse(reqs[0].body), (Json{{"title", hostile}, {"body", hostile}}));
    // jq writes title before body.
    EXPECT_LT(reqs[0].body.find("\"title\""), reqs[0].body.find("\"body\""));
    EXPECT_EQ(reqs[1].path, "/rename");
    EXPECT_EQ(json::parse(reqs[1].body), (Json{{"cwd", "/work/$(touch pwned4)\"app"}, {"name", hostile}}));
    EXPECT_TRUE(stdfs::is_empty(work.path()));
}

// An absent, null or false field falls back to its default, but an empty string is kept as given.
// The default message uses what follows the last slash of cwd: "/work/app" gives "app",
// "/work/app/" gives nothing after "in ", and without a cwd the word is "project".
TEST_F(HookScript, NotificationDefaults) {
    struct Case {
        const char* input;
        const char* title;
        const char* body;
    } cases[] = {
        {R"({"cwd": "/work/app"})", "Claude Code", "Notification in app"},
        {R"({})", "Claude Code", "Notification in project"},
        {R"({"cwd": null, "title": false, "message": null})", "Claude Code", "Notification in project"},
        {R"({"cwd": "/work/app/"})", "Claude Code", "Notification in "},
        {R"({"cwd": "app", "title": "Waiting", "message": ""})", "Waiting", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        size_t before = server.requests().size();
        EXPECT_EQ(run(Json::parse(c.input)), 0);
        auto reqs = server.requests();
        // The inputs have no session id, so the notification must be the only request of each run.
        ASSERT_EQ(reqs.size(), before + 1);
        EXPECT_EQ(json::parse(reqs.back().body), (Json{{"title", c.title}, {"body", c.body}}));
    }
}

// A rename needs a cwd, an index beside the transcript, and an entry with the session id that has
// a summary. The cases after the first each lack one of these and must still send the
// notification.
TEST_F(HookScript, RenameOnlyWithAMatchingSummary) {
    stdfs::create_directories(home / "p");
    write_text(home / "p/sessions-index.json",
               R"({"entries": [{"sessionId": "a", "summary": "Fix the parser"}, {"sessionId": "b"}]})");
    const std::string transcript = (home / "p/x.jsonl").string();
    struct Case {
        Json input;
        std::optional<std::string> name;  // nullopt: no rename
    } cases[] = {
        {Json{{"cwd", "/w"}, {"session_id", "a"}, {"transcript_path", transcript}}, "Fix the parser"},
        {Json{{"cwd", "/w"}, {"session_id", "zz"}, {"transcript_path", transcript}}, std::nullopt},
        {Json{{"cwd", "/w"}, {"session_id", "b"}, {"transcript_path", transcript}}, std::nullopt},
        {Json{{"session_id", "a"}, {"transcript_path", transcript}}, std::nullopt},
        {Json{{"cwd", "/w"}, {"session_id", "a"}, {"transcript_path", (home / "none/x.jsonl").string()}},
         std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(json::dump(c.input));
        size_t before = server.requests().size();
        EXPECT_EQ(run(c.input), 0);
        auto reqs = server.requests();
        // The listener keeps the requests of earlier cases, so the count is relative: two more
        // with a rename, one more without.
        ASSERT_EQ(reqs.size(), before + (c.name ? 2 : 1));
        EXPECT_EQ(reqs[before].path, "/notify");
        if (c.name) {
            EXPECT_EQ(reqs.back().path, "/rename");
            // Compared as text rather than parsed, so the script must write compact JSON with cwd
            // before name, just as json::dump does here.
            EXPECT_EQ(reqs.back().body, json::dump(Json{{"cwd", "/w"}, {"name", *c.name}}));
        }
    }
}

TEST_F(HookScript, PortComesFromTheEnvironmentOurEntryOrTheSettingsDocument) {
    // With only a message there is nothing to rename, so a run sends one request if it finds the
    // listener's port and none otherwise.
    const Json input{{"message", "m"}};
    const auto settings = home / ".quorvala/settings.json";
    const auto claude = home / ".claude.json";
    // "@port" is replaced by the listener's port; "@held" by a port where
    // another program would be (the chosen port the server gave up).
    struct Case {
        const char* name;
        std::optional<std::string> settings;  // nullopt: no document
        std::optional<std::string> env_port;  // "auto": the listener's port
        size_t requests;
        // The default lets the cases that need no ~/.claude.json leave out this last value.
        std::optional<std::string> claude = std::nullopt;  // ~/.claude.json; nullopt: none
    } cases[] = {
        {"no port anywhere", std::nullopt, std::nullopt, 0},
        {"queenMcpPort 0", R"({"queenMcpPort": 0})", std::nullopt, 0},
        {"queenMcpPort null", R"({"queenMcpPort": null})", std::nullopt, 0},
        {"no queenMcpPort", R"({"theme": "dark"})", std::nullopt, 0},
        {"document not JSON", "{", std::nullopt, 0},
        {"empty QUORVALA_PORT falls back to the document", R"({"queenMcpPort": @port})", std::string(""), 1},
        {"queenMcpPort set", R"({"queenMcpPort": @port})", std::nullopt, 1},
        {"QUORVALA_PORT wins over the document", R"({"queenMcpPort": 0})", std::string("auto"), 1},
        {"our entry wins over the document's held port", R"({"queenMcpPort": @held})", std::nullopt, 1,
         R"({"mcpServers": {"other": {"url": "http://localhost:@held/sse"},
                            "quorvala": {"type": "sse", "url": "http://localhost:@port/sse"}}})"},
        {"without our entry the document's port is used", R"({"queenMcpPort": @port})", std::nullopt, 1,
         R"({"mcpServers": {"other": {"url": "http://localhost:@held/sse"}}})"},
        {"a ~/.claude.json that is not JSON", R"({"queenMcpPort": @port})", std::nullopt, 1, "{"},
    };
    const auto fill = [&](std::string text) {
        // Both marks are five characters long, which the replace below relies on. uint16_t{1}
        // gives the two pairs one type, as the braced list requires.
        for (auto [mark, value] : {std::pair{"@port", server.port()}, std::pair{"@held", uint16_t{1}}}) {
            for (size_t at; (at = text.find(mark)) != std::string::npos;) text.replace(at, 5, std::to_string(value));
        }
        return text;
    };
    // The table pins down the order of the sources: QUORVALA_PORT and the "quorvala" entry in
    // ~/.claude.json each win over queenMcpPort. In the held-port case the document says 1 and the
    // entry names the listener, so the single request proves which was used; the "other" server's
    // url must not be taken for it.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::error_code ec;
        // All cases share the fixture's HOME, so both documents are removed first; one left by an
        // earlier case could supply a port where none is expected.
        stdfs::remove(settings, ec);
        stdfs::remove(claude, ec);
        if (c.settings) write_text(settings, fill(*c.settings));
        if (c.claude) write_text(claude, fill(*c.claude));
        size_t before = server.requests().size();
        // The script must exit with 0 even when it finds no port or meets a document that is not
        // JSON.
        EXPECT_EQ(run(input, c.env_port), 0);
        EXPECT_EQ(server.requests().size(), before + c.requests);
    }
}

}  // namespace
