/*
 * Turns the session logs of running agent bees into token totals and broadcasts them. A detached
 * thread lists the bees, keeps those whose command names an agent, lets its TokenTracker read
 * their logs, and emits the resulting entries as one tokens:update event. The tracker's table
 * carries the state from pass to pass: per bee the log followed, the offset and the totals. Claude
 * Code and Codex logs are read on from the offset, while a Gemini CLI log is read whole again once
 * its size has changed.
 */
#include "figures/token_watcher.hpp"

#include "core/json.hpp"
#include "core/thread.hpp"

#include <spdlog/spdlog.h>
#include <sys/stat.h>

#include <thread>
#include <unordered_set>

namespace quorvala::token_watcher {

namespace stdfs = std::filesystem;

std::vector<AgentBee> agent_bees(const std::vector<ProcessInfo>& bees) {
    std::vector<AgentBee> out;
    for (const auto& b : bees) {
        // A bee that is no longer running drops out here, which is what makes pass() forget its
        // session.
        if (b.status != BeeStatus::Running) continue;
        if (auto kind = session_logs::classify_command(b.command)) out.push_back({b.id, b.working_dir, *kind});
    }
    return out;
}

OrderedJson tokens_payload(const std::vector<TokenUsage>& entries) {
    OrderedJson list = OrderedJson::array();
    for (const auto& e : entries) {
        OrderedJson o = OrderedJson::object();
        o["beeId"] = e.bee_id;
        o["inputTokens"] = e.totals.input_tokens;
        o["outputTokens"] = e.totals.output_tokens;
        o["cacheReadTokens"] = e.totals.cache_read_tokens;
        o["cacheCreationTokens"] = e.totals.cache_creation_tokens;
        o["totalCostUsd"] = e.totals.total_cost_usd;
        list.push_back(std::move(o));
    }
    OrderedJson payload = OrderedJson::object();
    payload["tokens"] = std::move(list);
    return payload;
}

namespace {

// Cache tokens and cost do not count: a log whose totals hold only 500 cache-read tokens gives no
// entry when tracking starts.
bool has_usage(const TokenTotals& t) { return t.input_tokens != 0 || t.output_tokens != 0; }

// Reads the complete lines after `offset` into the totals: Claude Code adds,
// Codex replaces. Returns the number of lines read and moves `offset`.
size_t read_lines_into(AgentKind kind, const stdfs::path& path, uint64_t& offset, TokenTotals& totals) {
    size_t lines = 0;
    // The count includes lines the parser takes nothing from; it tells follow() that the log grew,
    // not that the totals changed. With 240 bytes of complete lines and a half-written one after
    // them, the offset goes from 0 to 240 and the rest waits for a later pass.
    offset = session_logs::for_each_new_line(path, offset, [&](std::string_view line) {
        ++lines;
        if (kind == AgentKind::Claude) session_logs::parse_claude_line(line, totals);
        else session_logs::parse_codex_line(line, totals);
    });
    return lines;
}

}  // namespace

// A newly seen bee is credited with everything its log already holds, since reading starts at 0.
void TokenTracker::start_tracking(const AgentBee& bee, const stdfs::path& log, std::vector<TokenUsage>& out) {
    TrackedSession s{log, 0, {}, bee.kind};
    if (bee.kind == AgentKind::Gemini) {
        session_logs::NewText t = session_logs::read_new_text(log, 0);
        if (!t.text.empty()) session_logs::parse_gemini_text(t.text, s.totals);
        s.offset = t.size;
    } else {
        read_lines_into(bee.kind, log, s.offset, s.totals);
    }
    if (has_usage(s.totals)) out.push_back({bee.id, s.totals});
    table_.insert_or_assign(bee.id, std::move(s));
}

void TokenTracker::follow(const AgentBee& bee, TrackedSession& s, std::vector<TokenUsage>& out) {
    // Looked up on each pass because the agent can change logs while its bee runs. When nothing is
    // found, the known log stays in use.
    if (auto found = session_logs::discover_session(s.kind, bee.folder_text(), home_); found && *found != s.path) {
        // The agent started another conversation: count from the new log's
        // end, from zero.
        s.path = *found;
        s.totals = {};
        if (s.kind == AgentKind::Gemini) {
            struct stat st {};
            s.offset = ::stat(s.path.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
        } else {
            s.offset = session_logs::complete_lines_end(s.path).value_or(0);
        }
    }
    if (s.kind == AgentKind::Gemini) {
        struct stat st {};
        const uint64_t size = ::stat(s.path.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
        // Any difference counts, so a log that shrank from 900 to 300 bytes is read again as well.
        if (size == s.offset) return;
        // Read from 0, not from s.offset: the parser replaces the totals with the sums over the
        // text it is given, so the new tail alone would lose the earlier counts.
        session_logs::NewText t = session_logs::read_new_text(s.path, 0);
        if (t.text.empty()) return;
        session_logs::parse_gemini_text(t.text, s.totals);
        s.offset = t.size;
        out.push_back({bee.id, s.totals});
        return;
    }
    if (read_lines_into(s.kind, s.path, s.offset, s.totals) > 0) out.push_back({bee.id, s.totals});
}

std::vector<TokenUsage> TokenTracker::pass(const std::vector<AgentBee>& work) {
    std::vector<TokenUsage> out;
    if (work.empty()) {
        table_.clear();
        return out;
    }
    std::unordered_set<std::string> ids;
    for (const auto& b : work) ids.insert(b.id);
    std::erase_if(table_, [&](const auto& entry) { return !ids.contains(entry.first); });

    for (const auto& bee : work) {
        auto it = table_.find(bee.id);
        if (it == table_.end()) {
            auto log = session_logs::discover_session(bee.kind, bee.folder_text(), home_);
            if (!log) continue;  // tried again next pass
            start_tracking(bee, *log, out);
            if (bee.kind == AgentKind::Gemini) continue;  // read again from the next pass on
            // The iterator from before was end(); the session has been inserted since. As follow()
            // runs in the same pass, lines written in the meantime can give the bee a second,
            // later entry.
            it = table_.find(bee.id);
        }
        follow(bee, it->second, out);
    }
    return out;
}

namespace {

void run(std::shared_ptr<App> app, std::weak_ptr<ProcessManager> processes, TokenTrackingFlag tracking,
         WatcherTiming timing) {
    TokenTracker tracker(types::home_dir());
    for (;;) {
        // A null flag means tracking is on. Switching it off keeps the table, so reading later
        // resumes at the stored offsets.
        if (tracking && !tracking->load(std::memory_order_relaxed)) {
            std::this_thread::sleep_for(timing.idle_interval);
            continue;
        }
        std::vector<ProcessInfo> bees;
        {
            // The strong reference ends with this block, before the reading and sleeping, so the
            // thread does not keep the ProcessManager alive through them.
            auto pm = processes.lock();
            if (!pm) return;  // the application is shutting down
            bees = pm->list_bees();
        }
        const auto work = agent_bees(bees);
        if (work.empty()) {
            tracker.clear();
            std::this_thread::sleep_for(timing.idle_interval);
            continue;
        }
        const auto entries = tracker.pass(work);
        if (!entries.empty()) {
            try {
                app->emit("tokens:update", tokens_payload(entries));
            } catch (const std::exception& e) {
                spdlog::warn("Failed to emit tokens:update: {}", e.what());
            }
        }
        std::this_thread::sleep_for(timing.pass_interval);
    }
}

}  // namespace

void start_token_watcher(std::shared_ptr<App> app, std::shared_ptr<ProcessManager> processes,
                         TokenTrackingFlag tracking) {
    start_token_watcher(std::move(app), std::move(processes), std::move(tracking), WatcherTiming{});
}

void start_token_watcher(std::shared_ptr<App> app, std::shared_ptr<ProcessManager> processes,
                         TokenTrackingFlag tracking, WatcherTiming timing) {
    // No thread, no token tracking; nothing to report.
    (void)thread::start_detached("token-watcher", [app = std::move(app),
                                                   processes = std::weak_ptr<ProcessManager>(processes),
                                                   tracking = std::move(tracking), timing] {
        run(app, processes, tracking, timing);
    });
}

}  // namespace quorvala::token_watcher
