#include "core/shell_env.hpp"

#include "core/json.hpp"
#include "core/utf8.hpp"

#include <chrono>
#include <cstdlib>
#include <mutex>
#include <optional>

namespace quorvala::shell_env {

namespace {

using Clock = std::chrono::steady_clock;

struct Cache {
    std::mutex mutex;
    std::optional<std::pair<process::Env, Clock::time_point>> entry;
};

Cache& cache() {
    static Cache c;
    return c;
}

// A login shell whose start-up files wait for input must not hold every spawn
// hostage: past this, its session is killed and the own environment is used.
constexpr auto kCaptureTimeout = std::chrono::seconds(10);

}  // namespace

process::Env parse_env_output(const std::string& raw) {
    process::Env env;
    const std::string text = utf8::sanitize(raw);
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        size_t next = end == std::string::npos ? text.size() : end + 1;
        if (end == std::string::npos) end = text.size();
        std::string_view line(text.data() + start, end - start);
        if (end < text.size() && !line.empty() && line.back() == '\r') line.remove_suffix(1);
        size_t eq = line.find('=');
        if (eq != std::string_view::npos && eq > 0 && line.substr(0, eq).find(' ') == std::string_view::npos) {
            env[std::string(line.substr(0, eq))] = std::string(line.substr(eq + 1));
        }
        start = next;
    }
    return env;
}

process::Env capture_login_env() {
    Cache& c = cache();
    std::lock_guard lock(c.mutex);
    if (c.entry && std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - c.entry->second).count() <= 599) {
        return c.entry->first;
    }
    const char* shell_var = std::getenv("SHELL");
    std::string shell = (shell_var && utf8::valid(shell_var)) ? shell_var : "/bin/sh";

    process::SpawnOptions opts;
    opts.argv = {shell, "-ilc", "env"};
    opts.new_session = true;  // no controlling terminal; lets a timeout kill the whole session
    process::Env result;
    // Standard error goes to the null device: a job a start-up file leaves
    // running in the background may hold it for as long as it likes.
    auto out = process::run(opts, kCaptureTimeout, process::StderrTo::Null);
    if (out && !out.value().timed_out && out.value().exited_ok()) {
        result = parse_env_output(out.value().out);
    } else {
        result = process::current_env();
    }
    c.entry.emplace(result, Clock::now());
    return result;
}

void reset_cache_for_tests() {
    std::lock_guard lock(cache().mutex);
    cache().entry.reset();
}

}  // namespace quorvala::shell_env
