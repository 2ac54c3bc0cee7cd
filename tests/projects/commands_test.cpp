// The project-config commands as the page invokes them.
#include "projects/commands.hpp"
#include "support/command_table.hpp"
#include "support/special_files.hpp"
#include "support/temp_home.hpp"
#include "support/unprivileged.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <algorithm>
#include <fstream>
#include <map>

using namespace quorvala;
using namespace quorvala::test;
namespace stdfs = std::filesystem;

namespace {

// Drives the project-config commands by name with JSON payloads and checks both the replies and
// what is left on disk. The constructor registers the commands in the table `d` that comes with
// CommandTable, and the tests then reach them through its helpers. `ok` gives the reply as a Json
// value, `call(...).json` gives the raw text where key order matters, and `error` gives the
// message of a refused call. Tests that touch files build their own TempDir, so none depends on
// what another wrote.
struct ProjectCommands : ::testing::Test, CommandTable {
    ProjectCommands() { register_project_commands(d); }
};

// The first two cases leave a required key out, the third passes one of the wrong type. In the
// second, `path` is present and `configYaml` is not, so the message has to name the key that is
// really missing. The texts are compared whole, so any change of wording shows here.
TEST_F(ProjectCommands, ArgumentErrorsStopTheCommand) {
    struct Case {
        std::string cmd, payload, error;
    } cases[] = {
        {"load_yoll_config", "{}", "invalid args `path` for command `load_yoll_config`: command load_yoll_config missing required key path"},
        {"create_yoll_config", R"({"path":"yoll.yml"})",
         "invalid args `configYaml` for command `create_yoll_config`: command create_yoll_config missing required key configYaml"},
        {"detect_project_stack", R"({"dir":5})",
         "invalid args `dir` for command `detect_project_stack`: invalid type: integer `5`, expected a string"},
    };
    for (const auto& tc : cases) EXPECT_EQ(error(tc.cmd, tc.payload), tc.error) << tc.cmd;
}

// The two config files carry different names, "shop" and "other", so the name in a reply tells
// which file was read.
TEST_F(ProjectCommands, LoadYollConfigChecksNamesAndResolvesPaths) {
    TempDir root;
    // `sub` holds no config of its own. It serves the missing-file case through the link and, as
    // working folder, the lookup in the parent.
    stdfs::create_directories(root / "proj/sub");
    std::ofstream(root / "proj/yoll.yml") << "name: shop\nbees:\n  web:\n    command: npm run dev\n";
    std::ofstream(root / "proj/yoll.yaml") << "name: other\n";
    stdfs::create_directories(root / "proj/empty");
    std::ofstream(root / "proj/empty/yoll.yml") << "";
    stdfs::create_directory_symlink(root / "proj", root / "link");
    // Resolved up front because the temporary root may itself lie behind a symlink. The case that
    // goes through `link` expects this real path in its message.
    const std::string canon = stdfs::canonical(root / "proj").string();

    // Only `command` is given for the bee, so the other fields show the defaults that loading
    // fills in. The parsed value dumps its keys sorted (bees, icon, name), so this line says
    // nothing about the order in which they were sent.
    Json loaded = ok("load_yoll_config", Json({{"path", (root / "proj/yoll.yml").string()}}).dump());
    EXPECT_EQ(loaded.dump(), R"({"bees":{"web":{"auto_restart":false,"auto_start":false,"command":"npm run dev","env":{},)"
                             R"("group":null,"restart_when_changed":[],"type":"command","working_dir":null}},"icon":null,"name":"shop"})");
    EXPECT_EQ(ok("load_yoll_config", Json({{"path", (root / "proj/yoll.yaml").string()}}).dump())["name"], "other");
    // The path goes through a symlinked folder and ends in a slash. Opening a regular file with a
    // trailing slash fails on POSIX, so the slash has to be gone before the read.
    EXPECT_EQ(ok("load_yoll_config", Json({{"path", (root / "link/yoll.yml/").string()}}).dump())["name"], "shop");
    // The answer keeps declaration order.
    EXPECT_EQ(call("load_yoll_config", Json({{"path", (root / "proj/yoll.yaml").string()}}).dump()).json,
              R"({"name":"other","icon":null,"bees":{}})");

    // The name is checked before the disk: `Yoll.yml` and `config.yml` do not exist, yet the
    // complaint is about the name, which must match in case too. With a good name, a missing
    // folder leaves the path as it was given, while an existing folder is shown resolved. An empty
    // file is read without trouble and fails only for want of `name`.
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
    // Here the file lies in the working folder itself, and the leading `./` passes the name check.
    in_folder(root / "proj", [&] { EXPECT_EQ(ok("load_yoll_config", R"({"path":"./yoll.yml"})")["name"], "shop"); });
    // Neither the root nor the folder above it holds a config, so both places are tried in vain
    // and the message keeps the relative path as passed. This relies on no yoll.yml lying in the
    // folder that holds the temporary ones.
    in_folder(root.path(), [&] {
        EXPECT_EQ(error("load_yoll_config", R"({"path":"yoll.yml"})"),
                  "Config error: Failed to read yoll.yml: No such file or directory (os error 2)");
    });
}

// A path that leads through a missing folder, or through a regular file as in `yoll.yml/x`,
// answers false rather than failing.
TEST_F(ProjectCommands, PathExistsTellsAFolderFromNothing) {
    TempDir root;
    stdfs::create_directories(root / "proj");
    std::ofstream(root / "proj/yoll.yml") << "name: p\n";
    struct Case {
        std::string path;
        bool exists;
        bool folder;  // with `directory`: only a folder counts
    } cases[] = {
        {(root / "proj").string(), true, true},
        {(root / "proj/yoll.yml").string(), true, false},
        {(root / "unmounted/proj").string(), false, false},
        {(root / "proj/yoll.yml/x").string(), false, false},
        {"", false, false},
    };
    // Each path is asked about twice, without and with `directory`. Only the config file tells the
    // two apart: it exists, but it is no folder.
    for (const auto& tc : cases) {
        EXPECT_EQ(ok("path_exists", Json({{"path", tc.path}}).dump()), Json(tc.exists)) << tc.path;
        EXPECT_EQ(ok("path_exists", Json({{"path", tc.path}, {"directory", true}}).dump()), Json(tc.folder)) << tc.path;
    }
    // A missing `path` is an argument error, unlike the empty path above, which gets a plain
    // false.
    EXPECT_EQ(error("path_exists", "{}"),
              "invalid args `path` for command `path_exists`: command path_exists missing required key path");
}

// Covers the write itself: the null reply, the permission bits, the names accepted and the
// refusals that must leave nothing behind.
TEST_F(ProjectCommands, CreateYollConfigWritesTheTextWhole) {
    TempDir root;
    const auto file = root / "yoll.yml";
    EXPECT_EQ(ok("create_yoll_config", Json({{"path", file.string()}, {"configYaml", "name: a\n"}}).dump()), Json(nullptr));
    EXPECT_EQ(ok("load_yoll_config", Json({{"path", file.string()}}).dump())["name"], "a");
    // Replacing keeps the file's permission bits.
    ::chmod(file.c_str(), 0600);
    ok("create_yoll_config", Json({{"path", file.string()}, {"configYaml", "name: [broken\n"}}).dump());
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    // The mask drops the file type bits from st_mode. 0600 is narrower than the bits a new file
    // usually gets, so a replacement made with default bits would show.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // Written unchecked; the next load reports the parse failure.
    EXPECT_EQ(error("load_yoll_config", Json({{"path", file.string()}}).dump()).rfind("Config error: Failed to parse YAML: ", 0), 0u);
    // The `.yaml` spelling may be written too, although the refusal below speaks only of yoll.yml.
    ok("create_yoll_config", Json({{"path", (root / "yoll.yaml").string()}, {"configYaml", "name: y\n"}}).dump());
    EXPECT_TRUE(stdfs::exists(root / "yoll.yaml"));

    // The message carries just the last part of the path, not the folder.
    EXPECT_EQ(error("create_yoll_config", Json({{"path", (root / "config.yml").string()}, {"configYaml", "x"}}).dump()),
              "Config error: Can only write yoll.yml files, not: config.yml");
    // The root path has no last part, so the message ends after the colon and space.
    EXPECT_EQ(error("create_yoll_config", Json({{"path", "/"}, {"configYaml", "x"}}).dump()),
              "Config error: Can only write yoll.yml files, not: ");
    const std::string missing = (root / "no/such/yoll.yml").string();
    EXPECT_EQ(error("create_yoll_config", Json({{"path", missing}, {"configYaml", "x"}}).dump()),
              "Config error: Failed to write " + missing + ": No such file or directory (os error 2)");
    // Missing parent folders are not created, not even the first of them.
    EXPECT_FALSE(stdfs::exists(root / "no"));
    EXPECT_FALSE(stdfs::exists(root / "config.yml"));
}

TEST_F(ProjectCommands, SavingLeavesTheUsersOwnFilesAlone) {
    // A file of the user's that happens to carry the temporary name survives
    // a save, and the save leaves nothing of its own behind.
    TempDir root;
    const auto file = root / "yoll.yml";
    std::ofstream(root / "yoll.yml.tmp") << "my notes\n";
    // The first round creates yoll.yml and the second replaces it, so both ways of saving meet the
    // taken temporary name.
    for (const char* text : {"name: a\n", "name: b\n"}) {
        ok("create_yoll_config", Json({{"path", file.string()}, {"configYaml", text}}).dump());
        // The value starts after the six characters of "name: ", so substr(6, 1) gives "a" in the
        // first round and "b" in the second.
        EXPECT_EQ(ok("load_yoll_config", Json({{"path", file.string()}}).dump())["name"], std::string(text).substr(6, 1));
    }
    std::ifstream in(root / "yoll.yml.tmp");
    std::string notes;
    std::getline(in, notes);
    EXPECT_EQ(notes, "my notes");
    std::vector<std::string> names;
    for (const auto& e : stdfs::directory_iterator(root.path())) names.push_back(e.path().filename().string());
    // Directory iteration has no set order, so the names are sorted before they are compared with
    // the full list.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"yoll.yml", "yoll.yml.tmp"}));
}

// The steps share one yoll.yml path and one .bak, and their order matters: the copy made by the
// third save is what the later refusals must leave intact.
TEST_F(ProjectCommands, CreateYollConfigKeepsTheOldFileWhenAskedTo) {
    TempDir root;
    const auto file = root / "yoll.yml";
    const auto bak = root / "yoll.yml.bak";
    // Binary mode keeps `\r\n` as it is. A file that cannot be opened reads as an empty string, so
    // comparing with a non-empty text also proves that the file is there.
    auto read = [](const stdfs::path& p) {
        std::ifstream in(p, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    };
    auto create = [&](const std::string& text, bool backup) {
        return Json({{"path", file.string()}, {"configYaml", text}, {"backup", backup}}).dump();
    };
    // Nothing there yet: no copy is made.
    EXPECT_EQ(ok("create_yoll_config", create("name: first\n", true)), Json(nullptr));
    EXPECT_FALSE(stdfs::exists(bak));
    // Without the flag the file is simply replaced.
    std::ofstream(file, std::ios::binary) << "name: [broken\n";
    ok("create_yoll_config", create("name: second\n", false));
    EXPECT_FALSE(stdfs::exists(bak));
    EXPECT_EQ(read(file), "name: second\n");
    // With it, the old text is kept byte for byte beside the new file.
    std::ofstream(file, std::ios::binary) << "name: [broken\r\n# mine\n";
    ok("create_yoll_config", create("name: third\n", true));
    // The old text is broken YAML with a comment and a CRLF, so the copy cannot have come from
    // parsing and writing out again.
    EXPECT_EQ(read(bak), "name: [broken\r\n# mine\n");
    EXPECT_EQ(read(file), "name: third\n");
    // A file that cannot be copied is not replaced.
    stdfs::remove(file);
    // A folder under the config's name makes the copy fail. The copy therefore has to come before
    // the replacement, or the old content would be lost with nothing kept.
    stdfs::create_directory(file);
    EXPECT_EQ(error("create_yoll_config", create("name: fourth\n", true)),
              "Config error: Failed to keep a copy of " + file.string() + ": Is a directory (os error 21)");
    EXPECT_TRUE(stdfs::is_directory(file));
    // The failed attempt did not empty or remove the copy kept earlier.
    EXPECT_EQ(read(bak), "name: [broken\r\n# mine\n");
    // Nor is a file larger than any project file (4 MiB), nor a FIFO, which is
    // not even opened (a reader would wait there for a writer).
    stdfs::remove(file);
    // 4 << 20 is 4194304 bytes, so this file of 4194305 is a single byte over the limit.
    write_large_file(file, (4u << 20) + 1);
    EXPECT_EQ(error("create_yoll_config", create("name: fifth\n", true)),
              "Config error: Failed to keep a copy of " + file.string() + ": File too large (os error 27)");
    EXPECT_EQ(stdfs::file_size(file), (4u << 20) + 1);
    EXPECT_EQ(read(bak), "name: [broken\r\n# mine\n");
    stdfs::remove(file);
    Fifo fifo(file);
    std::string refused;
    // Should the call hang on the FIFO, the second function releases it so the test can fail
    // instead of waiting for good.
    ASSERT_TRUE(returns_within([&] { refused = error("create_yoll_config", create("name: sixth\n", true)); },
                               [&] { fifo.unblock(); }));
    EXPECT_EQ(refused, "Config error: Failed to keep a copy of " + file.string() + ": Invalid argument (os error 22)");
    EXPECT_TRUE(stdfs::is_fifo(file));
    EXPECT_EQ(read(bak), "name: [broken\r\n# mine\n");
    // The path still names the FIFO, yet the answer is about the argument: a badly typed `backup`
    // is refused before the file is looked at. The string "yes" is not converted to a boolean.
    EXPECT_EQ(error("create_yoll_config", Json({{"path", file.string()}, {"configYaml", "x"}, {"backup", "yes"}}).dump()),
              "invalid args `backup` for command `create_yoll_config`: invalid type: string \"yes\", expected a boolean");
}

// An update carries the text the edit was made from, and it is written only while the file still
// holds that text. This keeps an edit from overwriting a change made elsewhere in the meantime.
TEST_F(ProjectCommands, UpdateYollConfigWritesOneEditOverTheTextItWasMadeFrom) {
    TempDir root;
    const auto file = root / "yoll.yml";
    auto read = [&] {
        std::ifstream in(file, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    };
    // `at` is a parameter so that the refused cases can aim at other paths than the file under
    // test.
    auto update = [&](const std::string& previous, const std::string& text, const stdfs::path& at) {
        return Json({{"path", at.string()}, {"previousText", previous}, {"configYaml", text}}).dump();
    };
    const std::string mine = "# mine\nname: a\nbees:\n  Web: {command: serve}\n";
    std::ofstream(file, std::ios::binary) << mine;
    EXPECT_EQ(ok("read_yoll_config_text", Json({{"path", file.string()}}).dump()), Json(mine));

    // Written, and answered with the config as the back end reads the new text.
    const std::string edited = "# mine\nname: b\nbees:\n  Web: {command: serve, auto_start: true}\n";
    // Unlike create_yoll_config, which answers null, the update answers with the parsed config.
    const Json answer = ok("update_yoll_config", update(mine, edited, file));
    EXPECT_EQ(answer["name"], "b");
    EXPECT_EQ(answer["bees"]["Web"]["auto_start"], true);
    // The file holds the text as sent, comment and flow style included, not a rendering of the
    // parsed config.
    EXPECT_EQ(read(), edited);

    // Refused, the file untouched: the file changed since the text was read, the
    // new text is no config, a name that is no yoll.yml.
    const struct {
        // The file holds `edited` by now. The first case passes the older `mine` as its previous
        // text and so counts as stale; the others pass `edited`, so what stops them is the text or
        // the path.
        const char* what;
        std::string request;
        std::string error;
    } refused[] = {
        {"changed meanwhile", update(mine, "name: c\n", file),
         "Config error: " + file.string() + " changed on disk while it was being edited"},
        {"not a config", update(edited, "name: [c\n", file), "Config error: Failed to parse YAML: "},
        {"no name", update(edited, "bees:\n", file), "Config error: Failed to parse YAML: missing field `name`"},
        {"other file", update(edited, "name: c\n", root / "config.yml"),
         "Config error: Can only write yoll.yml files, not: config.yml"},
        {"gone", update(edited, "name: c\n", root / "gone/yoll.yml"),
         "Config error: Failed to read " + (root / "gone/yoll.yml").string() + ": No such file or directory (os error 2)"},
    };
    for (const auto& tc : refused) {
        // `rfind(x, 0) == 0` means "starts with x". The "not a config" case needs this, since the
        // parser's own words follow the prefix.
        EXPECT_EQ(error("update_yoll_config", tc.request).rfind(tc.error, 0), 0u) << tc.what;
        EXPECT_EQ(read(), edited) << tc.what;
    }
    // Reading refuses a wrong name in the words of the load command, not in those used for
    // writing.
    EXPECT_EQ(error("read_yoll_config_text", Json({{"path", (root / "config.yml").string()}}).dump()),
              "Config error: Config file must be named yoll.yml or yoll.yaml");
    EXPECT_FALSE(stdfs::exists(root / "config.yml"));
}

TEST_F(ProjectCommands, AnEditInAFolderTheUserCannotWriteIsRefusedWithTheCause) {
    // As root the child runs as nobody, who may read but not write the folder.
    TempDir root;
    const auto dir = root / "locked";
    stdfs::create_directories(dir);
    const auto file = dir / "yoll.yml";
    std::ofstream(file, std::ios::binary) << "name: a\n";
    // A temporary folder may be closed to other users, and the child running as nobody has to pass
    // through this one to reach `locked`.
    ASSERT_EQ(::chmod(root.path().c_str(), 0755), 0);
    // Permission bits do not hold root back. Run as root, the folder stays 0755 and belongs to
    // root, so nobody can read but not write it; run as an ordinary user, 0555 takes the write bit
    // from the owner.
    ASSERT_EQ(::chmod(dir.c_str(), ::geteuid() == 0 ? 0755 : 0555), 0);
    // The previous text matches the file, so the request passes the check for changes and fails
    // only at the write.
    const std::string request =
        Json({{"path", file.string()}, {"previousText", "name: a\n"}, {"configYaml", "name: b\n"}}).dump();
    EXPECT_TRUE(in_child([&] {
        return error("update_yoll_config", request) ==
               "Config error: Failed to write " + file.string() + ": Permission denied (os error 13)";
    }));
    ::chmod(dir.c_str(), 0755);
    EXPECT_EQ(ok("read_yoll_config_text", Json({{"path", file.string()}}).dump()), Json("name: a\n"));
    // A single entry is left in the folder, so the refused save left no temporary file there.
    EXPECT_EQ(std::distance(stdfs::directory_iterator(dir), stdfs::directory_iterator()), 1);
}

// A package.json with a dev, start or watch script rules out the Cargo and Go markers; without one
// they get their turn, Cargo first. Composer, Django and compose entries are added to whatever was
// found, while the plain Python guess needs an empty list. A script counts by its key alone:
// `"dev":1` and `"dev":""` both give npm run dev.
TEST_F(ProjectCommands, DetectProjectStackFollowsTheRules) {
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
        // A package.json past the size limit is not read (nor parsed).
        {"huge package", {{"package.json", R"({"scripts":{"dev":"v"},"pad":")" + std::string(8 << 20, 'a') + "\"}"},
                          {"go.mod", ""}},
         "Dev=go run .;"},
    };
    // The huge package.json is valid JSON with 8 << 20 = 8388608 bytes of padding. Had it been
    // read, the result would be npm run dev; the expected go run shows that it was passed over.
    for (const auto& tc : cases) {
        TempDir dir;
        for (const auto& [path, content] : tc.files) {
            // Some markers lie in a subfolder, such as bin/rails. For `go.mod/x` this makes go.mod
            // itself a folder, which still counts as a marker.
            stdfs::create_directories((dir / path).parent_path());
            std::ofstream(dir / path) << content;
        }
        Json got = ok("detect_project_stack", Json({{"dir", dir.path().string()}}).dump());
        std::string bees;
        // The pairs are joined in the order of the reply, so the comparison also covers order and
        // repeated names, as in "Dev=npm run dev;Dev=composer run dev;".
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
    // The trailing slash must not leave the project without a name. The raw text is compared so
    // that the key order is checked as well.
    EXPECT_EQ(call("detect_project_stack", Json({{"dir", (shop / "shop").string() + "/"}}).dump()).json,
              R"({"name":"shop","bees":[{"name":"Dev","command":"go run .","type":"command"}]})");
    // A path ending in `..` gives no usable name, so "project" stands in, as it does for `/`
    // below. A folder that does not exist still lends its last part as the name, with an empty
    // list of bees.
    EXPECT_EQ(call("detect_project_stack", R"({"dir":"/no/such/folder/.."})").json, R"({"name":"project","bees":[]})");
    EXPECT_EQ(call("detect_project_stack", R"({"dir":"/no/such/place"})").json, R"({"name":"place","bees":[]})");
    EXPECT_EQ(ok("detect_project_stack", R"({"dir":"/"})")["name"], "project");
}

TEST_F(ProjectCommands, DetectProjectStackReadsNoFifoOrDevice) {
    // A package.json that is a FIFO or a device counts as unreadable: the
    // detection neither blocks nor reads without end, and the other rules apply.
    TempDir fifo_dir, device_dir;
    // Opening a FIFO for reading waits for a writer, and reading /dev/zero never reaches an end,
    // so the two folders cover both ways a careless read could get stuck.
    Fifo fifo(fifo_dir / "package.json");
    stdfs::create_symlink("/dev/zero", device_dir / "package.json");
    for (const TempDir* dir : {&fifo_dir, &device_dir}) {
        std::ofstream(*dir / "go.mod");
        std::string got;
        ASSERT_TRUE(returns_within([&] { got = call("detect_project_stack", Json({{"dir", dir->path().string()}}).dump()).json; },
                                   [&] { fifo.unblock(); }))
            << dir->path();
        // The go.mod beside it still yields its entry, so an unreadable package.json neither fails
        // the command nor rules out the later markers.
        EXPECT_EQ(got, R"({"name":")" + dir->path().filename().string() +
                           R"(","bees":[{"name":"Dev","command":"go run .","type":"command"}]})");
    }
}

}  // namespace
