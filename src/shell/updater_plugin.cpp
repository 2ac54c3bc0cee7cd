// The updater plugin: the page's check, download, install and
// download_and_install. Each runs on a thread of its own ("updater") and
// answers when done; one at a time. The page never names an address: it
// gets a release id from check and passes it back.
#include "core/thread.hpp"
#include "shell/shell_app.hpp"
#include "shell/updater/fetch.hpp"
#include "shell/updater/install.hpp"
#include "shell/updater/updater.hpp"

#include <spdlog/spdlog.h>

#include <map>
#include <memory>
#include <mutex>
#include <optional>

namespace quorvala::shell {

namespace {

using updater::Release;
using updater::Updater;
using updater::VerifiedPackage;

// `package` is empty until a download has verified, and an install moves it out again.
struct Pending {
    Release release;
    std::optional<VerifiedPackage> package;
};

// Shared by the four page handlers and the jobs they start. `m` guards `busy`, `next_rid` and
// `releases`; `updater` is called without it, through const methods only, so slow work never holds
// the lock.
struct UpdaterState {
    explicit UpdaterState(Updater u) : updater(std::move(u)) {}
    Updater updater;
    std::mutex m;
    bool busy = false;
    uint64_t next_rid = 1;
    std::map<uint64_t, Pending> releases;
};

using Reply = std::function<void(bool, std::string)>;

// What an operation answers the page: ok with a JSON value, or an error text.
struct Outcome {
    bool ok;
    std::string json;
};

// Logs the failure and returns the reason as a JSON string for the page. A reason that starts with
// kNoUpdateHost is logged as information, not as a warning.
Outcome failed(const std::string& what, const std::string& why) {
    if (why.rfind(updater::kNoUpdateHost, 0) == 0)
        spdlog::info("Update {} skipped: {}", what, why);
    else
        spdlog::warn("Update {} failed: {}", what, why);
    return {false, json::dump(Json(why))};
}

// Runs `job` on the updater thread unless another operation is running; the
// next operation may start as soon as the page has its answer.
void run_job(const std::shared_ptr<UpdaterState>& st, const Reply& reply, const std::string& what,
             std::function<Outcome()> job) {
    {
        std::lock_guard g(st->m);
        if (st->busy) {
            reply(false, json::dump(Json("another update operation is running")));
            return;
        }
        // Claimed under the same lock as the test above, so two calls arriving together cannot
        // both start a job.
        st->busy = true;
    }
    // The thread is detached, so the closure holds its own copies of `st` and `reply`, which keep
    // both alive until the job has answered.
    const bool started = thread::start_detached("updater", [st, reply, job = std::move(job)] {
        const Outcome a = job();
        {
            // Cleared before the reply goes out: a page that starts the next operation on hearing
            // the answer would otherwise be refused as busy.
            std::lock_guard g(st->m);
            st->busy = false;
        }
        reply(a.ok, a.json);
    });
    if (!started) {
        // No thread: the operation fails and the page hears why.
        {
            // The job that would have cleared the flag never runs, and leaving it set would refuse
            // every later operation.
            std::lock_guard g(st->m);
            st->busy = false;
        }
        const Outcome a = failed(what, "failed to spawn thread");
        reply(a.ok, a.json);
    }
}

// Accepts only a non-negative integer: 1 passes, while -1, 1.5 and "1" count as a missing id.
std::optional<uint64_t> rid_of(const Json& args) {
    auto it = args.find("rid");
    if (it == args.end() || !it->is_number_unsigned()) return std::nullopt;
    return it->get<uint64_t>();
}

// Downloads (and verifies) the release `rid` unless it is already; nullopt
// when done.
std::optional<Outcome> ensure_downloaded(UpdaterState& st, uint64_t rid, const std::string& what) {
    // A copy, so that the download below can run without the lock.
    Release release;
    {
        std::lock_guard g(st.m);
        auto it = st.releases.find(rid);
        if (it == st.releases.end()) return failed(what, "unknown update");
        // Already downloaded and verified, so a repeated download succeeds at once without
        // fetching again.
        if (it->second.package) return std::nullopt;
        release = it->second.release;
    }
    auto package = st.updater.download(release);
    if (!package) return failed(what, package.error());
    std::lock_guard g(st.m);
    // Looked up afresh because the lock was released during the download. `busy` keeps a check
    // from clearing the map in the meantime.
    if (auto it = st.releases.find(rid); it != st.releases.end()) it->second.package.emplace(std::move(package.value()));
    return std::nullopt;
}

// Uses up the id: the package leaves the map and its entry is erased before the install starts.
// After a failed install the same id is therefore unknown, and the page has to check again.
Outcome install_downloaded(UpdaterState& st, uint64_t rid, const std::string& what) {
    std::optional<VerifiedPackage> package;
    {
        std::lock_guard g(st.m);
        auto it = st.releases.find(rid);
        if (it == st.releases.end() || !it->second.package) return failed(what, "the update has not been downloaded");
        package = std::move(it->second.package);
        st.releases.erase(it);
    }
    // Runs without the lock on the local package, whose file goes when this function returns,
    // whether the install worked or not.
    if (auto ok = st.updater.install(*package); !ok) return failed(what, ok.error());
    spdlog::info("Update installed into {}", st.updater.config().executable.string());
    return {true, "null"};
}

}  // namespace

// Leftovers are removed before the handlers are registered, so the cleanup cannot meet a file that
// one of this run's own downloads has made.
void register_updater_plugin(ShellApp& app) {
    const Manifest& m = app.context().manifest;
    // What an install cut off last time left beside the executable.
    for (const auto& name : updater::remove_stale_updates(updater::running_executable()))
        spdlog::info("Removed {}, left by an update that did not finish", name);
    auto st = std::make_shared<UpdaterState>(
        Updater(updater::config_from_settings(m.updater, m.version, updater::running_executable())));

    app.register_plugin("updater", {
        {"check", [st](PluginCall& c) {
             run_job(st, c.reply, "check", [st]() -> Outcome {
                 auto found = st->updater.check();
                 if (!found) return failed("check", found.error());
                 // No newer release is a success with null, which the page can tell from a
                 // failure.
                 if (!found.value()) return {true, "null"};
                 const Release& r = *found.value();
                 uint64_t rid;
                 {
                     std::lock_guard g(st->m);
                     // Ids count up from 1 and are not reused. If a second check also finds a
                     // release it gets 2, and 1 is then unknown instead of naming the new release.
                     rid = st->next_rid++;
                     st->releases.clear();  // only the latest check's release can be installed
                     st->releases[rid] = Pending{r, std::nullopt};
                 }
                 const std::string& current = st->updater.config().current_version;
                 spdlog::info("Update available: {} (running {})", r.version, current);
                 // An empty date or empty notes reach the page as null, not as an empty string.
                 return {true, json::dump(Json{{"rid", rid},
                                               {"currentVersion", current},
                                               {"version", r.version},
                                               {"date", r.date.empty() ? Json() : Json(r.date)},
                                               {"body", r.notes.empty() ? Json() : Json(r.notes)}})};
             });
         }},
        {"download", [st](PluginCall& c) {
             // A call without a usable id is answered right here on the calling thread; it neither
             // needs the updater to be idle nor marks it busy.
             const auto rid = rid_of(c.args);
             if (!rid) {
                 const Outcome a = failed("download", "missing update id");
                 return c.reply(a.ok, a.json);
             }
             run_job(st, c.reply, "download", [st, rid = *rid]() -> Outcome {
                 if (auto failure = ensure_downloaded(*st, rid, "download")) return *failure;
                 return {true, "null"};
             });
         }},
        {"install", [st](PluginCall& c) {
             const auto rid = rid_of(c.args);
             if (!rid) {
                 const Outcome a = failed("install", "missing update id");
                 return c.reply(a.ok, a.json);
             }
             // Does not download by itself: an id whose package has not been fetched yet gets an
             // error.
             run_job(st, c.reply, "install", [st, rid = *rid] { return install_downloaded(*st, rid, "install"); });
         }},
        {"download_and_install", [st](PluginCall& c) {
             const auto rid = rid_of(c.args);
             if (!rid) {
                 const Outcome a = failed("download and install", "missing update id");
                 return c.reply(a.ok, a.json);
             }
             // Both steps form one job, so `busy` stays set between them and no check can replace
             // the release before it is installed. If the package was downloaded earlier, the
             // first step returns at once.
             run_job(st, c.reply, "download and install", [st, rid = *rid]() -> Outcome {
                 if (auto failure = ensure_downloaded(*st, rid, "download and install")) return *failure;
                 return install_downloaded(*st, rid, "download and install");
             });
         }},
    });
}

}  // namespace quorvala::shell
