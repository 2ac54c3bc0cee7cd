// Drain rate of a flooding bee: the raw pseudo-terminal read loop with no
// channel, the bee runtime with no channel, and the runtime into an
// in-process counting channel (the page's channel in the real window is
// measured by bench/pty_channel_e2e.mjs).
//
//   bench_pty_drain [bytes]     (default 200000000)
//   bench_pty_drain --command CMD   the raw drain only, of CMD run by sh -c
//                                   (the limit bench/terminal_flood_e2e.mjs compares with)
#include "bees/process_manager.hpp"
#include "bees/pty_bridge.hpp"
#include "core/shell_env.hpp"
#include "support/null_app.hpp"

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>

using namespace quorvala;
using Clock = std::chrono::steady_clock;

namespace {

// Turns the app's events into something the bench can block on. Names are kept in a list, so an
// event emitted before wait_for is called is still found and the wait returns at once.
class BenchApp : public test::NullApp {
public:
    void emit_text(const std::string& event, std::string) override {
        std::lock_guard g(m_);
        events_.push_back(event);
        cv_.notify_all();
    }
    void wait_for(const std::string& event) {
        std::unique_lock l(m_);
        // The predicate is checked under the lock before sleeping and after each wake-up, so
        // neither an early event nor a spurious wake-up does harm.
        cv_.wait(l, [&] {
            for (auto& e : events_)
                if (e == event) return true;
            return false;
        });
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    std::vector<std::string> events_;
};

// Counts bytes and messages and drops the data, so the difference to the run without a channel is
// the cost of delivery alone. The counters are atomic because send may run on another thread than
// the one that prints them.
class CountingChannel : public OutputChannel {
public:
    bool send(const uint8_t*, size_t len) override {
        bytes += len;
        ++messages;
        return true;
    }
    uint64_t id() const override { return 1; }
    std::atomic<uint64_t> bytes{0};
    std::atomic<uint64_t> messages{0};
};

std::string flood_command(uint64_t bytes) {
    // The shell sees '\0', which tr reads as the zero byte. The flood is one long run of "a"
    // without line breaks, so the terminal has no newline to expand and the byte count stays as
    // requested.
    return "head -c " + std::to_string(bytes) + " /dev/zero | tr '\\0' a";
}

// Looks for a thread of this process by name. A thread that has not started yet looks the same as
// one that has ended, so callers must know that it was started.
bool reader_alive(const std::string& name) {
    for (const auto& e : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream f(e.path() / "comm");
        std::string comm;
        std::getline(f, comm);
        if (comm == name) return true;
    }
    return false;
}

double mbps(uint64_t bytes, double secs) { return secs > 0 ? static_cast<double>(bytes) / 1e6 / secs : 0; }

// The plain loop: 4096-byte reads of the master until end of output.
void raw(const std::string& command, double& rate) {
    auto h = pty_bridge::spawn_pty(command, std::nullopt, {}, 80, 24, false);
    if (!h) {
        std::fprintf(stderr, "spawn failed: %s\n", h.error().display().c_str());
        std::exit(1);
    }
    const int fd = h.value().master->fd;
    uint8_t buf[4096];
    uint64_t got = 0;
    const auto t0 = Clock::now();
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n > 0) {
            got += static_cast<uint64_t>(n);
        } else if (n < 0 && errno == EAGAIN) {
            // Nothing is ready on the non-blocking master, so this sleeps without a time limit
            // until output or a hang-up arrives, and the loop reads again.
            struct pollfd p {fd, POLLIN, 0};
            ::poll(&p, 1, -1);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            // Reached at end of file or on any other error. On Linux a master read fails with EIO
            // once the last slave descriptor is closed, so an error is the usual end here.
            break;
        }
    }
    const double secs = std::chrono::duration<double>(Clock::now() - t0).count();
    // Uses the bytes really received, which matters for --command, where the amount is not known
    // beforehand. 200000000 bytes in 0.5 s give 400 MB/s, with a megabyte of 1e6 bytes.
    rate = mbps(got, secs);
    std::printf("raw pty drain:            %11llu bytes in %6.3f s = %8.1f MB/s\n",
                static_cast<unsigned long long>(got), secs, rate);
    // The child is reaped after the clock has been read, so its exit is not part of the rate.
    pid_t pid = h.value().child;
    int st;
    ::waitpid(pid, &st, 0);
}

void runtime(uint64_t bytes, bool with_channel, double& rate) {
    auto app = std::make_shared<BenchApp>();
    ProcessManager pm;
    auto ch = std::make_shared<CountingChannel>();
    const std::string id = with_channel ? "bench-ch" : "bench";
    // The clock starts before the bee is spawned, so the start-up counts here, while raw starts
    // its clock after the spawn.
    const auto t0 = Clock::now();
    BeeConfig config;
    config.command = flood_command(bytes);
    auto r = pm.spawn_bee(id, id, config, false, with_channel ? ch : nullptr, app);
    if (!r) {
        std::fprintf(stderr, "spawn failed: %s\n", r.error().display().c_str());
        std::exit(1);
    }
    // The scan below takes a missing thread for a finished one, so the bee's status event is
    // awaited before it begins.
    app->wait_for("bee:status:" + id);
    // Linux keeps only 15 characters of a thread name. "pty-read-bench-ch" has 17 and is looked up
    // as "pty-read-bench-", while "pty-read-bench" fits whole.
    const std::string reader = ("pty-read-" + id).substr(0, 15);
    while (reader_alive(reader)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const double secs = std::chrono::duration<double>(Clock::now() - t0).count();
    // Based on the requested bytes. With a channel, the line printed below shows the bytes that
    // really arrived, so a loss would be visible there.
    rate = mbps(bytes, secs);
    if (with_channel) {
        std::printf("runtime, counting channel: %10llu bytes in %6.3f s = %8.1f MB/s (%llu messages)\n",
                    static_cast<unsigned long long>(ch->bytes.load()), secs, rate,
                    static_cast<unsigned long long>(ch->messages.load()));
    } else {
        std::printf("runtime, no channel:      %11llu bytes in %6.3f s = %8.1f MB/s\n",
                    static_cast<unsigned long long>(bytes), secs, rate);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 2 && std::string(argv[1]) == "--command") {
        double rate = 0;
        raw(argv[2], rate);
        return 0;
    }
    const uint64_t bytes = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 200000000ULL;
    (void)shell_env::capture_login_env();  // not part of the measurement
    double raw_rate = 0, rt = 0, rt_ch = 0;
    raw(flood_command(bytes), raw_rate);
    runtime(bytes, false, rt);
    runtime(bytes, true, rt_ch);
    std::printf("ratio runtime/raw:        %.2f\n", raw_rate > 0 ? rt / raw_rate : 0);
    std::printf("ratio channel/raw:        %.2f\n", raw_rate > 0 ? rt_ch / raw_rate : 0);
    return 0;
}
