// /proc parsing, the process sampler and the metrics:update payload.

#include "core/json.hpp"
#include "figures/log_fixtures.hpp"
#include "figures/proc_stat.hpp"
#include "figures/resource_monitor.hpp"
#include "support/temp_home.hpp"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <cmath>
#include <limits>
#include <thread>

using namespace quorvala;
using namespace quorvala::proc_stat;
using quorvala::test::write_file;

namespace {

// A stat line with the given command name and CPU/start figures.
std::string stat_line(const std::string& comm, uint64_t utime, uint64_t stime, uint64_t start) {
    // Counted from the state letter after the closing parenthesis, utime is the 12th value, stime
    // the 13th and starttime the 20th. The values between them are fillers that hold these
    // positions, so adding or dropping one shifts what the parser reads.
    return "4242 (" + comm + ") S 1 4242 4242 34816 4242 4194560 1021 0 0 0 " + std::to_string(utime) + " " +
           std::to_string(stime) + " 0 0 20 0 1 0 " + std::to_string(start) +
           " 10260480 1234 18446744073709551615 1 1 0 0 0 0 65536 4 65538 0 0 0 17 3 0 0 0 0 0\n";
}

// A child process that idles (or spins) until killed.
class Child {
public:
    explicit Child(bool spin) {
        pid_ = ::fork();
        if (pid_ == 0) {
            // The child stays in one of these loops for good, so it never returns from the
            // constructor to run the test's own code a second time.
            if (spin) {
                // volatile makes each step a real access, so the compiler cannot drop the loop and
                // the child does use CPU time.
                volatile uint64_t n = 0;
                for (;;) n = n + 1;
            }
            for (;;) ::pause();
        }
    }
    ~Child() { stop(); }
    void stop() {
        // Guards a second call, as when the destructor runs after an explicit stop(), and a failed
        // fork, which leaves -1: kill() with -1 would signal every process the user may signal.
        // Waiting for the child also matters, since an unreaped one would keep its /proc entry.
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
    }
    uint32_t pid() const { return static_cast<uint32_t>(pid_); }

private:
    pid_t pid_;
};

}  // namespace

TEST(ParseStat, FieldsAfterTheLastParenthesis) {
    struct Case {
        const char* name;
        std::string comm;
    };
    // The fake fields are laid out to catch a parser that stops at the first parenthesis: it would
    // read state R and 999 for utime, stime and starttime alike.
    const Case cases[] = {
        {"plain", "bash"},
        {"spaces", "my cmd x"},
        {"close-open inside", "a) (b"},
        {"fake fields inside", "x) R 1 2 3 4 5 6 7 8 9 10 999 999 1 1 1 1 1 1 999"},
        {"empty", ""},
    };
    for (const auto& c : cases) {
        auto f = parse_stat(stat_line(c.comm, 150, 25, 98765));
        ASSERT_TRUE(f) << c.name;
        EXPECT_EQ(f->state, 'S') << c.name;
        EXPECT_EQ(f->utime, 150u) << c.name;
        EXPECT_EQ(f->stime, 25u) << c.name;
        EXPECT_EQ(f->starttime, 98765u) << c.name;
    }
}

TEST(ParseStat, RejectsLinesThatAreNotStatLines) {
    const std::string good = stat_line("sh", 1, 2, 3);
    // Most of these lines differ from a good one in a single point: no pid, a pid that is no
    // number, a missing space after the name, or a starttime too large for 64 bits.
    const std::string bad[] = {
        "",
        "4242 (sh",
        "4242 sh) S 1",
        "(sh) S 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20",
        "x (sh) S 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20",
        good.substr(0, good.find(" 20 0 1 0")),               // cut before starttime
        "4242 (sh) S 1 2 3 4 5 6 7 8 9 10 -11 12 13 14 15 16 17 18 19",  // negative utime
        "4242 (sh) S 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 99999999999999999999999",
        "4242 (sh)S 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20",
    };
    for (const auto& line : bad) EXPECT_EQ(parse_stat(line), std::nullopt) << line;
}

TEST(ParseStatm, ResidentIsTheSecondField) {
    EXPECT_EQ(parse_statm_resident("2504 1234 300 200 0 400 0\n"), 1234u);
    // Zero resident pages is a valid reading and must stay distinct from nullopt, which means the
    // field is missing or is no number.
    EXPECT_EQ(parse_statm_resident("0 0 0 0 0 0 0"), 0u);
    EXPECT_EQ(parse_statm_resident("2504"), std::nullopt);
    EXPECT_EQ(parse_statm_resident("2504 x 3"), std::nullopt);
    EXPECT_EQ(parse_statm_resident(""), std::nullopt);
}

TEST(Sampler, MeasuresRealProcessesAndDropsEndedOnes) {
    Child idle(false), busy(true), gone(false);
    // The pid is saved first because stop() sets it to -1.
    const uint32_t gone_pid = gone.pid();
    gone.stop();

    ProcessSampler sampler;
    sampler.refresh({idle.pid(), busy.pid(), gone_pid});
    EXPECT_EQ(sampler.size(), 2u);
    EXPECT_EQ(sampler.get(gone_pid), std::nullopt);
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    sampler.refresh({idle.pid(), busy.pid()});

    auto i = sampler.get(idle.pid());
    auto b = sampler.get(busy.pid());
    ASSERT_TRUE(i && b);
    // Percent of one core: a spinning child is near 100 on an idle machine and
    // well above nothing on a loaded one; an idle one stays near 0.
    EXPECT_LT(i->cpu_percent, 5.0f);
    // Over the 400 ms between the two refreshes, 5 percent of a core is 20 ms of CPU time, which
    // the spinning child should reach even on a crowded machine. The upper bound leaves some room
    // above 100 for timing error.
    EXPECT_GT(b->cpu_percent, 5.0f);
    EXPECT_LT(b->cpu_percent, 110.0f);
    EXPECT_GT(i->memory_bytes, 0u);

    // The resident figure is statm's second field in bytes.
    std::string statm;
    std::getline(std::ifstream("/proc/" + std::to_string(idle.pid()) + "/statm"), statm);
    EXPECT_EQ(i->memory_bytes, *parse_statm_resident(statm) * static_cast<uint64_t>(sysconf(_SC_PAGESIZE)));

    // A process that ended leaves at the next refresh; one not asked for too.
    busy.stop();
    sampler.refresh({idle.pid(), busy.pid()});
    EXPECT_EQ(sampler.get(busy.pid()), std::nullopt);
    // The idle child is still running here, so the empty table comes from leaving it out of the
    // list.
    sampler.refresh({});
    EXPECT_EQ(sampler.size(), 0u);
}

TEST(Sampler, ReadsAProcFolderWhoseCommandNameHoldsParentheses) {
    test::TempDir proc;
    write_file(proc / "77/stat", stat_line("evil) (name", 10, 10, 1));
    write_file(proc / "77/statm", "100 25 0 0 0 0 0\n");
    // Its statm is fine, so the missing entry for 78 shows that an unreadable stat alone drops a
    // process. 79 has no folder at all.
    write_file(proc / "78/stat", "78 (broken\n");
    write_file(proc / "78/statm", "100 25 0 0 0 0 0\n");
    ProcessSampler sampler(proc.path().string());
    sampler.refresh({77, 78, 79});
    auto s = sampler.get(77);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->memory_bytes, 25u * static_cast<uint64_t>(sysconf(_SC_PAGESIZE)));
    // There has been just one refresh, so no earlier reading exists to compare with; the figure
    // must still be a finite number.
    EXPECT_TRUE(std::isfinite(s->cpu_percent));
    EXPECT_EQ(sampler.get(78), std::nullopt);
    EXPECT_EQ(sampler.get(79), std::nullopt);
}

TEST(ResourceMonitor, SampleLeavesOutBeesWhoseProcessHasGone) {
    Child a(false), gone(false);
    const uint32_t gone_pid = gone.pid();
    gone.stop();
    ProcessSampler sampler;
    // No refresh goes before this call, yet the entry carries a memory figure: sample() refreshes
    // the sampler itself.
    const auto entries = resource_monitor::sample(sampler, {{"alive", a.pid()}, {"dead", gone_pid}});
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].bee_id, "alive");
    EXPECT_EQ(entries[0].pid, a.pid());
    EXPECT_GT(entries[0].memory_bytes, 0u);
}

TEST(ResourceMonitor, PayloadKeysInOrderWithShortestFloatsAndNullForNonFinite) {
    // 12.3f widened to double would print as 12.300000190734863, so the payload has to keep the
    // float's shortest form. JSON has no NaN or infinity, hence null for both.
    const auto payload = resource_monitor::metrics_payload({
        {"b1", 42, 12.3f, 1048576},
        {"b2", 43, std::numeric_limits<float>::quiet_NaN(), 0},
        {"b3", 44, std::numeric_limits<float>::infinity(), 1},
        {"b4", 45, 0.0f, 2},
    });
    EXPECT_EQ(json::dump(payload),
              R"({"processes":[{"beeId":"b1","pid":42,"cpuPercent":12.3,"memoryBytes":1048576},)"
              R"({"beeId":"b2","pid":43,"cpuPercent":null,"memoryBytes":0},)"
              R"({"beeId":"b3","pid":44,"cpuPercent":null,"memoryBytes":1},)"
              R"({"beeId":"b4","pid":45,"cpuPercent":0.0,"memoryBytes":2}]})");
}
