// The bee and project-config commands as the page invokes them.
#include "bee_fixture.hpp"
#include "core/dispatcher.hpp"
#include "core/state.hpp"
#include "support/temp_home.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

using namespace quorvala;
using namespace quorvala::test;
using namespace std::chrono_literals;
namespace stdfs = std::filesystem;

namespace {

struct BeeCommands : ::testing::Test {
    std::shared_ptr<FakeApp> app = std::make_shared<FakeApp>();
    AppState state;
    Dispatcher d;
    BeeCommands() {
        state.processes = std::make_shared<ProcessManager>();
        register_bee_commands(d);
    }
    Answer call(const std::string& cmd, const std::string& payload) {
        Json p = Json::parse(payload);
        auto a = d.dispatch(Invocation{cmd, &p, app.get(), &state, app});
        EXPECT_TRUE(a.has_value()) << cmd;
        return a.value_or(Answer{});
    }
    // The rejection text, unquoted.
    std::string error(const std::string& cmd, const std::string& payload) {
        Answer a = call(cmd, payload);
        EXPECT_FALSE(a.ok) << cmd << " " << payload;
        return Json::parse(a.json).get<std::string>();
    }
    Json ok(const std::string& cmd, const std::string& payload) {
        Answer a = call(cmd, payload);
        EXPECT_TRUE(a.ok) << cmd << " " << payload << ": " << a.json;
        return a.ok ? Json::parse(a.json) : Json();
    }
    ProcessManager& pm() { return *state.processes; }
};

TEST_F(BeeCommands, SpawnStreamsToThePagesChannelAndAnswersTheRecord) {
    auto ch = app->add_channel(5);
    Answer a = call("spawn_bee", R"({"beeId":"p/web","name":"Web","config":{"command":"echo hi; read x; stty size",)"
                                 R"("group":"g"},"interactive":false,"channel":"__CHANNEL__:5"})");
    ASSERT_TRUE(a.ok) << a.json;
    Json info = Json::parse(a.json);
    // Keys in declaration order.
    EXPECT_EQ(a.json.substr(0, 48), R"({"id":"p/web","name":"Web","command":"echo hi; r)");
    EXPECT_NE(a.json.find(R"("workingDir":null,"status":"running","exitCode":null,"pid":)"), std::string::npos);
    EXPECT_NE(a.json.find(R"(,"group":"g"})"), std::string::npos);
    ASSERT_TRUE(ch->wait_for("hi\r\n"));

    EXPECT_EQ(ok("resize_pty", R"({"beeId":"p/web","cols":100,"rows":30})"), Json(nullptr));
    EXPECT_EQ(ok("write_pty", R"({"beeId":"p/web","data":[10]})"), Json(nullptr));
    ASSERT_TRUE(ch->wait_for("30 100\r\n"));

    // Re-attaching replays the backlog as byte values.
    Json backlog = ok("attach_channel", R"({"beeId":"p/web","channel":"__CHANNEL__:6"})");
    ASSERT_TRUE(backlog.is_array());
    std::string replay;
    for (auto& b : backlog) replay += static_cast<char>(b.get<int>());
    EXPECT_EQ(replay, "hi\r\n\r\n30 100\r\n");

    Json listed = ok("list_bees", "{}");
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0]["id"], "p/web");
    EXPECT_TRUE(app->wait_for_event("bee:status:p/web"));
    Json st = ok("get_bee_status", R"({"beeId":"p/web"})");
    EXPECT_EQ(st["status"], "stopped");
    EXPECT_EQ(st["exitCode"], 0);
    EXPECT_TRUE(st["pid"].is_null());
}

TEST_F(BeeCommands, RestartAndKill) {
    Json first = ok("spawn_bee", R"({"beeId":"r","name":"R","config":["sleep 100",null,false,false,[],{},null],)"
                                 R"("interactive":false,"channel":"__CHANNEL__:1"})");
    Json second = ok("restart_bee", R"({"beeId":"r","name":"R","config":{"command":"sleep 100"},)"
                                    R"("interactive":true,"channel":"__CHANNEL__:1"})");
    EXPECT_NE(first["pid"], second["pid"]);
    EXPECT_TRUE(wait_until([&] { return !process_alive(first["pid"].get<int>()); }, 3s));
    // restart_bee of an unknown id spawns as spawn_bee does.
    ok("restart_bee", R"({"beeId":"fresh","name":"F","config":{"command":"true"},"interactive":false,"channel":"__CHANNEL__:1"})");
    EXPECT_TRUE(app->wait_for_event("bee:status:fresh"));

    EXPECT_EQ(ok("kill_bee", R"({"beeId":"r"})"), Json(nullptr));
    EXPECT_EQ(ok("kill_bee", R"({"beeId":"nobody"})"), Json(nullptr));
    std::this_thread::sleep_for(700ms);
    auto ev = app->events_named("bee:status:r");
    ASSERT_EQ(ev.size(), 1u);
    EXPECT_EQ(ev[0].payload, R"({"beeId":"r","exitCode":null,"status":"stopped"})");
    EXPECT_EQ(app->events_named("bee:status:nobody").size(), 1u);
    EXPECT_TRUE(wait_until([&] { return !process_alive(second["pid"].get<int>()); }, 3s));
}

TEST_F(BeeCommands, FailuresAnswerTheErrorText) {
    EXPECT_EQ(error("get_bee_status", R"({"beeId":"ghost"})"), "Process not found: ghost");
    EXPECT_EQ(error("write_pty", R"({"beeId":"ghost","data":[104]})"), "Process not found: ghost");
    EXPECT_EQ(error("resize_pty", R"({"beeId":"ghost","cols":0,"rows":0})"), "Process not found: ghost");
    EXPECT_EQ(error("attach_channel", R"({"beeId":"ghost","channel":"__CHANNEL__:3"})"), "Process not found: ghost");
    EXPECT_EQ(error("spawn_bee", R"({"beeId":"blank","name":"B","config":{"command":"   "},"interactive":true,)"
                                 R"("channel":"__CHANNEL__:1"})"),
              "PTY error: Cannot start an empty command");
    EXPECT_TRUE(pm().list_bees().empty());
}

TEST_F(BeeCommands, ArgumentErrorsStopTheCommand) {
    struct Case {
        std::string cmd, payload, error;
    } cases[] = {
        {"kill_bee", "{}", "invalid args `beeId` for command `kill_bee`: command kill_bee missing required key beeId"},
        {"resize_pty", R"({"beeId":"a","cols":70000,"rows":1})",
         "invalid args `cols` for command `resize_pty`: invalid value: integer `70000`, expected u16"},
        {"write_pty", R"({"beeId":"a","data":[104,256]})",
         "invalid args `data` for command `write_pty`: invalid value: integer `256`, expected u8"},
        {"spawn_bee", R"({"beeId":"a","name":"n","config":{"cwd":"/"},"interactive":false,"channel":"__CHANNEL__:1"})",
         "invalid args `config` for command `spawn_bee`: missing field `command`"},
        {"spawn_bee", R"({"beeId":"a","name":"n","config":["x"],"interactive":false,"channel":"__CHANNEL__:1"})",
         "invalid args `config` for command `spawn_bee`: invalid length 1, expected struct BeeConfig with 8 elements"},
        {"spawn_bee", R"({"beeId":"a","name":"n","config":{"command":"x"},"interactive":"no","channel":"__CHANNEL__:1"})",
         "invalid args `interactive` for command `spawn_bee`: invalid type: string \"no\", expected a boolean"},
        {"spawn_bee", R"({"beeId":"a","name":"n","config":{"command":"x"},"interactive":false,"channel":"ch-1"})",
         "invalid channel value `ch-1`, expected a string in the `__CHANNEL__:ID` format"},
        {"load_yoll_config", "{}", "invalid args `path` for command `load_yoll_config`: command load_yoll_config missing required key path"},
        {"create_yoll_config", R"({"path":"yoll.yml"})",
         "invalid args `configYaml` for command `create_yoll_config`: command create_yoll_config missing required key configYaml"},
        {"detect_project_stack", R"({"dir":5})",
         "invalid args `dir` for command `detect_project_stack`: invalid type: integer `5`, expected a string"},
    };
    for (const auto& tc : cases) EXPECT_EQ(error(tc.cmd, tc.payload), tc.error) << tc.cmd;
    EXPECT_TRUE(pm().list_bees().empty());
    EXPECT_TRUE(app->events().empty());
}

TEST_F(BeeCommands, LoadYollConfigChecksNamesAndResolvesPaths) {
    TempDir root;
    stdfs::create_directories(root / "proj/sub");
    std::ofstream(root / "proj/yoll.yml") << "name: shop\nbees:\n  web:\n    command: npm run dev\n";
    std::ofstream(root / "proj/yoll.yaml") << "name: other\n";
    stdfs::create_directories(root / "proj/empty");
    std::ofstream(root / "proj/empty/yoll.yml") << "";
    stdfs::create_directory_symlink(root / "proj", root / "link");
    const std::string canon = stdfs::canonical(root / "proj").string();

    Json loaded = ok("load_yoll_config", Json({{"path", (root / "proj/yoll.yml").string()}}).dump());
    EXPECT_EQ(loaded.dump(), R"({"bees":{"web":{"auto_restart":false,"auto_start":false,"command":"npm run dev","env":{},)"
                             R"("group":null,"restart_when_changed":[],"type":"command","working_dir":null}},"icon":null,"name":"shop"})");
    EXPECT_EQ(ok("load_yoll_config", Json({{"path", (root / "proj/yoll.yaml").string()}}).dump())["name"], "other");
    EXPECT_EQ(ok("load_yoll_config", Json({{"path", (root / "link/yoll.yml/").string()}}).dump())["name"], "shop");
    // The answer keeps declaration order.
    EXPECT_EQ(call("load_yoll_config", Json({{"path", (root / "proj/yoll.yaml").string()}}).dump()).json,
              R"({"name":"other","icon":null,"bees":{}})");

    struct Case {
        std::string path, error;
    } cases[] = {
        {(root / "proj/Yoll.yml").string(), "Config error: Config file must be named yoll.yml or yoll.yaml"},
        {(root / "proj/config.yml").string(), "Config error: Config file must be named yoll.yml or yoll.yaml"},
        {"", "Config error: Config file must be named yoll.yml or yoll.yaml"},
        {(root / "nowhere/yoll.yml").string(),
         "Config error: Failed to read " + (root / "nowhere/yoll.yml").string() + ": No such file or directory (os error 2)"},
        {(root / "link/sub/yoll.yml").string(),
         "Config error: Failed to read " + canon + "/sub/yoll.yml: No such file or directory (os error 2)"},
        {(root / "proj/empty/yoll.yml").string(), "Config error: Failed to parse YAML: missing field `name`"},
    };
    for (const auto& tc : cases) EXPECT_EQ(error("load_yoll_config", Json({{"path", tc.path}}).dump()), tc.error) << tc.path;

    // Relative: the working folder first, then its parent.
    in_folder(root / "proj/sub", [&] { EXPECT_EQ(ok("load_yoll_config", R"({"path":"yoll.yml"})")["name"], "shop"); });
    in_folder(root / "proj", [&] { EXPECT_EQ(ok("load_yoll_config", R"({"path":"./yoll.yml"})")["name"], "shop"); });
    in_folder(root.path(), [&] {
        EXPECT_EQ(error("load_yoll_config", R"({"path":"yoll.yml"})"),
                  "Config error: Failed to read yoll.yml: No such file or directory (os error 2)");
    });
}

TEST_F(BeeCommands, CreateYollConfigWritesTheTextWhole) {
    TempDir root;
    const auto file = root / "yoll.yml";
    EXPECT_EQ(ok("create_yoll_config", Json({{"path", file.string()}, {"configYaml", "name: a\n"}}).dump()), Json(nullptr));
    EXPECT_EQ(ok("load_yoll_config", Json({{"path", file.string()}}).dump())["name"], "a");
    // Replacing keeps the file's permission bits.
    ::chmod(file.c_str(), 0600);
    ok("create_yoll_config", Json({{"path", file.string()}, {"configYaml", "name: [broken\n"}}).dump());
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // Written unchecked; the next load reports the parse failure.
    EXPECT_EQ(error("load_yoll_config", Json({{"path", file.string()}}).dump()).rfind("Config error: Failed to parse YAML: ", 0), 0u);
    ok("create_yoll_config", Json({{"path", (root / "yoll.yaml").string()}, {"configYaml", "name: y\n"}}).dump());
    EXPECT_TRUE(stdfs::exists(root / "yoll.yaml"));

    EXPECT_EQ(error("create_yoll_config", Json({{"path", (root / "config.yml").string()}, {"configYaml", "x"}}).dump()),
              "Config error: Can only write yoll.yml files, not: config.yml");
    EXPECT_EQ(error("create_yoll_config", Json({{"path", "/"}, {"configYaml", "x"}}).dump()),
              "Config error: Can only write yoll.yml files, not: ");
    const std::string missing = (root / "no/such/yoll.yml").string();
    EXPECT_EQ(error("create_yoll_config", Json({{"path", missing}, {"configYaml", "x"}}).dump()),
              "Config error: Failed to write " + missing + ": No such file or directory (os error 2)");
    EXPECT_FALSE(stdfs::exists(root / "no"));
    EXPECT_FALSE(stdfs::exists(root / "config.yml"));
}

TEST_F(BeeCommands, DetectProjectStackFollowsTheRules) {
    struct Case {
        const char* name;
        std::map<std::string, std::string> files;  // path -> content ("" for an empty marker)
        std::string expected;                       // the bees, as "Name=command;" pairs
    } cases[] = {
        {"dev wins over start", {{"package.json", R"({"scripts":{"dev":"v","start":"s","watch":"w"}})"}},
         "Dev=npm run dev;Watch=npm run watch;"},
        {"start", {{"package.json", R"({"scripts":{"start":"s"}})"}}, "Start=npm start;"},
        {"watch only", {{"package.json", R"({"scripts":{"watch":"w"}})"}}, "Watch=npm run watch;"},
        {"package then cargo skipped", {{"package.json", R"({"scripts":{"dev":1}})"}, {"Cargo.toml", ""}},
         "Dev=npm run dev;"},
        {"package without scripts keys", {{"package.json", R"({"scripts":{"lint":"l"}})"}, {"Cargo.toml", ""}},
         "Dev=cargo watch -x run;"},
        {"broken package", {{"package.json", "{nope"}, {"go.mod", ""}}, "Dev=go run .;"},
        {"scripts not an object", {{"package.json", R"({"scripts":["dev"]})"}}, ""},
        {"cargo before go", {{"Cargo.toml", ""}, {"go.mod", ""}}, "Dev=cargo watch -x run;"},
        {"laravel", {{"composer.json", "{}"}, {"artisan", ""}}, "Dev=composer run dev;"},
        {"plain php", {{"composer.json", "{}"}}, "Server=php -S localhost:8000 -t public;"},
        {"two devs", {{"package.json", R"({"scripts":{"dev":""}})"}, {"composer.json", ""}, {"artisan", ""}},
         "Dev=npm run dev;Dev=composer run dev;"},
        {"django always", {{"package.json", R"({"scripts":{"dev":""}})"}, {"manage.py", ""}, {"requirements.txt", ""}},
         "Dev=npm run dev;Server=python manage.py runserver;"},
        {"python only when empty", {{"pyproject.toml", ""}}, "Dev=python app.py;"},
        {"python after others", {{"go.mod", ""}, {"requirements.txt", ""}}, "Dev=go run .;"},
        {"rails", {{"Gemfile", ""}, {"bin/rails", ""}}, "Server=bin/rails server;"},
        {"gemfile alone", {{"Gemfile", ""}}, ""},
        {"compose last", {{"compose.yml", ""}, {"package.json", R"({"scripts":{"dev":""}})"}},
         "Dev=npm run dev;Docker=docker compose up;"},
        {"docker-compose", {{"docker-compose.yml", ""}}, "Docker=docker compose up;"},
        {"marker folder counts", {{"go.mod/x", ""}}, "Dev=go run .;"},
    };
    for (const auto& tc : cases) {
        TempDir dir;
        for (const auto& [path, content] : tc.files) {
            stdfs::create_directories((dir / path).parent_path());
            std::ofstream(dir / path) << content;
        }
        Json got = ok("detect_project_stack", Json({{"dir", dir.path().string()}}).dump());
        std::string bees;
        for (auto& b : got["bees"]) {
            EXPECT_EQ(b["type"], "command");
            bees += b["name"].get<std::string>() + "=" + b["command"].get<std::string>() + ";";
        }
        EXPECT_EQ(bees, tc.expected) << tc.name;
        EXPECT_EQ(got["name"], dir.path().filename().string());
    }
    TempDir shop;
    stdfs::create_directories(shop / "shop");
    std::ofstream(shop / "shop/go.mod");
    EXPECT_EQ(call("detect_project_stack", Json({{"dir", (shop / "shop").string() + "/"}}).dump()).json,
              R"({"name":"shop","bees":[{"name":"Dev","command":"go run .","type":"command"}]})");
    EXPECT_EQ(call("detect_project_stack", R"({"dir":"/no/such/folder/.."})").json, R"({"name":"project","bees":[]})");
    EXPECT_EQ(call("detect_project_stack", R"({"dir":"/no/such/place"})").json, R"({"name":"place","bees":[]})");
    EXPECT_EQ(ok("detect_project_stack", R"({"dir":"/"})")["name"], "project");
}

}  // namespace
