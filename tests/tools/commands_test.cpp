#include "core/shell_env.hpp"
#include "support/fake_app.hpp"
#include "tools/commands.hpp"
#include "tools_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>

using namespace quorvala;
namespace fs = std::filesystem;

namespace {

class ToolCommands : public ::testing::Test {
protected:
    Dispatcher d;
    test::FakeApp app;
    test::TempDir tmp;
    test::ScopedEnv tmpdir{"TMPDIR", tmp.path().string()};

    void SetUp() override { register_tool_commands(d); }

    Answer call(const std::string& name, const Json& payload) {
        Invocation inv;
        inv.command = name;
        inv.payload = &payload;
        inv.app = &app;
        auto a = d.dispatch(inv);
        EXPECT_TRUE(a.has_value()) << name;
        return a.value_or(Answer{});
    }
    std::string ok(const std::string& name, const Json& payload) {
        Answer a = call(name, payload);
        EXPECT_TRUE(a.ok) << name << ": " << a.json;
        return a.json;
    }
    std::string rejected(const std::string& name, const Json& payload) {
        Answer a = call(name, payload);
        EXPECT_FALSE(a.ok) << name << ": " << a.json;
        return json::parse(a.json).value_or(Json()).get<std::string>();
    }
};

TEST_F(ToolCommands, AllSeventeenAreRegistered) {
    std::vector<std::string> want = {
        "check_gitignore_yoll", "copy_file_to_temp",   "copy_image_to_clipboard", "get_git_branch",
        "get_git_branches",     "get_git_changes",     "get_git_remote_url",      "get_user_shell",
        "list_project_images",  "open_in_editor",      "read_clipboard_image",    "read_clipboard_text",
        "read_image_base64",    "reveal_in_finder",    "save_clipboard_image",    "set_gitignore_yoll",
        "switch_git_branch"};
    auto names = d.names();
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, want);
}

TEST_F(ToolCommands, ArgumentsAreCheckedBeforeAnythingRuns) {
    struct Case {
        const char* command;
        Json payload;
        std::string text;
    } cases[] = {
        {"get_git_branch", Json::object(),
         "invalid args `dir` for command `get_git_branch`: command get_git_branch missing required key dir"},
        {"switch_git_branch", Json{{"dir", "."}},
         "invalid args `branch` for command `switch_git_branch`: command switch_git_branch missing required key "
         "branch"},
        {"set_gitignore_yoll", Json{{"dir", tmp.path().string()}, {"ignore", "true"}},
         "invalid args `ignore` for command `set_gitignore_yoll`: invalid type: string \"true\", expected a boolean"},
        {"save_clipboard_image", Json{{"data", {1, 256}}, {"extension", "png"}},
         "invalid args `data` for command `save_clipboard_image`: invalid value: integer `256`, expected u8"},
        {"save_clipboard_image", Json{{"data", "AAEC"}, {"extension", "png"}},
         "invalid args `data` for command `save_clipboard_image`: invalid type: string \"AAEC\", expected a sequence"},
        {"open_in_editor", Json{{"path", "/etc/passwd"}, {"editor", nullptr}},
         "invalid args `editor` for command `open_in_editor`: invalid type: null, expected a string"},
        {"copy_file_to_temp", Json{{"source_path", "/x"}},
         "invalid args `sourcePath` for command `copy_file_to_temp`: command copy_file_to_temp missing required key "
         "sourcePath"},
    };
    for (auto& c : cases) EXPECT_EQ(rejected(c.command, c.payload), c.text) << c.command;
    EXPECT_FALSE(fs::exists(tmp / ".gitignore"));
    EXPECT_FALSE(fs::exists(tmp / "quorvala-clipboard"));
}

TEST_F(ToolCommands, AnswersAsJson) {
    test::GitSandbox git;
    const fs::path repo = git.home() / "r";
    fs::create_directories(repo);
    test::sh(repo, "git init -q && echo a > 'x y.txt' && git add . && git commit -qm i && echo b >> 'x y.txt'");

    EXPECT_EQ(ok("get_git_branch", {{"dir", repo.string()}}), R"({"branch":"main","dirty":true,"hasUpstream":false})");
    EXPECT_EQ(ok("get_git_branches", {{"dir", repo.string()}}), R"({"branches":["main"],"current":"main"})");
    EXPECT_EQ(ok("get_git_remote_url", {{"dir", repo.string()}}), R"("")");
    EXPECT_EQ(ok("switch_git_branch", {{"dir", repo.string()}, {"branch", "main"}}), "null");
    EXPECT_EQ(rejected("switch_git_branch", {{"dir", repo.string()}, {"branch", "nope"}}),
              "PTY error: Failed to switch branch: fatal: invalid reference: nope");
    const std::string changes = ok("get_git_changes", {{"dir", repo.string()}});
    EXPECT_EQ(changes.rfind(R"({"files":[{"path":"x y.txt","status":"modified","insertions":1,"deletions":0}],"diff":"diff --git a/x y.txt b/x y.txt\n)", 0),
              0u)
        << changes;
    EXPECT_NE(changes.find(R"(,"totalInsertions":1,"totalDeletions":0,"hasChanges":true})"), std::string::npos);

    EXPECT_EQ(ok("check_gitignore_yoll", {{"dir", repo.string()}}), "false");
    EXPECT_EQ(ok("set_gitignore_yoll", {{"dir", repo.string()}, {"ignore", true}}), "null");
    EXPECT_EQ(ok("check_gitignore_yoll", {{"dir", repo.string()}}), "true");

    EXPECT_EQ(ok("list_project_images", {{"dir", (tmp / "none").string()}}), "[]");
    EXPECT_EQ(rejected("read_image_base64", {{"path", "notes.txt"}}), "Config error: Not an image file: notes.txt");

    app.set_clipboard_text(std::string("clip \"text\""));
    EXPECT_EQ(ok("read_clipboard_text", Json::object()), R"("clip \"text\"")");
    EXPECT_EQ(ok("read_clipboard_image", Json::object()), R"("")");
    const std::string saved = ok("save_clipboard_image", {{"data", {104, 105}}, {"extension", "GIF"}});
    const std::string saved_path = json::parse(saved)->get<std::string>();
    EXPECT_EQ(test::read_all(saved_path), "hi");
    EXPECT_EQ(saved_path.rfind((tmp / "quorvala-clipboard" / "clipboard-").string(), 0), 0u);
    EXPECT_EQ(rejected("save_clipboard_image", {{"data", Json::array()}, {"extension", "svg"}}),
              "Invalid input: Unsupported image extension: svg");

    EXPECT_EQ(rejected("reveal_in_finder", {{"path", "/etc/shadow"}}),
              "Config error: Access to sensitive system paths is not allowed");
    EXPECT_EQ(rejected("open_in_editor", {{"path", "/etc/passwd"}, {"editor", "Zed"}}),
              "Config error: Access to sensitive system paths is not allowed");
}

TEST_F(ToolCommands, UserShell) {
    test::TempDir dir;
    test::write_script(dir / "login", "echo SHELL=/opt/bin/nu");
    test::ScopedEnv shell("SHELL", (dir / "login").string());
    shell_env::reset_cache_for_tests();
    EXPECT_EQ(ok("get_user_shell", Json::object()), R"("/opt/bin/nu")");
    shell_env::reset_cache_for_tests();
}

}  // namespace
