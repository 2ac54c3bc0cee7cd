// Small helpers to lay out agent session logs under a temporary HOME.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

namespace quorvala::test {

inline void write_file(const std::filesystem::path& p, const std::string& bytes) {
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
}

inline void append_file(const std::filesystem::path& p, const std::string& bytes) {
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary | std::ios::app) << bytes;
}

// File times order files by creation; keep created files apart in time even
// on file systems with coarse timestamps.
inline void tick() { std::this_thread::sleep_for(std::chrono::milliseconds(15)); }

// One Claude Code transcript line with usage (and optionally a cost).
inline std::string claude_usage(uint64_t in, uint64_t out, uint64_t cache_read = 0, uint64_t cache_creation = 0,
                                const std::string& cost = "") {
    std::string l = R"({"type":"assistant","message":{"role":"assistant","content":[{"type":"text","text":"ok"}],)"
                    R"("usage":{"input_tokens":)" + std::to_string(in) + R"(,"output_tokens":)" + std::to_string(out) +
                    R"(,"cache_read_input_tokens":)" + std::to_string(cache_read) +
                    R"(,"cache_creation_input_tokens":)" + std::to_string(cache_creation) + "}}";
    if (!cost.empty()) l += R"(,"costUSD":)" + cost;
    return l + "}";
}

// Codex session header naming a working folder.
inline std::string codex_header(const std::string& cwd) {
    return R"({"timestamp":"2025-01-01T00:00:00Z","type":"session_meta","payload":{"id":"x","cwd":")" + cwd +
           R"(","originator":"codex_cli_rs"}})";
}

// Codex token_count event with running totals.
inline std::string codex_tokens(uint64_t in, uint64_t out, uint64_t cached) {
    return R"({"type":"event_msg","payload":{"type":"token_count","info":{"total_token_usage":{"input_tokens":)" +
           std::to_string(in) + R"(,"cached_input_tokens":)" + std::to_string(cached) + R"(,"output_tokens":)" +
           std::to_string(out) + R"(,"total_tokens":1},"model_context_window":1000}}})";
}

}  // namespace quorvala::test
