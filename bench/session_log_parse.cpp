// Session-log reading rate: a 200 MB Claude Code transcript read and counted
// by the token watcher from scratch, then a pass over the unchanged log.
// Prints MB/s and the bytes read by the second pass (from /proc/self/io).

#include "figures/token_watcher.hpp"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

using namespace quorvala::token_watcher;
namespace stdfs = std::filesystem;

namespace {

// Draws from the caller's generator and moves it on, so the order of calls determines the text.
std::string word(std::mt19937_64& rng, size_t n) {
    std::string s;
    for (size_t k = 0; k < n; ++k) s += static_cast<char>('a' + rng() % 26);
    return s;
}

// Text as transcripts hold it: prose and code with escaped quotes, line
// breaks and terminal colour codes.
std::string body(std::mt19937_64& rng) {
    std::string text;
    // Between 200 and 6199 bytes. The loop stops at the first size at or above this, so the text
    // can run over by a word and its separator.
    const size_t len = 200 + rng() % 6000;
    while (text.size() < len) {
        text += word(rng, 1 + rng() % 9);
        // Values 4 to 13 fall to the default, so 10 of 14 separators are plain spaces. The escapes
        // are written as JSON source, with the backslash in the text, so line can insert the
        // result into a string literal without escaping it again.
        switch (rng() % 14) {
            case 0: text += "\\n"; break;
            case 1: text += "\\\""; break;
            case 2: text += "\\u001b[0m"; break;
            case 3: text += " \xC3\xA9 "; break;
            default: text += ' ';
        }
    }
    return text;
}

std::string line(std::mt19937_64& rng, size_t i) {
    const std::string uuid = word(rng, 8) + "-" + word(rng, 4) + "-" + word(rng, 4) + "-" + word(rng, 12);
    const std::string head = R"({"parentUuid":")" + uuid +
                             R"(","isSidechain":false,"userType":"external","cwd":"/home/dev/project","sessionId":")" +
                             uuid + R"(","version":"1.0.51","gitBranch":"main",)";
    // Even lines are assistant messages with a usage block and a cost, and odd ones are tool
    // results without either. Half of the log therefore adds to the totals, while the rest still
    // has to be read.
    if (i % 2 == 0)
        return head + R"("message":{"id":"msg_01)" + word(rng, 20) +
               R"(","type":"message","role":"assistant","model":"claude-sonnet-4-20250514","content":[{"type":"text","text":")" +
               body(rng) +
               R"("}],"stop_reason":null,"stop_sequence":null,"usage":{"input_tokens":4,"cache_creation_input_tokens":2425,"cache_read_input_tokens":13951,"output_tokens":)" +
               std::to_string(rng() % 1000) + R"(,"service_tier":"standard"}},"requestId":"req_011)" + word(rng, 20) +
               R"(","type":"assistant","uuid":")" + uuid + R"(","timestamp":"2025-07-14T10:00:00.000Z","costUSD":0.0123})";
    return head + R"("type":"user","message":{"role":"user","content":[{"tool_use_id":"toolu_01)" + word(rng, 20) +
           R"(","type":"tool_result","content":")" + body(rng) + R"(","is_error":false}]},"uuid":")" + uuid +
           R"(","timestamp":"2025-07-14T10:00:01.000Z","toolUseResult":{"stdout":")" + body(rng) +
           R"(","stderr":"","interrupted":false,"isImage":false}})";
}

// rchar counts the bytes returned by read calls, including those served from the page cache, so it
// shows re-reading that disk counters would miss. The result is 0 when the file cannot be read.
uint64_t bytes_read_by_process() {
    std::ifstream io("/proc/self/io");
    std::string key;
    uint64_t v = 0;
    while (io >> key >> v)
        if (key == "rchar:") return v;
    return 0;
}

double seconds_since(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

}  // namespace

int main(int argc, char** argv) {
    // The argument is in MiB. The shift by 20 turns the default 200 into 209715200 bytes.
    const uint64_t target = (argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 200) << 20;
    const stdfs::path home = stdfs::temp_directory_path() / ("quorvala-bench-" + std::to_string(::getpid()));
    // The directory name is the working directory /home/dev/project with its slashes turned into
    // dashes. It belongs with the cwd in the log lines and the path in work below, so all three
    // must change together.
    const stdfs::path dir = home / ".claude/projects/-home-dev-project";
    stdfs::create_directories(dir);
    const stdfs::path log = dir / "session.jsonl";
    uint64_t size = 0;
    size_t lines = 0;
    {
        // The fixed seed makes repeated runs of one build write the same log, so their rates can
        // be compared. The enclosing block closes the file, and so flushes it, before a tracker
        // opens it.
        std::mt19937_64 rng(7);
        std::ofstream out(log, std::ios::binary);
        while (size < target) {
            // line gets the index before the increment, so the first line is number 0. The line
            // break is counted too, and the log may exceed the target by part of one line.
            const std::string l = line(rng, lines++) + "\n";
            out << l;
            size += l.size();
        }
    }
    const double mb = static_cast<double>(size) / (1 << 20);
    std::printf("log: %.1f MB, %zu lines\n", mb, lines);

    const std::vector<AgentBee> work{{"bee", "/home/dev/project", AgentKind::Claude}};
    double best = 1e9;
    TokenUsage first{};
    for (int round = 0; round < 3; ++round) {
        // A new tracker in each round starts with no memory of the log, so all three rounds read
        // it in full. The fastest one is reported, which filters out disturbance by other
        // processes.
        TokenTracker tracker(home);
        const auto t0 = std::chrono::steady_clock::now();
        const auto entries = tracker.pass(work);
        best = std::min(best, seconds_since(t0));
        // Stays all zero if a pass returns no entries, and the totals printed below then show that
        // nothing was recognised.
        if (!entries.empty()) first = entries.back();
    }
    std::printf("first pass (discover, read, parse): %.3f s, %.0f MB/s  [goal >= 200 MB/s]\n", best, mb / best);
    std::printf("  totals: input %llu output %llu cache-read %llu cache-creation %llu cost %.4f\n",
                static_cast<unsigned long long>(first.totals.input_tokens),
                static_cast<unsigned long long>(first.totals.output_tokens),
                static_cast<unsigned long long>(first.totals.cache_read_tokens),
                static_cast<unsigned long long>(first.totals.cache_creation_tokens), first.totals.total_cost_usd);

    // This tracker makes one untimed pass first. The timed pass has to use the same object, since
    // that is where the position reached in the log can be remembered.
    TokenTracker tracker(home);
    tracker.pass(work);
    // Reading /proc/self/io counts itself; measure that and take it off.
    const uint64_t probe = bytes_read_by_process();
    // Each reading shows the bytes of the readings before it. If one costs 100 bytes, the values
    // run 1000, 1100, 1200 and, with no log reads, 1300. The last difference of 100 less the
    // overhead of 100 leaves 0.
    const uint64_t overhead = bytes_read_by_process() - probe;
    const uint64_t before = bytes_read_by_process();
    const auto t0 = std::chrono::steady_clock::now();
    const auto again = tracker.pass(work);
    const double idle = seconds_since(t0);
    const uint64_t read = bytes_read_by_process() - before - overhead;
    std::printf("pass over the unchanged log: %.1f us, %llu bytes read, %zu entries\n", idle * 1e6,
                static_cast<unsigned long long>(read), again.size());

    // With an error code, a failed removal does not throw, so it cannot spoil a finished run.
    std::error_code ec;
    stdfs::remove_all(home, ec);
    return 0;
}
