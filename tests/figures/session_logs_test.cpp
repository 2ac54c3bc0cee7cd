// Discovery, reading and parsing of the agents' session logs.

#include "figures/log_fixtures.hpp"
#include "figures/session_logs.hpp"
#include "support/temp_home.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

using namespace quorvala;
using namespace quorvala::session_logs;
using namespace quorvala::test;
namespace stdfs = std::filesystem;

// ---------------------------------------------------------------------------
// Classification

TEST(ClassifyCommand, FirstAgentNameWinsAfterLowerCasing) {
    struct Case {
        const char* command;
        std::optional<AgentKind> kind;
    };
    // The agents have a fixed rank, and the position in the command does not decide: "gemini
    // --then claude" is Claude although gemini stands first. A name may sit inside a longer word
    // or path, as in "@openai/codex", but must be unbroken, so "clau de" matches nothing.
    const Case cases[] = {
        {"claude", AgentKind::Claude},
        {"CLAUDE --dangerously-skip-permissions", AgentKind::Claude},
        {"npx @openai/codex", AgentKind::Codex},
        {"gemini -m pro", AgentKind::Gemini},
        {"gemini --then claude", AgentKind::Claude},
        {"codex; gemini", AgentKind::Codex},
        {"GEMIN\xC4\xB0", AgentKind::Gemini},  // capital dotted I lower-cases to "i" and a combining dot
        {"npm run dev", std::nullopt},
        {"clau de", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(classify_command(c.command), c.kind) << c.command;
}

TEST(ClaudeFolderName, OnlySlashesChange) {
    // Dots, spaces and underscores stay. The "." of a bee without a folder holds no slash and
    // passes through unchanged, which is why discovery then looks in the projects folder itself.
    EXPECT_EQ(claude_folder_name("/Users/a/my.app"), "-Users-a-my.app");
    EXPECT_EQ(claude_folder_name("/home/dev/my project_x"), "-home-dev-my project_x");
    EXPECT_EQ(claude_folder_name("."), ".");
}

// ---------------------------------------------------------------------------
// Parsers

TEST(ParseClaude, AddsUsageAndKeepsLastCost) {
    TokenTotals t;
    // Token counts add up over the lines, for example 10 + 1 = 11 input tokens. The cost does not:
    // 0.5 survives the second line, which has none, and 1.25 then replaces it.
    parse_claude_lines({claude_usage(10, 20, 30, 40, "0.5"), claude_usage(1, 2, 3, 4), R"({"costUSD":1.25})"}, t);
    EXPECT_EQ(t, (TokenTotals{11, 22, 33, 44, 1.25}));
}

TEST(ParseClaude, BadLinesAndWrongNumberKindsLeaveTotalsAlone) {
    struct Case {
        const char* name;
        std::string line;
        TokenTotals expect;  // starting from {1, 1, 1, 1, 0.5}
    };
    // Two rules are at work. Fields are judged one by one, so a negative input count is ignored
    // while the output count beside it still takes 1 to 3. The line as a whole must be valid JSON,
    // though: a fault anywhere, even in an unrelated "x", drops every count in it. In "largest", 1
    // + 18446744073709551614 lands exactly on the 64-bit maximum.
    const Case cases[] = {
        {"negative", R"({"message":{"usage":{"input_tokens":-5,"output_tokens":2}}})", {1, 3, 1, 1, 0.5}},
        {"fraction", R"({"message":{"usage":{"input_tokens":2.5,"output_tokens":2}}})", {1, 3, 1, 1, 0.5}},
        {"exponent", R"({"message":{"usage":{"input_tokens":1e3}}})", {1, 1, 1, 1, 0.5}},
        {"too large", R"({"message":{"usage":{"input_tokens":18446744073709551616}}})", {1, 1, 1, 1, 0.5}},
        {"largest", R"({"message":{"usage":{"cache_read_input_tokens":18446744073709551614}}})",
         {1, 1, 18446744073709551615ull, 1, 0.5}},
        {"string and null", R"({"message":{"usage":{"input_tokens":"7","output_tokens":null}}})", {1, 1, 1, 1, 0.5}},
        {"usage at top level", R"({"usage":{"input_tokens":7}})", {1, 1, 1, 1, 0.5}},
        {"message is an array", R"({"message":[{"usage":{"input_tokens":7}}]})", {1, 1, 1, 1, 0.5}},
        {"not JSON", R"(this is not json "input_tokens":7)", {1, 1, 1, 1, 0.5}},
        {"truncated", R"({"message":{"usage":{"input_tokens":7)", {1, 1, 1, 1, 0.5}},
        {"trailing text", R"({"message":{"usage":{"input_tokens":7}}} x)", {1, 1, 1, 1, 0.5}},
        {"double overflow elsewhere", R"({"message":{"usage":{"input_tokens":7}},"x":1e999})", {1, 1, 1, 1, 0.5}},
        {"lone surrogate elsewhere", R"({"message":{"usage":{"input_tokens":7}},"x":"\udc00"})", {1, 1, 1, 1, 0.5}},
        {"raw control character", "{\"message\":{\"usage\":{\"input_tokens\":7}},\"x\":\"a\tb\"}", {1, 1, 1, 1, 0.5}},
        {"invalid UTF-8 in a string", "{\"message\":{\"usage\":{\"input_tokens\":7}},\"x\":\"\xC3\x28\"}",
         {1, 1, 1, 1, 0.5}},
        {"cost as string", R"({"costUSD":"3"})", {1, 1, 1, 1, 0.5}},
        {"integer cost", R"({"costUSD":3})", {1, 1, 1, 1, 3.0}},
        {"negative cost", R"({"costUSD":-0.25})", {1, 1, 1, 1, -0.25}},
        {"escaped key", R"({"message":{"\u0075sage":{"input_tokens":7}}})", {8, 1, 1, 1, 0.5}},
        {"repeated usage: last wins", R"({"message":{"usage":{"input_tokens":7},"usage":{"output_tokens":3}}})",
         {1, 4, 1, 1, 0.5}},
        {"repeated message: last wins", R"({"message":{"usage":{"input_tokens":7}},"message":{}})", {1, 1, 1, 1, 0.5}},
        {"byte order mark", "\xEF\xBB\xBF{\"message\":{\"usage\":{\"input_tokens\":7}}}", {8, 1, 1, 1, 0.5}},
        {"non-ASCII text", R"({"message":{"content":"héllo ✓ 😀 \ud83d\ude00","usage":{"input_tokens":7}}})",
         {8, 1, 1, 1, 0.5}},
    };
    for (const auto& c : cases) {
        // Starting from values other than zero shows both a wrong addition and a wrong reset.
        TokenTotals t{1, 1, 1, 1, 0.5};
        parse_claude_line(c.line, t);
        EXPECT_EQ(t, c.expect) << c.name;
    }
}

TEST(ParseClaude, SumsSaturateInsteadOfWrapping) {
    // Adding 1000 passes the 64-bit maximum by 385, so a plain addition would wrap round to 384.
    // The sum has to stop at the maximum.
    TokenTotals t{18446744073709551000ull, 0, 0, 0, 0};
    parse_claude_line(claude_usage(1000, 0), t);
    EXPECT_EQ(t.input_tokens, 18446744073709551615ull);
}

TEST(ParseCodex, LastTokenCountEventReplacesTotals) {
    TokenTotals t{0, 0, 0, 9, 0.75};
    // Codex reports running totals, so adding the events would count the first 100 input tokens
    // twice and give 400. The header and the agent_message event carry no token counts and change
    // nothing.
    parse_codex_lines({codex_header("/p"), codex_tokens(100, 10, 50), R"({"type":"event_msg","payload":{"type":"agent_message"}})",
                       codex_tokens(300, 30, 70)},
                      t);
    EXPECT_EQ(t, (TokenTotals{300, 30, 70, 9, 0.75}));  // cache creation and cost untouched
}

TEST(ParseCodex, IncompleteOrWrongEventsChangeOnlyWhatTheyHold) {
    struct Case {
        const char* name;
        std::string line;
        TokenTotals expect;  // starting from {5, 5, 5, 0, 0}
    };
    // Each field is replaced on its own: without cached_input_tokens the old 5 stays while the
    // other two change. Even 2.0 is refused as a count, because it is written as a fraction, yet
    // the cached count beside it is still taken. Both the outer type and the payload type must
    // match before anything is read.
    const Case cases[] = {
        {"no cached_input_tokens",
         R"({"type":"event_msg","payload":{"type":"token_count","info":{"total_token_usage":{"input_tokens":1,"output_tokens":2}}}})",
         {1, 2, 5, 0, 0}},
        {"info null", R"({"type":"event_msg","payload":{"type":"token_count","info":null}})", {5, 5, 5, 0, 0}},
        {"wrong top-level type",
         R"({"type":"response_item","payload":{"type":"token_count","info":{"total_token_usage":{"input_tokens":1}}}})",
         {5, 5, 5, 0, 0}},
        {"negative and fraction",
         R"({"type":"event_msg","payload":{"type":"token_count","info":{"total_token_usage":{"input_tokens":-1,"output_tokens":2.0,"cached_input_tokens":3}}}})",
         {5, 5, 3, 0, 0}},
        {"type not a string", R"({"type":1,"payload":{"type":"token_count","info":{"total_token_usage":{}}}})",
         {5, 5, 5, 0, 0}},
        {"not JSON", R"({"type":"event_msg",)", {5, 5, 5, 0, 0}},
    };
    for (const auto& c : cases) {
        TokenTotals t{5, 5, 5, 0, 0};
        parse_codex_line(c.line, t);
        EXPECT_EQ(t, c.expect) << c.name;
    }
}

TEST(ParseGemini, SumsOverPrettyAndCompactLogs) {
    const std::string log =
        "{\n  \"event.name\": \"gemini_cli.api_response\",\n  \"input_token_count\": 100,\n"
        "  \"output_token_count\": 20,\r\n  \"cached_content_token_count\": 5\n}\n"
        "{\"input_token_count\": 1, \"output_token_count\": 2}\n"
        "{\"input_token_count\": \"7\"}\n"              // string: nothing
        "{\"input_token_count\": -3}\n"                 // negative: nothing
        "{\"output_token_count\": 12.5}\n"              // fraction: its whole part
        "{\"input_token_count\": 99999999999999999999}\n"  // too large: nothing
        "\"input_token_count\" : 1000,,,";              // last line without line feed
    // The three sums start from zero and replace the 7s: 100 + 1 + 1000 = 1101 input, 20 + 2 + 12
    // = 34 output, 5 cached. Cache creation and cost, which this log does not supply, keep their 3
    // and 1.5. The text is searched line by line and not parsed as JSON, so objects spread over
    // several lines and the broken last line count as well.
    TokenTotals t{7, 7, 7, 3, 1.5};
    parse_gemini_text(log, t);
    EXPECT_EQ(t, (TokenTotals{1101, 34, 5, 3, 1.5}));
}

TEST(ParseGemini, LineWithInvalidUtf8IsSkippedAndTheRestCounts) {
    TokenTotals t;
    // The bad bytes cost only their own line: 4 + 6 = 10, without the 50.
    parse_gemini_text("\"input_token_count\": 4\n\"input_token_count\": 50 \xFF\xFE\n\"input_token_count\": 6\n", t);
    EXPECT_EQ(t.input_tokens, 10u);
}

TEST(ExtractJsonNumber, DigitsAfterKeyAndColon) {
    struct Case {
        const char* line;
        std::optional<uint64_t> v;
    };
    // Blanks may stand on both sides of the colon, but the first character after them must be a
    // digit, so a quote or a minus sign gives nothing. Reading ends at the first character that is
    // no digit, which turns 12.5 into 12. The 64-bit maximum is accepted and one more is refused
    // instead of wrapped.
    const Case cases[] = {
        {R"("k": 42,)", 42},
        {R"("k"  :	7)", 7},
        {R"("k":12.5)", 12},
        {R"("k": "3")", std::nullopt},
        {R"("k": -3)", std::nullopt},
        {R"("k" = 3)", std::nullopt},
        {R"("k":)", std::nullopt},
        {R"("k": 18446744073709551615)", 18446744073709551615ull},
        {R"("k": 18446744073709551616)", std::nullopt},
        {R"(x "k" 1, "k": 2)", std::nullopt},  // only the first occurrence counts
        {"\"k\":\xC2\xA0" "5", 5},                // Unicode space
        {"nothing", std::nullopt},
    };
    // The key is passed with its quotes, so a longer key that merely ends in the same letter
    // cannot match.
    for (const auto& c : cases) EXPECT_EQ(extract_json_number(c.line, "\"k\""), c.v) << c.line;
}

// ---------------------------------------------------------------------------
// Reading appended lines

class LogFile : public ::testing::Test {
protected:
    // Must be declared before the log path, which is built from it during initialization.
    test::TempDir dir;
    stdfs::path log = dir / "log.jsonl";
};

TEST_F(LogFile, LineIsConsumedOnlyOnceItsLineFeedIsWritten) {
    write_file(log, "one\n  \n\ttwo  \r\nthr");
    auto r = read_new_lines(log, 0);
    EXPECT_EQ(r.lines, (std::vector<std::string>{"one", "two"}));
    // The bytes consumed are 4 for "one", 3 for the blank line and 8 for the padded "two" with its
    // CR LF. Blank lines are not returned but still move the offset; otherwise it would no longer
    // match the file.
    EXPECT_EQ(r.offset, 15u);  // before "thr"

    // Reading again from the same offset with only the unfinished line there must neither return
    // it nor move on, so a caller can poll as often as it likes.
    auto again = read_new_lines(log, r.offset);
    EXPECT_TRUE(again.lines.empty());
    EXPECT_EQ(again.offset, r.offset);

    append_file(log, "ee\n");
    auto rest = read_new_lines(log, r.offset);
    EXPECT_EQ(rest.lines, (std::vector<std::string>{"three"}));
    EXPECT_EQ(rest.offset, stdfs::file_size(log));
}

TEST_F(LogFile, RecordWrittenInTwoPartsIsCountedOnce) {
    const std::string line = claude_usage(10, 5);
    // The second record stops after 30 bytes, with no line feed. The first read therefore yields
    // only the 1 and 1, and the offset stays in front of the fragment. The second read returns the
    // whole record, giving 1 + 10 = 11 and 1 + 5 = 6. An offset moved to the end of the file would
    // leave half a record that no longer parses.
    write_file(log, claude_usage(1, 1) + "\n" + line.substr(0, 30));
    TokenTotals t;
    auto r = read_new_lines(log, 0);
    parse_claude_lines(r.lines, t);
    append_file(log, line.substr(30) + "\n");
    auto r2 = read_new_lines(log, r.offset);
    parse_claude_lines(r2.lines, t);
    EXPECT_EQ(t.input_tokens, 11u);
    EXPECT_EQ(t.output_tokens, 6u);
}

TEST_F(LogFile, LineWithInvalidUtf8IsSkippedWithoutStoppingTheLog) {
    // The byte C3 opens a two-byte sequence, and 28 cannot continue it.
    write_file(log, "first\nbad \xC3\x28 bytes\nthird\n");
    auto r = read_new_lines(log, 0);
    EXPECT_EQ(r.lines, (std::vector<std::string>{"first", "third"}));
    // The offset also passes the bad line. If it stopped there, each later read would meet the
    // same bytes again and never reach "fourth".
    EXPECT_EQ(r.offset, stdfs::file_size(log));
    append_file(log, "fourth\n");
    EXPECT_EQ(read_new_lines(log, r.offset).lines, (std::vector<std::string>{"fourth"}));
}

TEST_F(LogFile, LinesLongerThanTheReadBufferAndUnicodeBlanks) {
    const std::string big(20000, 'x');
    // The long line must come back in one piece even when it takes several reads. The second line
    // is wrapped in U+3000 and U+00A0, so trimming has to know more than ASCII blanks.
    write_file(log, big + "\n\xE3\x80\x80y\xC2\xA0\n");
    auto r = read_new_lines(log, 0);
    ASSERT_EQ(r.lines.size(), 2u);
    EXPECT_EQ(r.lines[0], big);
    EXPECT_EQ(r.lines[1], "y");
}

TEST_F(LogFile, OffsetAtOrPastTheEndOrMissingFileReadsNothing) {
    write_file(log, "a\nb\n");
    EXPECT_EQ(read_new_lines(log, 4).offset, 4u);
    auto shrunk = read_new_lines(log, 100);  // the log was rewritten smaller
    EXPECT_TRUE(shrunk.lines.empty());
    // The offset is handed back as it was, not reset to zero, so rewritten content below it is not
    // read as if it were new.
    EXPECT_EQ(shrunk.offset, 100u);
    auto missing = read_new_lines(dir / "none.jsonl", 7);
    EXPECT_TRUE(missing.lines.empty());
    EXPECT_EQ(missing.offset, 7u);
}

TEST_F(LogFile, ReadNewTextAndCompleteLinesEnd) {
    // Unlike read_new_lines(), this read also returns the unfinished last line. The size is that
    // of the whole file, not of the text returned.
    write_file(log, "abc\ndef");
    auto t = read_new_text(log, 0);
    EXPECT_EQ(t.text, "abc\ndef");
    EXPECT_EQ(t.size, 7u);
    auto tail = read_new_text(log, 4);
    EXPECT_EQ(tail.text, "def");
    auto none = read_new_text(log, 7);
    EXPECT_EQ(none.text, "");
    EXPECT_EQ(none.size, 7u);
    // For a missing file the given offset comes back as the size, so a caller that compares sizes
    // sees no change.
    EXPECT_EQ(read_new_text(dir / "none", 3).size, 3u);

    // The result is the position just after the last line feed: "abc" and its line feed make 4
    // bytes.
    EXPECT_EQ(complete_lines_end(log), 4u);
    // The 9000 bytes after the last line feed make the search go far back from the end of the
    // file; the answer is 10000 + 1.
    write_file(log, std::string(10000, 'z') + "\n" + std::string(9000, 'q'));
    EXPECT_EQ(complete_lines_end(log), 10001u);
    write_file(log, "no line feed");
    EXPECT_EQ(complete_lines_end(log), 0u);
    // A missing file gives nullopt, while a file without any line feed gives 0, so callers can
    // tell the two apart.
    EXPECT_EQ(complete_lines_end(dir / "none"), std::nullopt);
}

// ---------------------------------------------------------------------------
// Discovery

class Discovery : public ::testing::Test {
protected:
    test::TempHome home;
    // Initialized from home, so it has to stay below it.
    stdfs::path h = home.path();
};

TEST_F(Discovery, ClaudeTakesTheNewestTranscriptOfTheFolder) {
    const stdfs::path dir = h / ".claude/projects/-work-my.app";
    EXPECT_EQ(discover_session(AgentKind::Claude, "/work/my.app", h), std::nullopt);  // no folder
    write_file(dir / "old.jsonl", "{}\n");
    // Without the pause both files could carry the same time on a coarse file system, and which
    // one is newest would be undecided.
    tick();
    write_file(dir / "new.jsonl", "{}\n");
    tick();
    // These later entries are decoys: were the extension matched loosely or without regard to
    // case, one of them would win over new.jsonl for being younger.
    write_file(dir / "newer.json", "{}\n");
    write_file(dir / "newest.JSONL", "{}\n");
    stdfs::create_directories(dir / "sub");
    EXPECT_EQ(discover_session(AgentKind::Claude, "/work/my.app", h), dir / "new.jsonl");
    EXPECT_EQ(discover_session(AgentKind::Claude, "/work/other", h), std::nullopt);
}

TEST_F(Discovery, ClaudeBeeWithoutFolderLooksInTheProjectsFolderItself) {
    write_file(h / ".claude/projects/top.jsonl", "{}\n");
    // The folder name "." is joined on as it is. Paths compare element by element without being
    // normalized, so the expected path needs the dot too.
    EXPECT_EQ(discover_session(AgentKind::Claude, ".", h), h / ".claude/projects/./top.jsonl");
}

TEST_F(Discovery, GeminiIsTheOneTelemetryLog) {
    EXPECT_EQ(discover_session(AgentKind::Gemini, "/any", h), std::nullopt);
    // An empty log is enough to be found, and the working folder plays no part.
    write_file(h / ".gemini/telemetry.log", "");
    EXPECT_EQ(discover_session(AgentKind::Gemini, "/any", h), h / ".gemini/telemetry.log");
}

TEST_F(Discovery, CodexWalksDaysByNameNewestFirst) {
    const stdfs::path s = h / ".codex/sessions";
    EXPECT_EQ(find_codex_session("/p", h), std::nullopt);  // no sessions folder

    // Many days of sessions of other folders, and the bee's one in an old day.
    for (int m = 1; m <= 12; ++m)
        for (int d = 1; d <= 28; d += 3) {
            // The zero padding makes the order of names the order of dates.
            char day[32];
            std::snprintf(day, sizeof day, "2025/%02d/%02d", m, d);
            // This gives 12 × 10 = 120 days that all belong to another folder. The search must
            // read past every one of them and into the year before to find the right session, so
            // it cannot give up after a few days.
            write_file(s / day / "rollout-a.jsonl", codex_header("/other") + "\n" + codex_tokens(1, 1, 1) + "\n");
        }
    write_file(s / "2024/12/30/rollout-mine.jsonl", codex_header("/p") + "\n");
    EXPECT_EQ(find_codex_session("/p", h), s / "2024/12/30/rollout-mine.jsonl");

    // A later day holds a newer session of the folder; within a day the newest file wins.
    write_file(s / "2025/03/04/rollout-1.jsonl", codex_header("/p") + "\n");
    tick();
    // A blank line and a broken one stand before the header, which shows that neither ends the
    // search within a file.
    write_file(s / "2025/03/04/rollout-2.jsonl", "\n{not json\n" + codex_header("/p") + "\n");
    EXPECT_EQ(find_codex_session("/p", h), s / "2025/03/04/rollout-2.jsonl");
    EXPECT_EQ(discover_session(AgentKind::Codex, "/p", h), s / "2025/03/04/rollout-2.jsonl");

    // Names compare as bytes: month "9" comes before month "10".
    write_file(s / "2025/10/01/rollout-x.jsonl", codex_header("/q") + "\n");
    write_file(s / "2025/9/01/rollout-y.jsonl", codex_header("/q") + "\n");
    EXPECT_EQ(find_codex_session("/q", h), s / "2025/9/01/rollout-y.jsonl");
}

TEST_F(Discovery, CodexHeaderMustBeAmongTheFirstFiveLinesAndMatchExactly) {
    const stdfs::path day = h / ".codex/sessions/2025/01/01";
    // Five lines stand before the header, one of them invalid UTF-8. That line counts towards the
    // five as well, or the header would still be within reach.
    write_file(day / "late.jsonl", "{}\n{}\n{}\n\xFF\xFE\n{}\n" + codex_header("/p") + "\n");
    EXPECT_EQ(find_codex_session("/p", h), std::nullopt);  // sixth line
    // Here the header is the third line, so it is found despite the CR LF endings and the invalid
    // line before it.
    write_file(day / "crlf.jsonl", "{}\r\n\xFF\xFE\r\n" + codex_header("/p") + "\r\n");
    EXPECT_EQ(find_codex_session("/p", h), day / "crlf.jsonl");
    // The folder is compared as plain text: a trailing slash already makes it another folder. A
    // bee without a folder asks for ".", which matches no header here.
    EXPECT_EQ(find_codex_session("/p/", h), std::nullopt);
    EXPECT_EQ(find_codex_session(".", h), std::nullopt);
}

TEST(FileTime, CreationOrModificationTime) {
    test::TempDir dir;
    EXPECT_EQ(file_time(dir / "missing"), std::nullopt);
    write_file(dir / "a", "x");
    tick();
    // Written after the pause, so its time is later whether the platform supplies creation or
    // modification times.
    write_file(dir / "b", "x");
    ASSERT_TRUE(file_time(dir / "a") && file_time(dir / "b"));
    EXPECT_LT(*file_time(dir / "a"), *file_time(dir / "b"));
}
