// Finding and reading the agent CLIs' own session logs: Claude Code's project
// transcripts, Codex's dated session files and Gemini CLI's telemetry log.
// Plain functions without state; the token watcher keeps paths, offsets and
// totals.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvala::session_logs {

enum class AgentKind { Claude, Codex, Gemini };

const char* to_string(AgentKind k);

// Classifies a bee's command: lower-cased, "claude" wins over "codex", which
// wins over "gemini"; anything else is not an agent bee.
std::optional<AgentKind> classify_command(std::string_view command);

struct TokenTotals {
    uint64_t input_tokens = 0;
    uint64_t output_tokens = 0;
    uint64_t cache_read_tokens = 0;
    uint64_t cache_creation_tokens = 0;
    double total_cost_usd = 0.0;

    bool operator==(const TokenTotals&) const = default;
};

// Creation time of a file (statx birth time), else its modification time;
// nullopt when its metadata cannot be read. Nanoseconds since 1970.
std::optional<int64_t> file_time(const std::filesystem::path& path);

// The Claude Code project folder name of a working folder: every "/" becomes "-".
std::string claude_folder_name(std::string_view folder_text);

// The current log of an agent bee working in `folder_text` ("." without one).
std::optional<std::filesystem::path> discover_session(AgentKind kind, std::string_view folder_text,
                                                      const std::filesystem::path& home);
// The newest Codex session file whose header names `folder_text`.
std::optional<std::filesystem::path> find_codex_session(std::string_view folder_text,
                                                        const std::filesystem::path& home);

// Calls `on_line` with every complete line appended after `offset`, trimmed,
// oldest first, skipping lines that are empty after trimming or are not valid
// UTF-8 (their bytes are still consumed). A last line whose line feed has not
// been written yet is left for a later call. Returns the offset just past the
// last complete line, or `offset` unchanged when the file cannot be opened or
// is not longer than `offset`.
uint64_t for_each_new_line(const std::filesystem::path& path, uint64_t offset,
                           const std::function<void(std::string_view)>& on_line);

// The offset just past the file's last line feed (0 when it has none): where
// reading starts so that a line still being written is not cut in two.
// nullopt when the file cannot be read.
std::optional<uint64_t> complete_lines_end(const std::filesystem::path& path);

struct NewLines {
    std::vector<std::string> lines;
    uint64_t offset = 0;
};
// for_each_new_line, collecting the lines.
NewLines read_new_lines(const std::filesystem::path& path, uint64_t offset);

struct NewText {
    std::string text;
    uint64_t size = 0;
};
// The bytes from `offset` to the end and the file's size; empty text and
// `offset` when the file cannot be opened or is not longer than `offset`.
NewText read_new_text(const std::filesystem::path& path, uint64_t offset);

// Claude Code: adds /message/usage's four token counts, and takes the last
// top-level costUSD.
void parse_claude_line(std::string_view line, TokenTotals& totals);
void parse_claude_lines(const std::vector<std::string>& lines, TokenTotals& totals);

// Codex: the last token_count event's total_token_usage replaces input,
// output and cache-read tokens.
void parse_codex_line(std::string_view line, TokenTotals& totals);
void parse_codex_lines(const std::vector<std::string>& lines, TokenTotals& totals);

// Whether a Codex line is the session header naming `folder_text`.
bool is_codex_header_for(std::string_view line, std::string_view folder_text);

// Gemini CLI: sums of the three quoted counters over every line of the log
// replace input, output and cache-read tokens.
void parse_gemini_text(std::string_view text, TokenTotals& totals);

// The run of digits after `key`, optional whitespace and a colon; nullopt
// when there is none or it does not fit in 64 bits.
std::optional<uint64_t> extract_json_number(std::string_view line, std::string_view key);

}  // namespace quorvala::session_logs
