// Gemini CLI's telemetry switch in ~/.gemini/settings.json.
#include "mcp/agent_registration.hpp"

#include "agent_fixture.hpp"

#include <gtest/gtest.h>

using namespace quorvala;
using namespace quorvala::test;

namespace {

// Builds the expected settings text byte for byte. The "before" part must end with a comma and a
// newline and the "after" part must begin with them, because this function puts no separators of
// its own around the telemetry member. The home path goes in without JSON escaping, so it must
// hold no quote or backslash.
std::string telemetry_doc(const stdfs::path& home, const std::string& before = "", const std::string& after = "") {
    return "{\n" + before + "  \"telemetry\": {\n    \"enabled\": true,\n    \"outfile\": \"" +
           (home / ".gemini/telemetry.log").string() + "\",\n    \"target\": \"local\"\n  }" + after + "\n}";
}

// Each row sets up one starting state, flips the switch once and compares the error text and the
// file that results.
TEST(GeminiTelemetry, SwitchTable) {
    struct Case {
        const char* name;
        bool make_folder;
        // State of settings.json before the call, also used as the reference when a row expects no
        // change.
        FileState before;
        bool enabled;
        // "@T" is replaced by the telemetry document; nullopt: unchanged.
        std::optional<std::string> after;
        // Empty means the call must succeed.
        std::string error;
    } cases[] = {
        {"folder without file, enable", true, FileState::missing(), true, "@T", ""},
        {"folder without file, disable", true, FileState::missing(), false, "{}", ""},
        {"no folder, enable", false, FileState::missing(), true, std::nullopt,
         "Config error: ~/.gemini does not exist: Gemini CLI has not run yet"},
        {"no folder, disable", false, FileState::missing(), false, std::nullopt,
         "Config error: ~/.gemini does not exist: Gemini CLI has not run yet"},
        {"other members kept, former telemetry replaced whole", true,
         FileState::of(R"({"theme": "x", "telemetry": {"enabled": false, "logPrompts": true, "target": "gcp"},
                           "mcpServers": {}})"),
         true, "@MT", ""},
        {"disable removes telemetry whole", true,
         FileState::of(R"({"telemetry": {"enabled": false, "otlpEndpoint": "x"}, "theme": "x"})"), false,
         "{\n  \"theme\": \"x\"\n}", ""},
        {"root null becomes an object", true, FileState::of("null"), true, "@T", ""},
        {"root null, disable", true, FileState::of("null"), false, "null", ""},
        {"root array, enable", true, FileState::of("[1]"), true, std::nullopt, "Config error: Invalid gemini config"},
        {"root array, disable rewrites the same content", true, FileState::of("[1]"), false, "[\n  1\n]", ""},
        {"root text, enable", true, FileState::of("\"on\""), true, std::nullopt,
         "Config error: Invalid gemini config"},
        {"invalid JSON, enable", true, FileState::of("{\"telemetry\":"), true, std::nullopt,
         "Config error: Invalid gemini config"},
        {"invalid JSON, disable", true, FileState::of("{\"telemetry\":"), false, std::nullopt,
         "Config error: Invalid gemini config"},
        {"not UTF-8", true, FileState::of("{\"a\":\"\x80\"}"), true, std::nullopt,
         "Config error: stream did not contain valid UTF-8"},
        {"a folder in the file's place", true, FileState::directory(), true, std::nullopt,
         "Config error: Is a directory (os error 21)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new home for each row, so that no row sees the folder or file left by the one before.
        TempHome home;
        const auto path = home / ".gemini/settings.json";
        if (c.make_folder) stdfs::create_directories(home / ".gemini");
        put(path, c.before);
        auto r = agents::set_gemini_telemetry_enabled(c.enabled);
        // Success is mapped to the empty string, so one comparison checks both the outcome and the
        // exact message.
        EXPECT_EQ(r.ok() ? "" : r.error().display(), c.error);
        if (!c.after) {
            expect_unchanged(path, c.before);
            // A refused call must not create the folder either: the "no folder" rows expect it to
            // be still absent afterwards.
            EXPECT_EQ(stdfs::exists(home / ".gemini"), c.make_folder);
            continue;
        }
        // The markers are resolved here because the expected text contains the path of this row's
        // home, which is not known when the table is built.
        std::string expected = *c.after;
        if (expected == "@T") expected = telemetry_doc(home.path());
        // The input has theme, telemetry, mcpServers in that order. The output is sorted by name,
        // so mcpServers comes before telemetry and theme after it.
        if (expected == "@MT")
            expected = telemetry_doc(home.path(), "  \"mcpServers\": {},\n", ",\n  \"theme\": \"x\"");
        EXPECT_EQ(read_text(path), expected);
        // A successful write must leave no temporary file beside the settings.
        EXPECT_EQ(temp_siblings(path), 0);
    }
}

// Only the JSON boolean true at telemetry.enabled reads as on. Other types, other shapes, broken
// JSON and an unreadable file all read as off, without an error reaching the caller.
TEST(GeminiTelemetry, ReadTable) {
    expect_reads(".gemini/settings.json",
                 {
                     {"missing", FileState::missing(), false},
                     {"on", FileState::of(R"({"telemetry": {"enabled": true}})"), true},
                     {"off", FileState::of(R"({"telemetry": {"enabled": false, "target": "local"}})"), false},
                     {"text \"true\"", FileState::of(R"({"telemetry": {"enabled": "true"}})"), false},
                     {"number 1", FileState::of(R"({"telemetry": {"enabled": 1}})"), false},
                     {"telemetry true", FileState::of(R"({"telemetry": true})"), false},
                     {"root array", FileState::of(R"([{"telemetry": {"enabled": true}}])"), false},
                     {"invalid JSON", FileState::of(R"({"telemetry": {"enabled": true})"), false},
                     {"unreadable", FileState::directory(), false},
                 },
                 [] { return agents::get_gemini_telemetry_enabled(); });
}

// The settings path is a link to a file kept elsewhere. The write has to change that file and
// leave both the link and the file's permissions as they were.
TEST(GeminiTelemetry, KeepsModeAndFollowsSymlinks) {
    TempHome home;
    write_text(home / "dotfiles/gemini.json", R"({"apiKey": "k"})");
    ::chmod((home / "dotfiles/gemini.json").c_str(), 0600);
    stdfs::create_directories(home / ".gemini");
    stdfs::create_symlink(home / "dotfiles/gemini.json", home / ".gemini/settings.json");
    ASSERT_TRUE(agents::set_gemini_telemetry_enabled(true).ok());
    // Renaming a new file onto the link's own path would replace the link with a plain file, which
    // this check would catch.
    EXPECT_TRUE(stdfs::is_symlink(home / ".gemini/settings.json"));
    EXPECT_EQ(mode_of(home / "dotfiles/gemini.json"), 0600u);
    // The existing apiKey survives and sorts ahead of telemetry.
    EXPECT_EQ(read_text(home / "dotfiles/gemini.json"), telemetry_doc(home.path(), "  \"apiKey\": \"k\",\n"));
    EXPECT_TRUE(agents::get_gemini_telemetry_enabled());
}

TEST(GeminiTelemetry, WithoutHomeUsesTheWorkingFolder) {
    TempDir dir;
    // Declared after the folder and therefore destroyed before it, as is the HOME override below.
    ScopedCwd cwd(dir.path());
    ScopedEnv env("HOME", std::nullopt);
    stdfs::create_directories(dir / ".gemini");
    ASSERT_TRUE(agents::set_gemini_telemetry_enabled(true).ok());
    // With no HOME the base is ".", so the expected outfile is the relative path
    // "./.gemini/telemetry.log".
    EXPECT_EQ(read_text(dir / ".gemini/settings.json"), telemetry_doc("."));
    EXPECT_TRUE(agents::get_gemini_telemetry_enabled());
}

}  // namespace
