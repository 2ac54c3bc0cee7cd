// The token watcher's passes over fixture logs in a temporary HOME.

#include "core/json.hpp"
#include "figures/log_fixtures.hpp"
#include "figures/token_watcher.hpp"
#include "support/temp_home.hpp"

#include <gtest/gtest.h>

using namespace quorvala;
using namespace quorvala::token_watcher;
using namespace quorvala::test;
namespace stdfs = std::filesystem;

namespace {

// Runs the token tracker over logs that the tests grow, replace, shrink and empty, and compares
// what each pass reports with what the table keeps. Bees first go through agent_bees(), which
// leaves only running ones with a known agent; the tracker then finds each bee's log and returns
// an entry only where there is something to report. The table carries path, offset and totals from
// one pass to the next, so the order of writes and passes within a test matters. An empty result
// means no news, not totals of zero.
ProcessInfo bee(std::string id, std::string command, std::optional<std::string> dir,
                BeeStatus status = BeeStatus::Running) {
    ProcessInfo p;
    p.id = std::move(id);
    // Copied from the member, because the parameter has already been moved from.
    p.name = p.id;
    p.command = std::move(command);
    p.working_dir = std::move(dir);
    p.status = status;
    p.pid = 100;
    return p;
}

}  // namespace

TEST(AgentBees, KeepsRunningAgentBeesInOrder) {
    // Three bees drop out: "b" runs no known agent, "d" has stopped and "e" has crashed. "c" stays
    // although it has no folder, and its folder text becomes ".".
    const auto work = agent_bees({bee("a", "claude", "/p"), bee("b", "npm run dev", "/p"),
                                  bee("c", "Gemini", std::nullopt), bee("d", "codex", "/p", BeeStatus::Stopped),
                                  bee("e", "codex", "/q", BeeStatus::Crashed), bee("f", "codex --full-auto", "/q")});
    ASSERT_EQ(work.size(), 3u);
    EXPECT_EQ(work[0].id, "a");
    EXPECT_EQ(work[0].kind, AgentKind::Claude);
    EXPECT_EQ(work[1].id, "c");
    EXPECT_EQ(work[1].folder_text(), ".");
    EXPECT_EQ(work[2].kind, AgentKind::Codex);
}

TEST(TokensPayload, FieldsInDeclarationOrderAndCostAsFloat) {
    const std::string text = json::dump(tokens_payload({{"b1", {1, 2, 3, 4, 0.0}}, {"b2", {5, 0, 0, 0, 0.125}}}));
    EXPECT_EQ(text,
              R"({"tokens":[{"beeId":"b1","inputTokens":1,"outputTokens":2,"cacheReadTokens":3,"cacheCreationTokens":4,"totalCostUsd":0.0},)"
              R"({"beeId":"b2","inputTokens":5,"outputTokens":0,"cacheReadTokens":0,"cacheCreationTokens":0,"totalCostUsd":0.125}]})");
    EXPECT_EQ(json::dump(tokens_payload({})), R"({"tokens":[]})");
}

class Tracker : public ::testing::Test {
protected:
    // The order of these members matters: the path is taken from home, and the tracker and the
    // Claude folder are built from the path.
    test::TempHome home;
    stdfs::path h = home.path();
    TokenTracker tracker{h};
    stdfs::path claude_dir = h / ".claude/projects/-work-app";

    std::vector<TokenUsage> pass(const std::vector<ProcessInfo>& bees) { return tracker.pass(agent_bees(bees)); }
};

TEST_F(Tracker, ClaudeLogIsCountedWholeThenByAppendedLines) {
    const auto log = claude_dir / "s1.jsonl";
    write_file(log, claude_usage(10, 20, 30, 40, "0.5") + "\n" + claude_usage(1, 2, 3, 4) + "\n");
    const std::vector<ProcessInfo> bees{bee("q1", "claude --resume", "/work/app")};

    auto first = pass(bees);
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0].bee_id, "q1");
    EXPECT_EQ(first[0].totals, (TokenTotals{11, 22, 33, 44, 0.5}));

    EXPECT_TRUE(pass(bees).empty());  // nothing new

    append_file(log, R"({"type":"user","message":{"role":"user","content":"hi"}})" "\n");
    auto no_usage = pass(bees);  // new lines without usage still report the totals
    ASSERT_EQ(no_usage.size(), 1u);
    EXPECT_EQ(no_usage[0].totals, first[0].totals);

    // A record still being written is read once complete, never lost.
    const std::string line = claude_usage(100, 200, 0, 0, "1.5");
    append_file(log, line.substr(0, 40));
    // The 40 bytes hold no line feed, so the pass finds no complete line and leaves the offset in
    // front of them.
    EXPECT_TRUE(pass(bees).empty());
    append_file(log, line.substr(40) + "\n");
    auto done = pass(bees);
    ASSERT_EQ(done.size(), 1u);
    // The finished record is added to the earlier sums, 11 + 100 = 111 and 22 + 200 = 222, while
    // its cost replaces the old 0.5 rather than making 2.0.
    EXPECT_EQ(done[0].totals, (TokenTotals{111, 222, 33, 44, 1.5}));
}

TEST_F(Tracker, LogWithoutUsageGivesNoFirstEntry) {
    write_file(claude_dir / "s.jsonl", R"({"type":"summary"})" "\n");
    EXPECT_TRUE(pass({bee("q1", "claude", "/work/app")}).empty());
    // The bee is in the table although nothing was reported, so its log is already being followed.
    EXPECT_EQ(tracker.table().size(), 1u);
}

TEST_F(Tracker, BeeWithoutLogIsTriedAgainNextPass) {
    const std::vector<ProcessInfo> bees{bee("q1", "claude", "/work/app")};
    EXPECT_TRUE(pass(bees).empty());
    // No entry is kept for a bee without a log. When the log appears, it therefore counts as the
    // first one and is read from its start, including the 3 tokens already in it.
    EXPECT_TRUE(tracker.table().empty());
    write_file(claude_dir / "s.jsonl", claude_usage(3, 4) + "\n");
    auto r = pass(bees);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].totals.input_tokens, 3u);
}

TEST_F(Tracker, NewerLogRestartsTotalsFromItsCurrentEnd) {
    write_file(claude_dir / "s1.jsonl", claude_usage(10, 10) + "\n");
    const std::vector<ProcessInfo> bees{bee("q1", "claude", "/work/app"), bee("q2", "claude", "/work/app")};
    EXPECT_EQ(pass(bees).size(), 2u);  // both bees follow the same log

    tick();
    const auto s2 = claude_dir / "s2.jsonl";
    const std::string partial = claude_usage(7, 7);
    // At the switch the new log holds a complete record and the first 20 bytes of another. Reading
    // has to resume after the last line feed, not at the end of the file, or the rest of the
    // second record would be an unreadable fragment.
    write_file(s2, claude_usage(500, 500) + "\n" + partial.substr(0, 20));
    EXPECT_TRUE(pass(bees).empty());  // a switch alone reports nothing
    EXPECT_EQ(tracker.table().at("q1").path, s2);
    // The totals of the old log are dropped, not carried over into the new one.
    EXPECT_EQ(tracker.table().at("q1").totals, TokenTotals{});

    append_file(s2, partial.substr(20) + "\n" + claude_usage(1, 2) + "\n");
    auto r = pass(bees);
    ASSERT_EQ(r.size(), 2u);
    // Lines already in the new log at the switch are not counted; the record
    // that was being written at that moment is.
    EXPECT_EQ(r[0].totals, (TokenTotals{8, 9, 0, 0, 0.0}));
    // Both bees follow the same log but have their own entries, so reading it for one does not use
    // up the lines for the other. The sums are 7 + 1 = 8 and 7 + 2 = 9, without the 500.
    EXPECT_EQ(r[1].totals, r[0].totals);
}

TEST_F(Tracker, BeesThatStopAreForgottenAndStartOverWhenBack) {
    write_file(claude_dir / "s.jsonl", claude_usage(5, 5) + "\n");
    ASSERT_EQ(pass({bee("q1", "claude", "/work/app"), bee("x", "npm start", "/work/app")}).size(), 1u);
    // The stopped bee is filtered out before the pass, and the pass drops its entry. The Gemini
    // bee has no log here, so the result stays empty.
    EXPECT_TRUE(pass({bee("q1", "claude", "/work/app", BeeStatus::Stopped), bee("z", "gemini", "/w")}).empty());
    EXPECT_FALSE(tracker.table().count("q1"));
    auto again = pass({bee("q1", "claude", "/work/app")});
    ASSERT_EQ(again.size(), 1u);
    EXPECT_EQ(again[0].totals.input_tokens, 5u);  // read again from the start

    EXPECT_TRUE(pass({}).empty());
    EXPECT_TRUE(tracker.table().empty());
}

TEST_F(Tracker, LogShrunkBelowTheOffsetYieldsNothingUntilItGrowsPast) {
    const auto log = claude_dir / "s.jsonl";
    write_file(log, claude_usage(5, 5) + "\n" + claude_usage(5, 5) + "\n");
    const std::vector<ProcessInfo> bees{bee("q1", "claude", "/work/app")};
    pass(bees);
    // Two records long, so it lies past the end once the file is rewritten with a single shorter
    // line.
    const uint64_t offset = tracker.table().at("q1").offset;
    EXPECT_EQ(offset, stdfs::file_size(log));
    {
        // Rewritten in place (same file, so no switch), smaller.
        std::ofstream(log, std::ios::binary | std::ios::trunc) << claude_usage(1, 1) << "\n";
    }
    EXPECT_TRUE(pass(bees).empty());
    EXPECT_EQ(tracker.table().at("q1").offset, offset);
}

TEST_F(Tracker, CodexTotalsAreReplacedByTheLastEvent) {
    const auto log = h / ".codex/sessions/2025/06/01/rollout.jsonl";
    write_file(log, codex_header("/work/app") + "\n" + codex_tokens(100, 10, 40) + "\n");
    const std::vector<ProcessInfo> bees{bee("c1", "codex", "/work/app")};
    auto r = pass(bees);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].totals, (TokenTotals{100, 10, 40, 0, 0.0}));
    append_file(log, codex_tokens(250, 30, 90) + "\n");
    r = pass(bees);
    ASSERT_EQ(r.size(), 1u);
    // The last event replaces the totals; adding the two would give 350 input tokens.
    EXPECT_EQ(r[0].totals, (TokenTotals{250, 30, 90, 0, 0.0}));
}

TEST_F(Tracker, GeminiLogIsSummedWholeAndReReadWhenItsSizeChanges) {
    const auto log = h / ".gemini/telemetry.log";
    write_file(log, "{\"input_token_count\": 10, \"output_token_count\": 3}\n");
    const std::vector<ProcessInfo> bees{bee("g1", "gemini", "/a"), bee("g2", "npx gemini", "/b")};
    auto r = pass(bees);
    ASSERT_EQ(r.size(), 2u);  // every Gemini bee shows the same sums
    EXPECT_EQ(r[1].totals, (TokenTotals{10, 3, 0, 0, 0.0}));
    EXPECT_TRUE(pass(bees).empty());  // size unchanged

    append_file(log, "{\"input_token_count\": 5, \"cached_content_token_count\": 2}\n");
    r = pass(bees);
    ASSERT_EQ(r.size(), 2u);
    // The whole log is read again and summed afresh, 10 + 5 = 15. Adding that sum to the old
    // totals would count the first 10 twice.
    EXPECT_EQ(r[0].totals, (TokenTotals{15, 3, 2, 0, 0.0}));

    // Gemini CLI rewrote its log smaller: the sums follow the new content.
    write_file(log, "{\"input_token_count\": 1}\n");
    r = pass(bees);
    ASSERT_EQ(r.size(), 2u);
    // A smaller size counts as a change too, and sums missing from the new text fall back to zero.
    EXPECT_EQ(r[0].totals, (TokenTotals{1, 0, 0, 0, 0.0}));

    // Emptied: nothing to read, the totals stay.
    write_file(log, "");
    EXPECT_TRUE(pass(bees).empty());
    EXPECT_EQ(tracker.table().at("g1").totals.input_tokens, 1u);
}

