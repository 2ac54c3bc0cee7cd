// What we write, read back by the real agent CLIs, and what they write, read
// and changed by us. Runs only when QUORVALA_AGENT_CLIS names a folder holding
// the `claude`, `codex` and `gemini` executables (scripts/check-agent-clis.sh
// installs them in a scratch folder and runs these tests).
#include "mcp/agent_registration.hpp"

#include "agent_fixture.hpp"
#include "agent_listener.hpp"
#include "core/process.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

using namespace quorvala;
using namespace quorvala::test;

namespace {

struct AgentPeers : ::testing::Test {
    TempHome home;
    Listener server;
    std::string bin;

    void SetUp() override {
        const char* dir = std::getenv("QUORVALA_AGENT_CLIS");
        if (!dir || !*dir) GTEST_SKIP() << "QUORVALA_AGENT_CLIS is not set";
        bin = dir;
    }

    // Runs one of the CLIs in HOME with its output (stdout and stderr) as text.
    std::string cli(std::vector<std::string> args) {
        auto env = process::current_env();
        env["HOME"] = home.path().string();
        env.erase("CODEX_HOME");
        for (const char* k : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
            env.erase(k);
        env["NO_COLOR"] = "1";
        args[0] = bin + "/" + args[0];
        process::SpawnOptions o;
        o.argv = args;
        o.env = env;
        o.cwd = home.path().string();
        auto r = process::run(o, std::chrono::seconds(120));
        if (!r) return "spawn failed: " + YollError::os_error_text(r.error());
        return r.value().out + r.value().err;
    }

    std::string port() const { return std::to_string(server.port()); }
    bool contains(const std::string& text, const std::string& needle) { return text.find(needle) != std::string::npos; }
    // A table row of `codex mcp list` for this server name.
    bool row(const std::string& text, const std::string& name) {
        return text.rfind(name + " ", 0) == 0 || contains(text, "\n" + name + " ");
    }
};

TEST_F(AgentPeers, ClaudeCodeReadsTheEntryAndTheHook) {
    write_text(home / ".claude.json", R"({"numStartups": 3, "projects": {}})");
    ASSERT_TRUE(agents::set_queen_mcp(true, server.port(), 0).ok());
    ASSERT_TRUE(agents::set_claude_hook(true).ok());

    auto list = cli({"claude", "mcp", "list"});
    EXPECT_TRUE(contains(list, "quorvala: http://localhost:" + port() + "/sse (SSE)")) << list;
    // Its health check connects to the URL we wrote.
    bool connected = false;
    for (const auto& r : server.requests()) connected |= r.method == "GET" && r.path == "/sse";
    EXPECT_TRUE(connected);

    auto doctor = cli({"claude", "doctor"});
    EXPECT_TRUE(contains(doctor, "Claude Code doctor")) << doctor;
    EXPECT_FALSE(contains(doctor, "Invalid settings")) << doctor;

    // Claude Code's own removal is seen by our status, and our rewrite keeps
    // what it wrote.
    auto removed = cli({"claude", "mcp", "remove", "--scope", "user", "quorvala"});
    EXPECT_FALSE(agents::get_queen_mcp_status(0)["enabled"].get<bool>()) << removed;
    auto before = json::parse(*read_text(home / ".claude.json"));
    ASSERT_TRUE(before);
    agents::auto_register_mcp(server.port());
    auto after = json::parse(*read_text(home / ".claude.json"));
    ASSERT_TRUE(after);
    for (auto& [k, v] : before->items()) {
        if (k != "mcpServers") {
            EXPECT_EQ((*after)[k], v) << k;
        }
    }
    EXPECT_TRUE(contains(cli({"claude", "mcp", "list"}), "quorvala: http://localhost:" + port() + "/sse (SSE)"));

    ASSERT_TRUE(agents::set_claude_hook(false).ok());
    EXPECT_FALSE(contains(cli({"claude", "doctor"}), "Invalid settings"));
}

TEST_F(AgentPeers, CodexReadsTheSection) {
    write_text(home / ".codex/config.toml",
               "model = \"o3\"\r\n\r\n[mcp_servers.other]\r\ncommand = \"npx\"\r\nargs = [\"-y\", \"x\"]\r\n\r\n");
    ASSERT_TRUE(agents::set_codex_mcp(true, server.port(), 0).ok());
    auto list = cli({"codex", "mcp", "list"});
    EXPECT_TRUE(row(list, "quorvala")) << list;
    EXPECT_TRUE(contains(list, "http://localhost:" + port() + "/mcp")) << list;
    EXPECT_TRUE(row(list, "other")) << list;

    // A server Codex adds itself survives our switching off.
    auto added = cli({"codex", "mcp", "add", "later", "--url", "http://localhost:9/mcp"});
    EXPECT_TRUE(agents::get_codex_mcp_status(0)["enabled"].get<bool>()) << added;
    ASSERT_TRUE(agents::set_codex_mcp(false, server.port(), 0).ok());
    list = cli({"codex", "mcp", "list"});
    EXPECT_FALSE(row(list, "quorvala")) << list;
    EXPECT_FALSE(contains(list, ":" + port() + "/mcp")) << list;
    EXPECT_TRUE(row(list, "later")) << list;
    EXPECT_TRUE(row(list, "other")) << list;
}

TEST_F(AgentPeers, GeminiCliReadsTheEntryAndTelemetry) {
    stdfs::create_directories(home / ".gemini");
    write_text(home / ".gemini/settings.json", R"({"ui": {"theme": "Default"}})");
    ASSERT_TRUE(agents::set_gemini_mcp(true, server.port(), 0).ok());
    ASSERT_TRUE(agents::set_gemini_telemetry_enabled(true).ok());
    auto list = cli({"gemini", "mcp", "list"});
    EXPECT_FALSE(contains(list, "Invalid configuration")) << list;
    EXPECT_TRUE(contains(list, "quorvala: http://localhost:" + port() + "/sse (sse)")) << list;

    ASSERT_TRUE(agents::set_gemini_telemetry_enabled(false).ok());
    auto removed = cli({"gemini", "mcp", "remove", "--scope", "user", "quorvala"});
    EXPECT_FALSE(agents::get_gemini_mcp_status(0)["enabled"].get<bool>()) << removed;
    EXPECT_FALSE(agents::get_gemini_telemetry_enabled());
    list = cli({"gemini", "mcp", "list"});
    EXPECT_FALSE(contains(list, "Invalid configuration")) << list;
    EXPECT_FALSE(contains(list, "quorvala: http")) << list;
}

}  // namespace
