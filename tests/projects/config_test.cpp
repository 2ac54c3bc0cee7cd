/*
 * Feeds YAML text, JSON values and files on disk to the project config readers and compares what
 * comes back as text. A success is compared through its ordered JSON dump, so field order and the
 * order of bees and env names count as well as the values; a failure is compared through its error
 * message. The YAML and JSON tables need no files, while the LoadYollConfig tests write real ones,
 * because there the message must also tell a failed read from a failed parse.
 */
#include "projects/config.hpp"
#include "support/special_files.hpp"
#include "support/temp_home.hpp"

#include <gtest/gtest.h>

#include <fstream>

using namespace quorvala;

namespace {

// Folds both outcomes into one string, so a table row can expect either a config or an error. A
// dump starts with "{", so it cannot be mistaken for the "ERR " form.
std::string direct(const std::string& yaml) {
    auto r = config::parse_yoll_yaml(yaml);
    return r.ok() ? json::dump(r.value().to_ordered_json()) : "ERR " + r.error();
}

// A bee holding only its command, in the direct JSON form.
std::string bee(const std::string& command) {
    // Dumping the command through Json adds its quotes and escapes, which lets the raw literal
    // follow it directly. bee("~") starts with {"command":"~","working_dir":null and goes on with
    // the defaults.
    return R"({"command":)" + Json(command).dump() +
           R"(,"working_dir":null,"auto_start":false,"auto_restart":false,"restart_when_changed":[],"env":{},"group":null,"type":"command"})";
}

// Two rules are easy to mix up here. A key repeated among the bees or in env is allowed: the last
// value wins but stays in the first one's place, so {B: 1, A: 2, B: 3} gives B "3", then A "2". A
// repeated field of the config or of a bee is an error. Null spellings count only for the optional
// fields: `icon: ~` is null, but `command: ~` is the text "~". A `type:` written empty stays
// empty; the default "command" is for a bee without that key.
TEST(YollYaml, ReadsDocumentsByTheFieldRules) {
    struct Case {
        const char* name;
        std::string yaml;
        std::string expected;  // direct JSON, or "ERR" + a text the error must contain
    } cases[] = {
        {"only command", "name: shop\nbees:\n  web:\n    command: npm run dev\n",
         R"({"name":"shop","icon":null,"bees":{"web":)" + bee("npm run dev") + "}}"},
        {"every field",
         "name: shop\nicon: logo.png\nbees:\n  api:\n    command: cargo run\n    working_dir: ./api\n"
         "    auto_start: true\n    auto_restart: True\n    restart_when_changed: [src, Cargo.toml]\n"
         "    env:\n      PORT: 3000\n    group: backend\n    type: agent\n",
         R"({"name":"shop","icon":"logo.png","bees":{"api":{"command":"cargo run","working_dir":"./api","auto_start":true,"auto_restart":true,"restart_when_changed":["src","Cargo.toml"],"env":{"PORT":"3000"},"group":"backend","type":"agent"}}})"},
        {"scalars are text as written", "name: 2024-01-01\nbees:\n  7:\n    command: 1.50\n    group: yes\n",
         R"({"name":"2024-01-01","icon":null,"bees":{"7":{"command":"1.50","working_dir":null,"auto_start":false,"auto_restart":false,"restart_when_changed":[],"env":{},"group":"yes","type":"command"}}})"},
        {"empty values", "name: p\nicon:\nbees:\n  w:\n    command:\n    type:\n    env:\n    restart_when_changed:\n",
         R"({"name":"p","icon":null,"bees":{"w":{"command":"","working_dir":null,"auto_start":false,"auto_restart":false,"restart_when_changed":[],"env":{},"group":null,"type":""}}})"},
        {"null spellings", "name: p\nicon: ~\nbees:\n  w:\n    command: ~\n    working_dir: NULL\n    group: Null\n",
         R"({"name":"p","icon":null,"bees":{"w":)" + bee("~") + "}}"},
        {"quoted null is text", "name: p\nicon: \"null\"\n", R"({"name":"p","icon":"null","bees":{}})"},
        {"escapes in double quotes", "name: \"a\\tb\\u00e9\"\n", R"({"name":"a\tbé","icon":null,"bees":{}})"},
        {"no bees", "name: p\n", R"({"name":"p","icon":null,"bees":{}})"},
        {"empty bees", "name: p\nbees:\n", R"({"name":"p","icon":null,"bees":{}})"},
        {"unknown keys skipped", "name: p\nnotes:\n  a: [1, {b: c}]\nbees:\n  w:\n    command: x\n    notes: {deep: [1]}\n",
         R"({"name":"p","icon":null,"bees":{"w":)" + bee("x") + "}}"},
        {"later bee key wins", "name: p\nbees:\n  w:\n    command: first\n  w:\n    command: second\n",
         R"({"name":"p","icon":null,"bees":{"w":)" + bee("second") + "}}"},
        {"bees and env names in the order of the file",
         "name: p\nbees:\n  web:\n    command: a\n    env: {Z: 1, A: 2, M: 3}\n  api:\n    command: b\n"
         "  Zeta:\n    command: c\n  alpha:\n    command: d\n",
         R"({"name":"p","icon":null,"bees":{"web":{"command":"a","working_dir":null,"auto_start":false,"auto_restart":false,"restart_when_changed":[],"env":{"Z":"1","A":"2","M":"3"},"group":null,"type":"command"},"api":)" +
             bee("b") + R"(,"Zeta":)" + bee("c") + R"(,"alpha":)" + bee("d") + "}}"},
        {"a later bee key wins in the first one's place",
         "name: p\nbees:\n  w:\n    command: first\n  b:\n    command: x\n  w:\n    command: second\n",
         R"({"name":"p","icon":null,"bees":{"w":)" + bee("second") + R"(,"b":)" + bee("x") + "}}"},
        {"later env name wins", "name: p\nbees:\n  w:\n    command: x\n    env: {A: 1, A: 2}\n",
         R"({"name":"p","icon":null,"bees":{"w":{"command":"x","working_dir":null,"auto_start":false,"auto_restart":false,"restart_when_changed":[],"env":{"A":"2"},"group":null,"type":"command"}}})"},
        {"a later env name wins in the first one's place", "name: p\nbees:\n  w:\n    command: x\n    env: {B: 1, A: 2, B: 3}\n",
         R"({"name":"p","icon":null,"bees":{"w":{"command":"x","working_dir":null,"auto_start":false,"auto_restart":false,"restart_when_changed":[],"env":{"B":"3","A":"2"},"group":null,"type":"command"}}})"},
        {"anchors and aliases", "name: p\nbase: &b {command: run, group: g}\nbees:\n  w: *b\n",
         R"({"name":"p","icon":null,"bees":{"w":{"command":"run","working_dir":null,"auto_start":false,"auto_restart":false,"restart_when_changed":[],"env":{},"group":"g","type":"command"}}})"},
        {"empty file", "", "ERR missing field `name`"},
        {"comment only", "# nothing\n", "ERR missing field `name`"},
        {"no name", "icon: x\n", "ERR missing field `name`"},
        {"bee without command", "name: p\nbees:\n  w:\n    group: g\n", "ERR missing field `command`"},
        {"bee written empty", "name: p\nbees:\n  w:\n", "ERR missing field `command`"},
        {"duplicate bee field", "name: p\nbees:\n  w:\n    command: x\n    auto_start: true\n    auto_start: false\n",
         "ERR duplicate field `auto_start`"},
        {"duplicate top field", "name: p\nname: q\n", "ERR duplicate field `name`"},
        {"yes is no boolean", "name: p\nbees:\n  w:\n    command: x\n    auto_start: yes\n", "ERR expected a boolean"},
        {"quoted boolean", "name: p\nbees:\n  w:\n    command: x\n    auto_restart: \"true\"\n", "ERR expected a boolean"},
        {"empty boolean", "name: p\nbees:\n  w:\n    command: x\n    auto_restart:\n", "ERR expected a boolean"},
        {"top level not a map", "- a\n- b\n", "ERR expected struct YollConfig"},
        {"bee not a map", "name: p\nbees:\n  w: [1]\n", "ERR expected struct BeeConfig"},
        {"map key not scalar", "? [a]\n: 1\nname: p\n", "ERR expected field identifier"},
        {"text given a map", "name: {a: 1}\n", "ERR expected a string"},
        {"list given a text", "name: p\nbees:\n  w:\n    command: x\n    restart_when_changed: src\n", "ERR expected a sequence"},
        {"invalid YAML", "name: [unclosed\n", "ERR "},
        {"bad indentation", "name: p\n bees: x\n  - y\n", "ERR "},
        {"two documents", "name: a\n---\nname: b\n", "ERR more than one document"},
    };
    // Every row goes through the same reader; the row's name is put in the failure output, since
    // the loop itself does not tell which row broke.
    for (const auto& tc : cases) {
        const std::string got = direct(tc.yaml);
        // rfind with position 0 can match only at the start, so this is a prefix test. Error rows
        // then need only contain their text: "ERR missing field `name`" becomes "missing field
        // `name`" after the first four characters are cut. A bare "ERR " leaves an empty text,
        // which is found in any message, so such a row asks for a failure without fixing the
        // wording.
        if (tc.expected.rfind("ERR", 0) == 0) {
            // Checked apart from the wording, so a document that parses cannot pass just because
            // its JSON happens to hold the wanted text.
            EXPECT_EQ(got.rfind("ERR ", 0), 0u) << tc.name << ": " << got;
            EXPECT_NE(got.find(tc.expected.substr(4)), std::string::npos) << tc.name << ": " << got;
        } else {
            // Successful rows must match as a whole, so an extra field, a lost default or a
            // changed order fails the row.
            EXPECT_EQ(got, tc.expected) << tc.name;
        }
    }
}

// An error gives the path of keys down to the bad value, then the reason, then the place, counted
// from one. Here the value is on the fifth line, after four spaces, the eleven characters of
// "auto_start:" and one more space, so it starts at column 17.
TEST(YollYaml, ErrorsNameTheirPlace) {
    auto r = config::parse_yoll_yaml("name: p\nbees:\n  api:\n    command: x\n    auto_start: maybe\n");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "bees.api.auto_start: invalid type: string \"maybe\", expected a boolean at line 5 column 17");
}

// A bee can also be an array, with its values in the field order of the direct JSON. Only some
// places may be left out: seven elements pass and type takes its default, but group, at index 6,
// has to be there. That is why both two and six elements report length 6, while one element stops
// at the missing working_dir and reports 1. Objects are stricter than YAML: env numbers are
// refused here, whereas the YAML reader turns PORT: 3000 into "3000".
TEST(BeeConfigJson, ReadsObjectsAndPositionalArrays) {
    struct Case {
        const char* name;
        std::string json;
        std::string expected;  // direct JSON of the BeeConfig, or "ERR " + exact reason
    } cases[] = {
        {"object, only command", R"({"command":"ls"})", bee("ls")},
        {"object, nulls and extras",
         R"({"command":"ls","working_dir":null,"group":"g","env":{"A":"1"},"auto_start":true,"extra":[1]})",
         R"({"command":"ls","working_dir":null,"auto_start":true,"auto_restart":false,"restart_when_changed":[],"env":{"A":"1"},"group":"g","type":"command"})"},
        {"object without command", R"({"working_dir":"/"})", "ERR missing field `command`"},
        {"object, null command", R"({"command":null})", "ERR invalid type: null, expected a string"},
        {"object, string boolean", R"({"command":"x","auto_start":"true"})",
         "ERR invalid type: string \"true\", expected a boolean"},
        {"object, null list", R"({"command":"x","restart_when_changed":null})", "ERR invalid type: null, expected a sequence"},
        {"object, env number", R"({"command":"x","env":{"A":1}})", "ERR invalid type: integer `1`, expected a string"},
        {"array of seven", R"(["ls",null,false,true,["a"],{},null])",
         R"({"command":"ls","working_dir":null,"auto_start":false,"auto_restart":true,"restart_when_changed":["a"],"env":{},"group":null,"type":"command"})"},
        {"array of eight", R"(["ls","/w",false,false,[],{},"g","agent"])",
         R"({"command":"ls","working_dir":"/w","auto_start":false,"auto_restart":false,"restart_when_changed":[],"env":{},"group":"g","type":"agent"})"},
        {"array of none", "[]", "ERR invalid length 0, expected struct BeeConfig with 8 elements"},
        {"array of one", R"(["ls"])", "ERR invalid length 1, expected struct BeeConfig with 8 elements"},
        {"array of two", R"(["ls",null])", "ERR invalid length 6, expected struct BeeConfig with 8 elements"},
        {"array of six", R"(["ls",null,false,false,[],{}])", "ERR invalid length 6, expected struct BeeConfig with 8 elements"},
        {"array of nine", R"(["ls",null,false,false,[],{},null,"t",1])", "ERR invalid length 9, expected fewer elements in array"},
        {"a string", R"("ls")", "ERR invalid type: string \"ls\", expected struct BeeConfig"},
        {"null", "null", "ERR invalid type: null, expected struct BeeConfig"},
    };
    // Unlike in the YAML table, errors are compared whole, so a change of wording in the reader
    // has to be made in these rows too.
    for (const auto& tc : cases) {
        auto r = config::bee_config_from_json(Json::parse(tc.json));
        const std::string got = r.ok() ? json::dump(r.value().to_ordered_json()) : "ERR " + r.error();
        EXPECT_EQ(got, tc.expected) << tc.name;
    }
}

// to_json sorts the keys at both levels, the bee's fields as well as its env names, while
// to_ordered_json keeps them as declared or read. Anything that compares the two forms as text has
// to allow for that.
TEST(BeeConfigJson, SortedFormForEvents) {
    BeeConfig c;
    c.command = "run";
    // Z is put before A on purpose: the sorted dump must turn them round, so a form that merely
    // kept the given order would fail.
    c.env = {{"Z", "1"}, {"A", "2"}};
    c.working_dir = "/w";
    EXPECT_EQ(json::dump(c.to_json()),
              R"({"auto_restart":false,"auto_start":false,"command":"run","env":{"A":"2","Z":"1"},"group":null,"restart_when_changed":[],"type":"command","working_dir":"/w"})");
    // The same word that bee() writes for a bee without a type, so the default and the table rows
    // have to change together.
    EXPECT_EQ(config::default_bee_type(), "command");
}

// A failed read names the path and a reason worded like a system error; a failed parse gives only
// the YAML reason, without the path. An empty file can be read, so it counts as a parse failure
// for its missing name, not as a read failure.
TEST(LoadYollConfig, ReadFailuresAndParseFailures) {
    test::TempDir dir;
    const auto good = dir / "yoll.yml";
    // The unnamed stream is destroyed at the end of the statement, which flushes and closes the
    // file before the loader opens it.
    std::ofstream(good) << "name: shop\n";
    auto ok = config::load_yoll_config(good);
    ASSERT_TRUE(ok.ok());
    EXPECT_EQ(ok.value().name, "shop");

    const auto latin1 = dir / "latin1.yml";
    // The byte E9 is a whole letter in Latin-1, but in UTF-8 it opens a three-byte sequence, and
    // the newline after it cannot continue one. The loader has to notice this while reading,
    // before the YAML parser sees the text.
    std::ofstream(latin1) << "name: caf\xe9\n";
    const auto empty = dir / "empty.yml";
    // Opening the stream is what creates the file; writing an empty string adds no bytes.
    std::ofstream(empty) << "";
    struct Case {
        std::filesystem::path path;
        std::string error;
    } cases[] = {
        {dir / "missing.yml", "Config error: Failed to read " + (dir / "missing.yml").string() +
                                  ": No such file or directory (os error 2)"},
        {dir.path(), "Config error: Failed to read " + dir.path().string() + ": Is a directory (os error 21)"},
        {latin1, "Config error: Failed to read " + latin1.string() + ": stream did not contain valid UTF-8"},
        {empty, "Config error: Failed to parse YAML: missing field `name`"},
    };
    for (const auto& tc : cases) {
        auto r = config::load_yoll_config(tc.path);
        // Stops the test here on a success, because there would be no error to ask for on the next
        // line.
        ASSERT_FALSE(r.ok()) << tc.path;
        EXPECT_EQ(r.error().display(), tc.error);
    }
}

TEST(LoadYollConfig, OnlyRegularFilesOfSensibleSize) {
    // A FIFO, a device or a huge file named yoll.yml is refused at once with
    // the read failure; nothing blocks and nothing grows without bound.
    test::TempDir dir;
    // Each special file gets a folder of its own, so that all three can carry the real name
    // yoll.yml.
    std::filesystem::create_directories(dir / "fifo");
    test::Fifo fifo(dir / "fifo/yoll.yml");
    std::filesystem::create_directories(dir / "device");
    // The check has to look at what the link leads to. Reading /dev/null would give an empty text
    // and end as a missing name, which is a parse failure and not the refusal expected below.
    std::filesystem::create_symlink("/dev/null", dir / "device/yoll.yml");
    std::filesystem::create_directories(dir / "huge");
    // 8 << 20 is 8,388,608, or 8 MiB as a byte count.
    test::write_large_file(dir / "huge/yoll.yml", 8 << 20, '#');
    struct Case {
        std::filesystem::path path;
        std::string reason;
    } cases[] = {
        {fifo.path(), "Invalid argument (os error 22)"},
        {dir / "device/yoll.yml", "Invalid argument (os error 22)"},
        {dir / "huge/yoll.yml", "File too large (os error 27)"},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.path.string());
        // The lambda below needs a result to assign to. Starting with an error of its own wording
        // means a load that never ran cannot match the expected message.
        Result<YollConfig> r = YollError::config("not run");
        // The load runs under a time limit, and the second callback is there to end a read stuck
        // on the FIFO, so a blocking loader shows as a failed assertion instead of a test run that
        // hangs.
        ASSERT_TRUE(test::returns_within([&] { r = config::load_yoll_config(tc.path); }, [&] { fifo.unblock(); }));
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().display(), "Config error: Failed to read " + tc.path.string() + ": " + tc.reason);
    }
}

}  // namespace
