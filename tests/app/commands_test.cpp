// The application's command table: every module's commands, each once.
#include "app/commands.hpp"
#include "support/temp_home.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>

using namespace quorvala;

namespace {

// Compares the whole table, so a missing, extra or renamed command fails the test; adding a
// command means adding its name below as well.
TEST(CommandTable, HoldsEveryModulesCommands) {
    Dispatcher d;
    register_all_commands(d, SharedObjects{});
    auto names = d.names();
    std::sort(names.begin(), names.end());
    const std::vector<std::string> expected = {
        // core
        "close_splashscreen", "list_notices", "load_settings", "save_settings",
        // projects
        "create_yoll_config", "detect_project_stack", "load_yoll_config", "path_exists", "read_yoll_config_text",
        "update_yoll_config",
        // bees
        "attach_channel", "get_bee_status", "is_bee_busy", "kill_bee", "list_bees", "resize_pty", "restart_bee",
        "spawn_bee", "write_pty",
        // figures
        "set_token_tracking_enabled",
        // mcp (agent integration)
        "get_codex_mcp_status", "get_gemini_mcp_status", "get_gemini_telemetry_enabled", "get_mcp_server_status",
        "get_queen_mcp_status",
        "set_claude_hook", "set_codex_mcp", "set_gemini_mcp", "set_gemini_telemetry_enabled", "set_queen_mcp",
        // tools
        "check_gitignore_yoll", "copy_file_to_temp", "copy_image_to_clipboard", "get_git_branch", "get_git_branches",
        "get_git_changes", "get_git_remote_url", "get_user_shell", "list_project_images", "open_in_editor",
        "read_clipboard_image", "read_clipboard_text", "read_image_base64", "reveal_in_finder",
        "save_clipboard_image", "set_gitignore_yoll", "switch_git_branch"};
    std::vector<std::string> want = expected;
    // The list above is grouped by module, so it needs the same sorting as the names. Sorted lists
    // keep duplicates, where a set would hide a name that names() returned twice.
    std::sort(want.begin(), want.end());
    EXPECT_EQ(names, want);
}

// A command bound at start-up acts on the shared objects it was given.
TEST(CommandTable, CommandsActOnTheSharedObjects) {
    test::TempHome home;
    Dispatcher d;
    SharedObjects shared;
    register_all_commands(d, shared);
    Json off = Json{{"enabled", false}};
    // The invocation takes the payload by address, so the payload must be a named object that
    // lives through the call.
    EXPECT_TRUE(d.dispatch(Invocation{"set_token_tracking_enabled", &off})->ok);
    EXPECT_FALSE(shared.token_tracking->load());
    // Stored after registration: the status has to report 4321, which shows that the command reads
    // the shared port when it runs.
    shared.port->store(4321);
    Json none = Json::object();
    EXPECT_EQ(Json::parse(d.dispatch(Invocation{"get_codex_mcp_status", &none})->json)["port"], 4321);
    Json ghost = Json{{"beeId", "ghost"}};
    // The error text comes back as a JSON string, hence the quotes inside the raw literal.
    EXPECT_EQ(d.dispatch(Invocation{"get_bee_status", &ghost})->json, R"("Process not found: ghost")");
}

}  // namespace
