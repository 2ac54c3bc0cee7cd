// The resource monitor's own cost: CPU time of the sampling thread per pass
// and per bee, with 100 idle bees (plain `sleep` children).

#include "core/process.hpp"
#include "figures/proc_stat.hpp"
#include "figures/resource_monitor.hpp"

#include <signal.h>
#include <sys/wait.h>
#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unordered_map>

using namespace quorvala;

namespace {

// Counts CPU time of the calling thread only. It therefore measures the sampling just because main
// calls sample on its own thread, and time spent asleep or in the children is left out.
double thread_cpu_seconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

}  // namespace

int main(int argc, char** argv) {
    const int bees = argc > 1 ? std::atoi(argv[1]) : 100;
    const int passes = argc > 2 ? std::atoi(argv[2]) : 200;
    std::unordered_map<std::string, uint32_t> running;
    std::vector<pid_t> children;
    for (int i = 0; i < bees; ++i) {
        process::SpawnOptions o;
        // The children must outlive all passes, or later passes would sample fewer live processes.
        o.argv = {"sleep", "600"};
        auto c = process::spawn(o);
        if (!c.ok()) {
            std::fprintf(stderr, "cannot start sleep\n");
            return 1;
        }
        children.push_back(c.value().pid);
        running["bee-" + std::to_string(i)] = static_cast<uint32_t>(c.value().pid);
    }

    // One sampler serves all passes, as its state is what makes the later ones cheaper.
    proc_stat::ProcessSampler sampler;
    // The first pass opens each process's files; later passes reuse them.
    double t0 = thread_cpu_seconds();
    auto entries = resource_monitor::sample(sampler, running);
    const double first = thread_cpu_seconds() - t0;
    // Built after the first figure was taken, so that figure covers sampling alone.
    size_t payload_bytes = json::dump(resource_monitor::metrics_payload(entries)).size();

    t0 = thread_cpu_seconds();
    for (int p = 0; p < passes; ++p) {
        entries = resource_monitor::sample(sampler, running);
        payload_bytes = json::dump(resource_monitor::metrics_payload(entries)).size();
    }
    // Needs at least one pass. With 200 passes taking 0.1 s of CPU the result is 0.5 ms per pass,
    // or 5 us for each of 100 bees.
    const double per_pass = (thread_cpu_seconds() - t0) / passes;

    std::printf("bees: %d, entries per pass: %zu, payload: %zu bytes\n", bees, entries.size(), payload_bytes);
    std::printf("first pass: %.3f ms CPU\n", first * 1e3);
    std::printf("steady pass (sample + payload): %.3f ms CPU per pass, %.2f us per bee  [goal < 1 ms per pass]\n",
                per_pass * 1e3, per_pass * 1e6 / bees);

    // All children are signalled before the first wait, so they end side by side.
    for (pid_t pid : children) ::kill(pid, SIGKILL);
    for (pid_t pid : children) ::waitpid(pid, nullptr, 0);
    return 0;
}
