/*
 * Turns the text of two /proc files per process into a CPU percentage and a resident byte count.
 * refresh() takes one clock reading and walks the requested pids, reading each through descriptors
 * kept in the table and reopening by pid when that fails. read_entry() passes the text to the two
 * parsers and stores the tick count and time as the baseline for the next difference. A generation
 * number, raised once per refresh, marks the entries asked for; unmarked ones are closed and
 * dropped. get() just looks up what the last refresh stored.
 */
#include "figures/proc_stat.hpp"

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <string>

namespace quorvala::proc_stat {

namespace {

// The number must fill the whole field: "12x", "-1" and a value past 64 bits all fail.
bool parse_u64(std::string_view s, uint64_t& out) {
    if (s.empty()) return false;
    const auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    return ec == std::errc() && p == s.data() + s.size();
}

// Splits at single spaces (and a final line feed).
template <typename F>
void for_each_field(std::string_view s, F&& f) {
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.remove_suffix(1);
    size_t index = 0;
    while (!s.empty()) {
        const size_t sp = s.find(' ');
        // The last field has no space after it; substr() with npos then takes all that is left. A
        // callback returning false ends the walk early.
        if (!f(index++, s.substr(0, sp))) return;
        if (sp == std::string_view::npos) return;
        s.remove_prefix(sp + 1);
    }
}

int64_t boottime_ns() {
    timespec ts{};
    // Start times in /proc/<pid>/stat count from boot with suspended time included, so the clock
    // they are subtracted from must include it too.
    clock_gettime(CLOCK_BOOTTIME, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

// Reads a small /proc file from its start; -1 on error.
ssize_t read_proc(int fd, char* buf, size_t len) {
    for (;;) {
        // Reading at offset 0 each time gets fresh text from a descriptor that stays open.
        const ssize_t n = ::pread(fd, buf, len, 0);
        if (n >= 0 || errno != EINTR) return n;
    }
}

}  // namespace

std::optional<StatFields> parse_stat(std::string_view text) {
    // "<pid> (<comm>) <state> <ppid> ...": the pid, then the name between the
    // first "(" and the last ")".
    const size_t open = text.find('(');
    const size_t close = text.rfind(')');
    if (open == std::string_view::npos || close == std::string_view::npos || close < open) return std::nullopt;
    uint64_t pid = 0;
    std::string_view head = text.substr(0, open);
    // "42 (" leaves the head "42 ", so the digits are parsed without that one required space.
    if (head.size() < 2 || head.back() != ' ' || !parse_u64(head.substr(0, head.size() - 1), pid)) return std::nullopt;
    std::string_view rest = text.substr(close + 1);
    if (rest.size() < 2 || rest[0] != ' ') return std::nullopt;
    rest.remove_prefix(1);

    // After the name: field 3 (state) is index 0, so field n is index n - 3.
    StatFields f;
    size_t seen = 0;
    bool ok = true;
    for_each_field(rest, [&](size_t i, std::string_view v) {
        seen = i + 1;
        switch (i) {
            case 0:
                if (v.size() != 1) ok = false;
                else f.state = v[0];
                break;
            case 11: ok = parse_u64(v, f.utime); break;
            case 12: ok = parse_u64(v, f.stime); break;
            case 19: ok = parse_u64(v, f.starttime); break;
            default: break;
        }
        // Index 19 is the last field needed, so a complete line stops here with `seen` at 20 and a
        // shorter one fails the check below.
        return ok && i < 19;
    });
    if (!ok || seen < 20) return std::nullopt;
    return f;
}

std::optional<uint64_t> parse_statm_resident(std::string_view text) {
    std::optional<uint64_t> resident;
    bool ok = true;
    for_each_field(text, [&](size_t i, std::string_view v) {
        uint64_t n = 0;
        if (!parse_u64(v, n)) {
            ok = false;
            return false;
        }
        if (i == 1) {
            resident = n;
            return false;
        }
        return true;
    });
    if (!ok) return std::nullopt;
    // Still empty when the text had a single field, so that case is nullopt too.
    return resident;
}

ProcessSampler::ProcessSampler(std::string proc_root)
    : proc_root_(std::move(proc_root)),
      ticks_per_second_(static_cast<double>(sysconf(_SC_CLK_TCK) > 0 ? sysconf(_SC_CLK_TCK) : 100)),
      page_size_(static_cast<uint64_t>(sysconf(_SC_PAGESIZE) > 0 ? sysconf(_SC_PAGESIZE) : 4096)) {}

ProcessSampler::~ProcessSampler() {
    for (auto& [pid, e] : table_) close_entry(e);
}

// Setting both to -1 makes a second call harmless; refresh() makes one after open_entry() has
// already closed a half-opened entry.
void ProcessSampler::close_entry(Entry& e) {
    if (e.stat_fd >= 0) ::close(e.stat_fd);
    if (e.statm_fd >= 0) ::close(e.statm_fd);
    e.stat_fd = e.statm_fd = -1;
}

bool ProcessSampler::open_entry(uint32_t pid, Entry& e) const {
    const std::string dir = proc_root_ + "/" + std::to_string(pid);
    e.stat_fd = ::open((dir + "/stat").c_str(), O_RDONLY | O_CLOEXEC);
    e.statm_fd = e.stat_fd >= 0 ? ::open((dir + "/statm").c_str(), O_RDONLY | O_CLOEXEC) : -1;
    if (e.statm_fd < 0) {
        close_entry(e);
        return false;
    }
    return true;
}

bool ProcessSampler::read_entry(Entry& e, int64_t now_ns, bool first) const {
    char buf[1024];
    const ssize_t n = read_proc(e.stat_fd, buf, sizeof buf - 1);
    if (n <= 0) return false;
    const auto stat = parse_stat(std::string_view(buf, static_cast<size_t>(n)));
    if (!stat) return false;
    const ssize_t m = read_proc(e.statm_fd, buf, sizeof buf - 1);
    if (m <= 0) return false;
    const auto resident = parse_statm_resident(std::string_view(buf, static_cast<size_t>(m)));
    if (!resident) return false;

    const uint64_t ticks = stat->utime + stat->stime;
    double cpu_seconds, wall_seconds;
    if (first) {
        // Average over the process's life so far.
        cpu_seconds = static_cast<double>(ticks) / ticks_per_second_;
        wall_seconds = static_cast<double>(now_ns) / 1e9 - static_cast<double>(stat->starttime) / ticks_per_second_;
    } else {
        // A tick count below the stored one counts as no CPU time, as the unsigned difference
        // would wrap to a huge number.
        cpu_seconds = static_cast<double>(ticks >= e.cpu_ticks ? ticks - e.cpu_ticks : 0) / ticks_per_second_;
        wall_seconds = static_cast<double>(now_ns - e.sampled_ns) / 1e9;
    }
    // At 100 ticks per second, 50 new ticks over 5 s give 0.5 / 5 * 100 = 10 percent. Several busy
    // threads can take it past 100.
    e.sample.cpu_percent = wall_seconds > 0 ? static_cast<float>(cpu_seconds / wall_seconds * 100.0) : 0.0f;
    e.sample.memory_bytes = *resident * page_size_;
    e.cpu_ticks = ticks;
    e.sampled_ns = now_ns;
    return true;
}

void ProcessSampler::refresh(const std::vector<uint32_t>& pids) {
    const int64_t now = boottime_ns();
    // Raised before the loop, so a new entry, still at 0, does not look already visited.
    ++generation_;
    for (uint32_t pid : pids) {
        auto [it, inserted] = table_.try_emplace(pid);
        Entry& e = it->second;
        // A second look with the same `now` would span no time and overwrite the CPU figure with
        // 0.
        if (e.generation == generation_) continue;  // listed twice
        e.generation = generation_;
        bool ok = !inserted && read_entry(e, now, false);
        if (!ok) {
            // New, or gone; the id may already belong to a new process.
            close_entry(e);
            ok = open_entry(pid, e) && read_entry(e, now, true);
        }
        if (!ok) {
            close_entry(e);
            table_.erase(it);
        }
    }
    for (auto it = table_.begin(); it != table_.end();) {
        if (it->second.generation == generation_) {
            ++it;
        } else {
            close_entry(it->second);
            it = table_.erase(it);
        }
    }
}

std::optional<Sample> ProcessSampler::get(uint32_t pid) const {
    auto it = table_.find(pid);
    if (it == table_.end()) return std::nullopt;
    return it->second.sample;
}

}  // namespace quorvala::proc_stat
