// CPU time and resident memory of given processes, from /proc.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace quorvala::proc_stat {

// The fields of /proc/<pid>/stat the sampler uses.
struct StatFields {
    char state = '?';
    uint64_t utime = 0;      // user CPU time, clock ticks
    uint64_t stime = 0;      // system CPU time, clock ticks
    uint64_t starttime = 0;  // start after boot, clock ticks
};

// Parses the text of /proc/<pid>/stat. The command name is in parentheses and
// may itself hold spaces and parentheses, so the fields are read after the
// last ")". nullopt for anything that is not such a line.
std::optional<StatFields> parse_stat(std::string_view text);

// The resident page count, the second field of /proc/<pid>/statm.
std::optional<uint64_t> parse_statm_resident(std::string_view text);

struct Sample {
    float cpu_percent = 0.0f;  // of one core
    uint64_t memory_bytes = 0;
};

// Samples a chosen set of processes. Each CPU figure covers the time since the
// sampler's previous look at the same process; at the first look it is the
// average over the process's life so far. The /proc files of a sampled
// process stay open between refreshes, so a refresh costs two reads per
// process, and a recycled process id can never be mistaken for the process
// that held it before (the old files fail once that process is gone).
class ProcessSampler {
public:
    explicit ProcessSampler(std::string proc_root = "/proc");
    ~ProcessSampler();
    ProcessSampler(const ProcessSampler&) = delete;
    ProcessSampler& operator=(const ProcessSampler&) = delete;

    // Samples exactly these processes; forgets every other one and those that
    // have ended.
    void refresh(const std::vector<uint32_t>& pids);
    std::optional<Sample> get(uint32_t pid) const;
    size_t size() const { return table_.size(); }

private:
    struct Entry {
        int stat_fd = -1;
        int statm_fd = -1;
        uint64_t cpu_ticks = 0;
        int64_t sampled_ns = 0;
        uint64_t generation = 0;  // the refresh that last asked for it
        Sample sample;
    };
    bool open_entry(uint32_t pid, Entry& e) const;
    bool read_entry(Entry& e, int64_t now_ns, bool first) const;
    static void close_entry(Entry& e);

    std::string proc_root_;
    std::unordered_map<uint32_t, Entry> table_;
    uint64_t generation_ = 0;
    double ticks_per_second_;
    uint64_t page_size_;
};

}  // namespace quorvala::proc_stat
