// Reads agents' session logs for running agent bees and broadcasts tokens:update.
#pragma once

#include "bees/process_manager.hpp"
#include "core/app.hpp"
#include "core/json.hpp"
#include "core/types.hpp"
#include "figures/session_logs.hpp"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace quorvala::token_watcher {

using session_logs::AgentKind;
using session_logs::TokenTotals;

// The token-tracking switch: on at start, set by the page
// (set_token_tracking_enabled), read by the watcher before each pass.
using TokenTrackingFlag = std::shared_ptr<std::atomic<bool>>;

// One running agent bee of a pass.
struct AgentBee {
    std::string id;
    std::optional<std::string> working_dir;
    AgentKind kind;

    // The working folder, or "." without one.
    std::string folder_text() const { return working_dir.value_or("."); }
};

// The running bees whose command names an agent, in the given order.
std::vector<AgentBee> agent_bees(const std::vector<ProcessInfo>& bees);

// One bee's totals at the end of a pass.
struct TokenUsage {
    std::string bee_id;
    TokenTotals totals;
};

// The tokens:update payload: {tokens: [{beeId, inputTokens, outputTokens,
// cacheReadTokens, cacheCreationTokens, totalCostUsd}]}, keys in that order.
OrderedJson tokens_payload(const std::vector<TokenUsage>& entries);

struct TrackedSession {
    std::filesystem::path path;
    // Claude Code and Codex: bytes consumed; Gemini CLI: the log's size at
    // the last read.
    uint64_t offset = 0;
    TokenTotals totals;
    AgentKind kind;
};

// The per-bee bookkeeping of the watcher: which log each agent bee follows,
// how far it has been read, and the running totals.
class TokenTracker {
public:
    explicit TokenTracker(std::filesystem::path home) : home_(std::move(home)) {}

    // One pass over the running agent bees: finds and reads their logs and
    // returns the entries to broadcast, in the order added. Bees not in
    // `work` stop being tracked.
    std::vector<TokenUsage> pass(const std::vector<AgentBee>& work);
    // Forgets every bee (no agent bee runs).
    void clear() { table_.clear(); }

    const std::unordered_map<std::string, TrackedSession>& table() const { return table_; }

private:
    void start_tracking(const AgentBee& bee, const std::filesystem::path& log, std::vector<TokenUsage>& out);
    void follow(const AgentBee& bee, TrackedSession& s, std::vector<TokenUsage>& out);

    std::filesystem::path home_;
    std::unordered_map<std::string, TrackedSession> table_;
};

struct WatcherTiming {
    std::chrono::milliseconds pass_interval{5000};  // after a pass with agent bees
    std::chrono::milliseconds idle_interval{15000};  // tracking off, or no agent bee
};

// Starts the "token-watcher" thread; a thread that cannot start is skipped.
// The thread runs as long as the ProcessManager exists.
void start_token_watcher(std::shared_ptr<App> app, std::shared_ptr<ProcessManager> processes,
                         TokenTrackingFlag tracking);
void start_token_watcher(std::shared_ptr<App> app, std::shared_ptr<ProcessManager> processes,
                         TokenTrackingFlag tracking, WatcherTiming timing);

}  // namespace quorvala::token_watcher
