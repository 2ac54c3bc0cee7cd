/*
 * Finds the session log an agent keeps for a folder and turns its text into token totals. A
 * command is classified to a kind, discover_session() maps kind, folder and home to a path, and
 * the incremental readers take a byte offset and give back the next one, so a caller can follow a
 * growing file in steps. The parsers treat token counts differently: Claude lines add to the
 * totals, Codex lines replace them with newer running totals, and Gemini text is summed from zero.
 * Nothing is remembered here between calls; totals and offsets belong to the caller.
 */
#include "figures/session_logs.hpp"

#include "core/json_scan.hpp"
#include "core/utf8.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <system_error>

namespace quorvala::session_logs {

namespace stdfs = std::filesystem;

const char* to_string(AgentKind k) {
    switch (k) {
        case AgentKind::Claude: return "claude";
        case AgentKind::Codex: return "codex";
        case AgentKind::Gemini: return "gemini";
    }
    // Reached only by a value outside the enumerators.
    return "";
}

std::optional<AgentKind> classify_command(std::string_view command) {
    // Lower-casing only has to be exact for the ASCII letters the agent names
    // are made of. Besides the ASCII capitals, the only characters whose lower
    // case holds an ASCII letter are U+0130 (to "i" and a combining dot) and
    // U+212A KELVIN SIGN (to "k"); every other character lower-cases to
    // non-ASCII bytes and can neither make nor break a match, so it is kept.
    std::string lower;
    // U+0130 grows from two bytes to three, so the spare room covers the first eight of them
    // without a reallocation.
    lower.reserve(command.size() + 8);
    for (size_t i = 0; i < command.size(); ++i) {
        const auto c = static_cast<unsigned char>(command[i]);
        if (c >= 'A' && c <= 'Z') {
            lower += static_cast<char>(c - 'A' + 'a');
        } else if (c == 0xC4 && i + 1 < command.size() && static_cast<unsigned char>(command[i + 1]) == 0xB0) {
            // The combining dot stays behind the "i". A dotted capital at the end of "GEMINI"
            // therefore still matches, while one in the middle splits the name and does not.
            lower += "i\xCC\x87";
            ++i;
        } else if (c == 0xE2 && command.substr(i, 3) == "\xE2\x84\xAA") {
            lower += 'k';
            i += 2;
        } else {
            lower += static_cast<char>(c);
        }
    }
    // A substring anywhere is enough, and the order decides between several: "codex --profile
    // claude" counts as Claude.
    if (lower.find("claude") != std::string::npos) return AgentKind::Claude;
    if (lower.find("codex") != std::string::npos) return AgentKind::Codex;
    if (lower.find("gemini") != std::string::npos) return AgentKind::Gemini;
    return std::nullopt;
}

namespace {

using json_scan::Found;
using json_scan::Query;
using json_scan::ValueKind;

// Compares with the room left before adding, because the sum itself would wrap. A total 5 below
// the maximum plus 9 stays at the maximum.
inline void add_saturating(uint64_t& total, uint64_t v) {
    total = v > std::numeric_limits<uint64_t>::max() - total ? std::numeric_limits<uint64_t>::max() : total + v;
}

// The Claude Code keys.
constexpr Query kClaudeQueries[] = {
    {{"message", "usage", "input_tokens"}, 3, false},
    {{"message", "usage", "output_tokens"}, 3, false},
    {{"message", "usage", "cache_read_input_tokens"}, 3, false},
    {{"message", "usage", "cache_creation_input_tokens"}, 3, false},
    {{"costUSD"}, 1, false},
};

// The Codex keys.
constexpr Query kCodexQueries[] = {
    {{"type"}, 1, true},
    {{"payload", "type"}, 2, true},
    {{"payload", "info", "total_token_usage"}, 3, false},
    {{"payload", "info", "total_token_usage", "input_tokens"}, 4, false},
    {{"payload", "info", "total_token_usage", "output_tokens"}, 4, false},
    {{"payload", "info", "total_token_usage", "cached_input_tokens"}, 4, false},
};

// Kept apart from the usage keys: is_codex_header_for() needs just the line type and the folder
// recorded in it.
constexpr Query kCodexHeaderQueries[] = {
    {{"type"}, 1, true},
    {{"payload", "cwd"}, 2, true},
};

}  // namespace

void parse_claude_line(std::string_view line, TokenTotals& totals) {
    Found f[5];
    // A line the scanner rejects leaves the totals untouched.
    if (!json_scan::scan(line, kClaudeQueries, f)) return;
    uint64_t* const targets[] = {&totals.input_tokens, &totals.output_tokens, &totals.cache_read_tokens,
                                 &totals.cache_creation_tokens};
    // The results are in query order, so entry i of kClaudeQueries must name the count that
    // targets[i] points to; reordering one list alone would credit tokens to the wrong total. A
    // count that is absent, negative or fractional is passed over.
    for (size_t i = 0; i < 4; ++i)
        if (f[i].kind == ValueKind::Unsigned) add_saturating(*targets[i], f[i].u);
    // A cost written as a whole number, such as 1, does not arrive as Float, so each numeric kind
    // is accepted. The value replaces the earlier one and is not added.
    const ValueKind cost = f[4].kind;
    if (cost == ValueKind::Unsigned || cost == ValueKind::Signed || cost == ValueKind::Float)
        totals.total_cost_usd = f[4].d;
}

void parse_claude_lines(const std::vector<std::string>& lines, TokenTotals& totals) {
    for (const auto& l : lines) parse_claude_line(l, totals);
}

void parse_codex_line(std::string_view line, TokenTotals& totals) {
    Found f[6];
    if (!json_scan::scan(line, kCodexQueries, f)) return;
    if (f[0].kind != ValueKind::String || f[0].s != "event_msg") return;
    if (f[1].kind != ValueKind::String || f[1].s != "token_count") return;
    // Without the usage object the event carries no counts, and the totals of earlier lines stand.
    if (f[2].kind == ValueKind::None) return;
    // These counts are running totals, so they are assigned: lines with 100 and then 250 give 250,
    // not 350. A count missing from this line keeps its older value.
    if (f[3].kind == ValueKind::Unsigned) totals.input_tokens = f[3].u;
    if (f[4].kind == ValueKind::Unsigned) totals.output_tokens = f[4].u;
    if (f[5].kind == ValueKind::Unsigned) totals.cache_read_tokens = f[5].u;
}

void parse_codex_lines(const std::vector<std::string>& lines, TokenTotals& totals) {
    for (const auto& l : lines) parse_codex_line(l, totals);
}

// The recorded folder must equal `folder_text` byte for byte; "/srv/app/" does not match
// "/srv/app".
bool is_codex_header_for(std::string_view line, std::string_view folder_text) {
    Found f[2];
    if (!json_scan::scan(line, kCodexHeaderQueries, f)) return false;
    return f[0].kind == ValueKind::String && f[0].s == "session_meta" && f[1].kind == ValueKind::String &&
           f[1].s == folder_text;
}

// Works on plain text, without parsing the JSON around it. Callers include the quotes in `key`, so
// a longer name that merely ends in the same word does not match. From "n" : 42, it reads 42 and
// ignores the rest. Just the first occurrence of the key is tried, and a value that does not start
// with a digit, such as a quoted number or a negative one, gives nullopt.
std::optional<uint64_t> extract_json_number(std::string_view line, std::string_view key) {
    const size_t at = line.find(key);
    if (at == std::string_view::npos) return std::nullopt;
    size_t i = at + key.size();
    while (i < line.size()) {
        const size_t n = utf8::white_space_at(line, i);
        if (!n) break;
        i += n;
    }
    if (i >= line.size() || line[i] != ':') return std::nullopt;
    ++i;
    while (i < line.size()) {
        const size_t n = utf8::white_space_at(line, i);
        if (!n) break;
        i += n;
    }
    const size_t digits_start = i;
    uint64_t v = 0;
    bool overflow = false;
    for (; i < line.size() && line[i] >= '0' && line[i] <= '9'; ++i) {
        const uint64_t d = static_cast<uint64_t>(line[i] - '0');
        // Tests whether v * 10 + d fits before computing it. With v at 1844674407370955161 the
        // digit 5 just reaches the maximum, while 6 sets the overflow mark. The loop then runs on
        // to the end of the digits, and the number is refused as a whole.
        if (v > (std::numeric_limits<uint64_t>::max() - d) / 10) overflow = true;
        else v = v * 10 + d;
    }
    if (i == digits_start || overflow) return std::nullopt;
    return v;
}

// The sums start at zero and overwrite the three totals at the end, so the result covers exactly
// the text passed in. Giving it a later piece alone would drop what earlier pieces held.
void parse_gemini_text(std::string_view text, TokenTotals& totals) {
    uint64_t input = 0, output = 0, cached = 0;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t nl = text.find('\n', pos);
        std::string_view line = text.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
        // Without a final line feed the rest of the text is the last line, and it is counted too.
        pos = nl == std::string_view::npos ? text.size() : nl + 1;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        // A line that is not valid UTF-8 is passed over; the rest still counts.
        if (!utf8::valid(line)) continue;
        line = utf8::trim(line);
        while (!line.empty() && line.back() == ',') line.remove_suffix(1);
        // Each key is looked up on its own, so one line may hold one, several or none of the
        // counts.
        if (auto v = extract_json_number(line, "\"input_token_count\"")) add_saturating(input, *v);
        if (auto v = extract_json_number(line, "\"output_token_count\"")) add_saturating(output, *v);
        if (auto v = extract_json_number(line, "\"cached_content_token_count\"")) add_saturating(cached, *v);
    }
    totals.input_tokens = input;
    totals.output_tokens = output;
    totals.cache_read_tokens = cached;
}

// ---------------------------------------------------------------------------
// Files

std::optional<int64_t> file_time(const stdfs::path& path) {
    struct statx stx {};
    if (::statx(AT_FDCWD, path.c_str(), 0, STATX_BTIME | STATX_MTIME, &stx) != 0) return std::nullopt;
    const auto ns = [](const struct statx_timestamp& t) {
        return static_cast<int64_t>(t.tv_sec) * 1'000'000'000 + static_cast<int64_t>(t.tv_nsec);
    };
    // The mask says which times the file system really supplied. Some keep no creation time, and
    // then the modification time stands in.
    if (stx.stx_mask & STATX_BTIME) return ns(stx.stx_btime);
    if (stx.stx_mask & STATX_MTIME) return ns(stx.stx_mtime);
    return std::nullopt;
}

namespace {

// Owns one read-only descriptor for the length of a scope. Copying is disabled because two owners
// would close the same number twice. Reads name their offset, so there is no file position to keep
// track of. Callers check ok() before reading.
class Fd {
public:
    explicit Fd(const stdfs::path& path) : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    bool ok() const { return fd_ >= 0; }
    std::optional<uint64_t> size() const {
        struct stat st {};
        if (::fstat(fd_, &st) != 0) return std::nullopt;
        return static_cast<uint64_t>(st.st_size);
    }
    // pread, retried on EINTR; -1 on error.
    ssize_t read_at(char* buf, size_t len, uint64_t offset) const {
        for (;;) {
            const ssize_t n = ::pread(fd_, buf, len, static_cast<off_t>(offset));
            if (n >= 0 || errno != EINTR) return n;
        }
    }

private:
    int fd_;
};

constexpr size_t kReadBuffer = 8192;

// Lists a folder's entries; an error ends the listing (what was read stays).
// Returns false when the folder cannot be opened.
bool list_dir(const stdfs::path& dir, std::vector<stdfs::directory_entry>& out) {
    std::error_code ec;
    stdfs::directory_iterator it(dir, ec);
    if (ec) return false;
    // On an error, increment(ec) does not throw but leaves the iterator at the end, which also
    // stops the loop.
    for (; it != stdfs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        out.push_back(*it);
    }
    return true;
}

bool has_jsonl_extension(const stdfs::path& p) { return p.extension() == ".jsonl"; }

// Sub-folders (not links to folders) of `dir`, by name, highest first.
std::vector<stdfs::path> subfolders_descending(const stdfs::path& dir) {
    std::vector<stdfs::directory_entry> entries;
    // The result can be ignored: a folder that cannot be opened leaves the list empty and is
    // treated as having no sub-folders.
    list_dir(dir, entries);
    std::vector<stdfs::path> out;
    for (const auto& e : entries) {
        std::error_code ec;
        if (e.is_directory(ec) && !e.is_symlink(ec) && !ec) out.push_back(e.path());
    }
    // Names compare as text, which gives date order only for zero-padded numbers: "10" ranks above
    // "09", but a bare "9" would rank above "10".
    std::sort(out.begin(), out.end(), [](const stdfs::path& a, const stdfs::path& b) {
        return a.filename().native() > b.filename().native();
    });
    return out;
}

// Up to `max_lines` first lines of a file ("\r\n" endings accepted); lines that
// are not valid UTF-8 count but are returned as nullopt.
std::vector<std::optional<std::string>> first_lines(const stdfs::path& path, size_t max_lines) {
    std::vector<std::optional<std::string>> lines;
    Fd fd(path);
    if (!fd.ok()) return lines;
    char buf[kReadBuffer];
    std::string current;
    uint64_t offset = 0;
    auto finish = [&] {
        if (!current.empty() && current.back() == '\r') current.pop_back();
        if (utf8::valid(current)) lines.emplace_back(std::move(current));
        else lines.emplace_back(std::nullopt);
        // After the move the string's content is unspecified, so it is cleared before the next
        // line is gathered in it.
        current.clear();
    };
    while (lines.size() < max_lines) {
        const ssize_t n = fd.read_at(buf, sizeof buf, offset);
        if (n <= 0) {
            // A last line without a line feed counts at the real end of the file, but not after a
            // read error, when its text may be cut short.
            if (n == 0 && !current.empty()) finish();
            break;
        }
        offset += static_cast<uint64_t>(n);
        std::string_view chunk(buf, static_cast<size_t>(n));
        // The limit is tested here as well, since one buffer can hold many more lines than were
        // asked for.
        while (!chunk.empty() && lines.size() < max_lines) {
            const size_t nl = chunk.find('\n');
            if (nl == std::string_view::npos) {
                current.append(chunk);
                break;
            }
            current.append(chunk.substr(0, nl));
            chunk.remove_prefix(nl + 1);
            finish();
        }
    }
    return lines;
}

}  // namespace

// "/srv/app" becomes "-srv-app", the folder that discover_session() opens under .claude/projects.
std::string claude_folder_name(std::string_view folder_text) {
    std::string name(folder_text);
    std::replace(name.begin(), name.end(), '/', '-');
    return name;
}

// Walks the year, month and day folders from the highest name down and returns the first file
// whose opening lines name the folder. Older days are not opened once a newer one has matched.
// Folders that cannot be listed are passed over.
std::optional<stdfs::path> find_codex_session(std::string_view folder_text, const stdfs::path& home) {
    const stdfs::path sessions = home / ".codex" / "sessions";
    {
        std::error_code ec;
        stdfs::directory_iterator probe(sessions, ec);
        if (ec) return std::nullopt;
    }
    for (const auto& year : subfolders_descending(sessions)) {
        for (const auto& month : subfolders_descending(year)) {
            for (const auto& day : subfolders_descending(month)) {
                std::vector<stdfs::directory_entry> entries;
                if (!list_dir(day, entries)) continue;
                // The time is fetched once per file before sorting, so the comparisons see fixed
                // values even while a log is being written.
                struct Candidate {
                    stdfs::path path;
                    // An empty optional compares below every time, which puts such files last in
                    // the descending sort.
                    std::optional<int64_t> time;
                };
                std::vector<Candidate> files;
                for (const auto& e : entries)
                    if (has_jsonl_extension(e.path())) files.push_back({e.path(), file_time(e.path())});
                // Newest first; files without a time last; ties keep the listing order.
                std::stable_sort(files.begin(), files.end(),
                                 [](const Candidate& a, const Candidate& b) { return a.time > b.time; });
                for (const auto& f : files) {
                    // Looking at five lines keeps the cost of rejecting a long log small. A line
                    // that is not valid UTF-8 uses up one of the five.
                    for (const auto& line : first_lines(f.path, 5))
                        if (line && is_codex_header_for(*line, folder_text)) return f.path;
                }
            }
        }
    }
    return std::nullopt;
}

std::optional<stdfs::path> discover_session(AgentKind kind, std::string_view folder_text, const stdfs::path& home) {
    switch (kind) {
        case AgentKind::Claude: {
            std::vector<stdfs::directory_entry> entries;
            if (!list_dir(home / ".claude" / "projects" / claude_folder_name(folder_text), entries))
                return std::nullopt;
            std::optional<stdfs::path> best;
            std::optional<int64_t> best_time;
            for (const auto& e : entries) {
                if (!has_jsonl_extension(e.path())) continue;
                const auto t = file_time(e.path());
                // The latest time wins, a later entry on a tie; no time ranks lowest.
                if (!best || t >= best_time) {
                    best = e.path();
                    best_time = t;
                }
            }
            return best;
        }
        case AgentKind::Codex: return find_codex_session(folder_text, home);
        case AgentKind::Gemini: {
            // There is one log for the whole home folder, so `folder_text` plays no part here.
            const stdfs::path log = home / ".gemini" / "telemetry.log";
            struct stat st {};
            if (::stat(log.c_str(), &st) != 0) return std::nullopt;
            return log;
        }
    }
    return std::nullopt;
}

// Returns the offset just past the last complete line; passing it to the next call neither repeats
// nor loses a line. If the file cannot be opened or has not grown past `offset`, the same offset
// comes back and `on_line` is not called.
uint64_t for_each_new_line(const stdfs::path& path, uint64_t offset,
                           const std::function<void(std::string_view)>& on_line) {
    Fd fd(path);
    if (!fd.ok()) return offset;
    const auto size = fd.size();
    if (!size || *size <= offset) return offset;

    char buf[kReadBuffer];
    std::string partial;       // the start of a line that runs past the buffer
    uint64_t consumed = offset;  // just past the last complete line
    uint64_t read_pos = offset;
    auto deliver = [&](std::string_view line) {
        // Invalid and blank lines are dropped here, yet their bytes still count as consumed, so
        // they are not read again.
        if (!utf8::valid(line)) return;
        line = utf8::trim(line);
        if (!line.empty()) on_line(line);
    };
    for (;;) {
        const ssize_t n = fd.read_at(buf, sizeof buf, read_pos);
        if (n <= 0) break;
        read_pos += static_cast<uint64_t>(n);
        std::string_view chunk(buf, static_cast<size_t>(n));
        while (!chunk.empty()) {
            const void* hit = std::memchr(chunk.data(), '\n', chunk.size());
            if (!hit) {
                partial.append(chunk);
                break;
            }
            // The length takes in the line feed, so that chunk and offset move past it; trim()
            // removes it from the delivered text.
            const size_t len = static_cast<size_t>(static_cast<const char*>(hit) - chunk.data()) + 1;
            if (partial.empty()) {
                // The view points into `buf` or `partial`, both reused afterwards, so `on_line`
                // must copy what it wants to keep.
                deliver(chunk.substr(0, len));
            } else {
                partial.append(chunk.substr(0, len));
                deliver(partial);
                partial.clear();
            }
            chunk.remove_prefix(len);
        }
        // Everything consumed so far is complete lines; `partial` waits for its
        // line feed and is read again by a later call if it never comes now.
        consumed = read_pos - partial.size();
    }
    // For "ab\ncd" read from 0, five bytes are read and two wait in `partial`, so this is 3 and
    // the next call starts at "cd".
    return consumed;
}

// Gives the offset from which for_each_new_line() would deliver only lines completed later. It
// searches backwards for the last line feed, so a long file normally costs one or two reads.
std::optional<uint64_t> complete_lines_end(const stdfs::path& path) {
    Fd fd(path);
    if (!fd.ok()) return std::nullopt;
    const auto size = fd.size();
    if (!size) return std::nullopt;
    char buf[kReadBuffer];
    uint64_t end = *size;
    while (end > 0) {
        // A file of 10000 bytes is searched as 1808 to 10000 first and then as 0 to 1808.
        const uint64_t start = end > sizeof buf ? end - sizeof buf : 0;
        const ssize_t n = fd.read_at(buf, static_cast<size_t>(end - start), start);
        // The range lies within the size taken above, so reading nothing means the file has
        // changed; that is reported as a failure, not as an offset.
        if (n <= 0) return std::nullopt;
        for (ssize_t i = n; i > 0; --i)
            if (buf[i - 1] == '\n') return start + static_cast<uint64_t>(i);
        end = start;
    }
    // No line is complete yet, so reading has to start at the beginning.
    return 0;
}

NewLines read_new_lines(const stdfs::path& path, uint64_t offset) {
    NewLines r;
    r.offset = for_each_new_line(path, offset, [&](std::string_view l) { r.lines.emplace_back(l); });
    return r;
}

// Takes the bytes as they stand, an unfinished last line included. Nothing is checked as UTF-8
// here, because parse_gemini_text() does that line by line.
NewText read_new_text(const stdfs::path& path, uint64_t offset) {
    NewText r;
    // Set first, so that each early return leaves the caller's offset where it was.
    r.size = offset;
    Fd fd(path);
    if (!fd.ok()) return r;
    const auto size = fd.size();
    if (!size) return r;
    if (offset >= *size) return r;
    char buf[kReadBuffer];
    uint64_t pos = offset;
    for (;;) {
        const ssize_t n = fd.read_at(buf, sizeof buf, pos);
        if (n <= 0) break;  // end of file, or a read error ends the text here
        r.text.append(buf, static_cast<size_t>(n));
        pos += static_cast<uint64_t>(n);
    }
    r.size = *size;
    return r;
}

}  // namespace quorvala::session_logs
