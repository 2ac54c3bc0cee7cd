/*
 * Checks how the settings document is stored under the home folder, how single values are read out
 * of it, and how the commands expose both. Tests that touch the disk use a temporary home, so a
 * save followed by a load goes through the real path rules and file code. Saving validates the
 * text first, then deals with whatever document is already there: a valid one is replaced, a
 * broken one is copied aside, an unreadable one stops the save. The port and flag rules are tested
 * on plain strings as well, where a bad document yields a default and not an error.
 */
#include "core/commands.hpp"
#include "core/fs.hpp"
#include "core/settings.hpp"
#include "core/types.hpp"
#include "support/fake_app.hpp"
#include "support/temp_home.hpp"
#include "support/unprivileged.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

using namespace quorvala;
namespace stdfs = std::filesystem;

namespace {

// Any read failure becomes a marker text, so a comparison fails with a readable difference and
// needs no separate check.
std::string slurp(const stdfs::path& p) {
    auto r = fs::read_file(p);
    return r ? r.value() : std::string("<missing>");
}

// The one reading of HOME: the home folder itself, the fallback the agent
// files and session logs use, and the product folder.
TEST(HomeAndProductFolder, FollowHome) {
    // An unset HOME and an empty one differ: unset falls back to ".", while empty stays an empty
    // path and makes the product folder relative. A value that is not valid UTF-8 counts as unset.
    struct Case {
        std::optional<std::string> home;
        std::optional<stdfs::path> env;
        stdfs::path dir, product;
    } cases[] = {
        {"/home/someone", "/home/someone", "/home/someone", "/home/someone/.quorvala"},
        {std::nullopt, std::nullopt, ".", "./.quorvala"},
        {"", "", "", ".quorvala"},
        {"/home/\xff", std::nullopt, ".", "./.quorvala"},
    };
    for (const auto& c : cases) {
        test::ScopedEnv home("HOME", c.home);
        EXPECT_EQ(types::home_env(), c.env) << c.dir;
        EXPECT_EQ(types::home_dir(), c.dir);
        EXPECT_EQ(types::quorvala_dir(), c.product);
    }
}

TEST(Settings, LoadBeforeSaveReportsTheMissingFile) {
    test::TempHome home;
    auto r = settings::load_settings();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().display(), "Config error: Failed to read settings: No such file or directory (os error 2)");
}

TEST(Settings, SaveThenLoadKeepsTheTextByteForByte) {
    test::TempHome home;
    // The odd spacing, the final newline and the bare number would expose a save that parses the
    // text and writes it out again. They also show that a save accepts JSON values other than
    // objects.
    for (std::string text : {std::string("{\n  \"b\": 1,   \"a\": [true]\n}\n"), std::string("[1,2]"), std::string("42"),
                             std::string("{\"name\":\"caf\xc3\xa9\"}")}) {
        ASSERT_TRUE(settings::save_settings(text).ok()) << text;
        auto r = settings::load_settings();
        ASSERT_TRUE(r.ok());
        EXPECT_EQ(r.value(), text);
    }
    // No temporary sibling is left behind.
    EXPECT_FALSE(stdfs::exists(home / ".quorvala/settings.json.tmp"));
}

TEST(Settings, RejectsTextThatIsNotOneJsonValue) {
    test::TempHome home;
    // A good document is stored first so that the last check can prove the rejected saves never
    // touched it.
    ASSERT_TRUE(settings::save_settings("{\"keep\":true}").ok());
    for (const char* bad : {"", "{} x", "hello", "{\"a\":", "[1,]"}) {
        auto r = settings::save_settings(bad);
        ASSERT_FALSE(r.ok()) << bad;
        EXPECT_EQ(r.error().kind(), YollError::Kind::InvalidInput);
        // rfind with position 0 matches only at the start, which makes this a prefix test; the
        // parser's own wording after it is left open.
        EXPECT_EQ(r.error().display().rfind("Invalid input: Invalid JSON: ", 0), 0u) << r.error().display();
        EXPECT_NE(r.error().display().find("line"), std::string::npos);
    }
    EXPECT_EQ(slurp(home / ".quorvala/settings.json"), "{\"keep\":true}");
}

TEST(Settings, SaveKeepsModeAndFollowsASymlink) {
    test::TempHome home;
    stdfs::create_directories(home / "real");
    stdfs::create_directories(home / ".quorvala");
    { std::ofstream(home / "real/settings.json") << "{}"; }
    ::chmod((home / "real/settings.json").c_str(), 0600);
    // Renaming a new file over this path would replace the link itself, so the save has to write
    // through to the target and leave the link in place.
    stdfs::create_symlink(home / "real/settings.json", home / ".quorvala/settings.json");

    ASSERT_TRUE(settings::save_settings("{\"x\":1}").ok());
    EXPECT_TRUE(stdfs::is_symlink(home / ".quorvala/settings.json"));
    EXPECT_EQ(slurp(home / "real/settings.json"), "{\"x\":1}");
    struct stat st {};
    ::stat((home / "real/settings.json").c_str(), &st);
    // The mask drops the file type bits, leaving the permissions to compare with the 0600 set
    // before the save.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// A document that does not parse, or is some other JSON than an object (a
// link to another file), is not the page's: it is kept before a save.
TEST(Settings, ABrokenDocumentIsKeptBeforeTheFirstSave) {
    // The second text is valid JSON but an array, so parsing alone cannot decide whether a copy is
    // kept.
    for (const std::string broken : {"{\"workspaces\": [oops", "[\"not\", \"settings\"]"}) {
        test::TempHome home;
        stdfs::create_directories(home / ".quorvala");
        { std::ofstream(home / ".quorvala/settings.json") << broken; }
        ASSERT_TRUE(settings::save_settings("{}").ok());
        EXPECT_EQ(slurp(home / ".quorvala/settings.json.bak"), broken);
        EXPECT_EQ(slurp(home / ".quorvala/settings.json"), "{}");
        // A later save over a valid document leaves the kept copy alone.
        ASSERT_TRUE(settings::save_settings("{\"a\":1}").ok());
        // Had the second save made a copy too, this would now hold "{}" and the user's broken text
        // would be lost.
        EXPECT_EQ(slurp(home / ".quorvala/settings.json.bak"), broken);
    }
}

// A document that is there but cannot be read (here: no read permission for
// the user the application runs as) is never replaced by a save: the page
// could not load it, so what it sends is not the user's settings.
TEST(Settings, ADocumentThatCannotBeReadIsNotReplaced) {
    // Root passes the permission checks on files, so the unreadable document has to be tried from
    // a child under another user, and switching users needs root.
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a child as another user";
    test::TempHome home;
    const stdfs::path dir = home.path() / ".quorvala";
    stdfs::create_directories(dir);
    // The folder is open to all, so only the guard keeps the file.
    stdfs::permissions(home.path(), stdfs::perms(0755));
    stdfs::permissions(dir, stdfs::perms(0777));
    const std::string mine = R"({"workspaces":[{"id":"w","name":"Mine","projectPaths":[]}]})";
    { std::ofstream(dir / "settings.json") << mine; }
    stdfs::permissions(dir / "settings.json", stdfs::perms::none);
    // The child can hand back one string, so the load and save results are joined by a newline and
    // compared together below.
    const auto out = test::child_answer([] {
        auto load = settings::load_settings();
        const std::string loaded = load ? std::string("loaded") : load.error().display();
        auto saved = settings::save_settings("{}");
        return loaded + "\n" + (saved ? std::string("saved") : saved.error().display());
    });
    ASSERT_TRUE(out.has_value());
    EXPECT_EQ(*out,
              "Config error: Failed to read settings: Permission denied (os error 13)\n"
              "IO error: Permission denied (os error 13)");
    // The parent still runs as root and can read the file despite its empty mode.
    EXPECT_EQ(slurp(dir / "settings.json"), mine);
    EXPECT_FALSE(stdfs::exists(dir / "settings.json.bak"));
}

TEST(Settings, SavedPortRule) {
    // A result of 0 means no usable port. Fractions are cut, so 6275.4 gives 6275, and numbers
    // above the range stop at 65535, even 18446744073709551616, which no 64-bit integer holds. At
    // the low end 80 and 512 give 0 but 1000 gives 1024, so a change to the lower bound has to
    // keep both results. Strings, booleans and arrays are not converted.
    struct Case {
        const char* doc;
        uint16_t port;
    } cases[] = {
        {R"({"queenMcpPort":6275})", 6275},  {R"({"queenMcpPort":"6275"})", 0},   {R"({"queenMcpPort":-1})", 0},
        {R"({"queenMcpPort":6275.4})", 6275}, {R"({"queenMcpPort":6275.0})", 6275}, {R"({"queenMcpPort":null})", 0},
        {R"({"queenMcpPort":70000})", 65535}, {R"({"queenMcpPort":65536})", 65535}, {R"({"queenMcpPort":6e3})", 6000},
        {R"({"queenMcpPort":true})", 0},     {R"({"queenMcpPort":[1]})", 0},      {R"({"other":1})", 0},
        {R"({"queenMcpPort":80})", 0},       {R"({"queenMcpPort":512})", 0},      {R"({"queenMcpPort":1000})", 1024},
        {"[6275]", 0},                       {"not json", 0},                     {"", 0},
        {R"({"queenMcpPort":18446744073709551616})", 65535},
        {R"({"queenMcpPort":-18446744073709551616})", 0},
    };
    for (auto& c : cases) EXPECT_EQ(settings::saved_mcp_port(c.doc), c.port) << c.doc;
    // The new home holds no settings file, and reading the port from it gives 0, not an error.
    test::TempHome home;
    EXPECT_EQ(settings::read_saved_mcp_port(), 0);
}

TEST(CoreCommands, RouteThroughTheDispatcher) {
    test::TempHome home;
    Dispatcher d;
    register_core_commands(d);
    test::FakeApp app;
    // The invocation only points at the parsed payload, so the payload is kept in a local that
    // outlives the dispatch.
    auto call = [&](const char* cmd, const char* payload) {
        Json p = Json::parse(payload);
        return *d.dispatch(Invocation{cmd, &p, &app});
    };
    // Errors come back as JSON strings too, hence the quote at the start of the prefix. This call
    // must stay ahead of the save, while no file exists.
    EXPECT_EQ(call("load_settings", "{}").json.rfind("\"Config error: Failed to read settings: ", 0), 0u);
    EXPECT_EQ(call("save_settings", R"({"json":"{\"a\": 1}"})").json, "null");
    // The document travels as a string inside JSON, so its quotes are escaped and its spacing
    // survives; it is not returned as a nested object.
    EXPECT_EQ(call("load_settings", "{}").json, R"("{\"a\": 1}")");
    EXPECT_EQ(call("save_settings", R"({"json":5})").json,
              R"("invalid args `json` for command `save_settings`: invalid type: integer `5`, expected a string")");
    EXPECT_EQ(call("close_splashscreen", "{}").json, "null");
}

}  // namespace

TEST(Settings, SavedFlagRule) {
    // Only a real boolean under the key overrides the fallback. The string "no" and the number 0
    // are not read as false, and a missing key, a broken document or an array also gives the
    // fallback.
    struct Case {
        const char* doc;
        bool fallback;
        bool flag;
    } cases[] = {
        {R"({"notifyOnHook":false})", true, false}, {R"({"notifyOnHook":true})", false, true},
        {R"({"notifyOnHook":"no"})", true, true},   {R"({"notifyOnHook":0})", true, true},
        {R"({"other":false})", true, true},         {R"({"other":false})", false, false},
        {"not json", true, true},                   {"[false]", true, true},
    };
    for (auto& c : cases) EXPECT_EQ(settings::saved_flag(c.doc, "notifyOnHook", c.fallback), c.flag) << c.doc;
    test::TempHome home;
    // With no settings file the fallback is returned, the same as for a document without the key.
    EXPECT_TRUE(settings::read_saved_flag("notifyOnHook", true));
}
