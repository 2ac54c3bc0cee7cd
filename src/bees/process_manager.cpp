#include "bees/process_manager.hpp"

#include "bees/bee_table.hpp"
#include "bees/pty_bridge.hpp"
#include "bees/pty_writer.hpp"
#include "core/process.hpp"
#include "core/thread.hpp"

#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <future>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <thread>

namespace quorvala {

namespace {

constexpr auto kKillGrace = std::chrono::milliseconds(500);
constexpr auto kDrainGrace = std::chrono::milliseconds(250);
constexpr auto kAutoRestartDelay = std::chrono::seconds(2);

// Sends `sig` to the bee's process group and, while it has not been reaped
// (so its pid cannot have been reused), to its process.
void signal_tree(const ChildState& st, int sig) {
    std::lock_guard g(st.m);
    process::kill_group(st.pid, sig, st.reaped);
}

void forget_dying(BeeTable& table, const std::shared_ptr<ChildState>& st) {
    std::lock_guard g(table.dying_m);
    table.dying.erase(std::remove(table.dying.begin(), table.dying.end(), st), table.dying.end());
}

// SIGTERM now, SIGKILL 500 ms later on a short-lived thread. Until then the
// tree is listed as dying, so an exit meanwhile can end it at once.
void kill_tree(const std::shared_ptr<BeeTable>& table, const std::shared_ptr<ChildState>& st) {
    if (!st || st->pid <= 1) return;
    {
        std::lock_guard g(st->m);
        st->killing = true;
    }
    signal_tree(*st, SIGTERM);
    {
        std::lock_guard g(table->dying_m);
        table->dying.push_back(st);
    }
    const bool started = table->start_thread("kill-" + std::to_string(st->pid), [table, st] {
        std::this_thread::sleep_for(kKillGrace);
        signal_tree(*st, SIGKILL);
        st->done();
        forget_dying(*table, st);
    });
    if (!started) {  // no thread for the grace period: end it now
        signal_tree(*st, SIGKILL);
        st->done();
        forget_dying(*table, st);
    }
}

// Stops a bee taken out of the table: Ctrl-C when nothing waits to be
// written (never waiting for the terminal), its input closed (writes still
// waiting fail), then the process-tree kill when the process still runs.
// Marks a change of the table's list, under its writer's lock.
void list_changed(BeeTable& table) {
    static std::atomic<uint64_t> last{0};
    table.list_stamp = ++last;
}

void stop_removed(const std::shared_ptr<BeeTable>& table, ManagedBee& bee, bool ctrl_c) {
    if (bee.writer) {
        if (ctrl_c) bee.writer->write_byte_nowait(0x03);
        bee.writer->close();
    }
    if (bee.info.pid) kill_tree(table, bee.child);
}

Json status_payload(const std::string& id, std::optional<int32_t> code, BeeStatus status) {
    Json j = Json::object();
    j["beeId"] = id;
    j["exitCode"] = code ? Json(*code) : Json(nullptr);
    j["status"] = to_string(status);
    return j;
}

// Starts the child watcher; false when its thread cannot be started.
bool spawn_child_watcher(std::shared_ptr<BeeTable> table, const std::string& id, const std::string& name,
                         const BeeConfig& config, std::shared_ptr<ChildState> child,
                         std::shared_ptr<OutputState> output, std::shared_ptr<App> app) {
    const thread::Starter start_thread = table->start_thread;
    return start_thread(
        "child-watch-" + id, [table = std::move(table), id, name, config, child = std::move(child),
                              output = std::move(output), app = std::move(app)] {
            // Wait without reaping first, so killers can tell a live (or
            // zombie) pid from a reaped one under the state's lock.
            siginfo_t si {};
            int r;
            do {
                r = ::waitid(P_PID, static_cast<id_t>(child->pid), &si, WEXITED | WNOWAIT);
            } while (r < 0 && errno == EINTR);
            std::optional<int32_t> code;
            {
                std::lock_guard g(child->m);
                const std::optional<int> status = process::wait(child->pid);
                child->mark_reaped();
                if (r == 0 && status) {
                    if (WIFEXITED(*status)) code = WEXITSTATUS(*status);
                    else code = 1;  // ended by a signal
                }
            }
            // The child has gone; give the reader a moment to take in what is
            // left in the terminal, so the ended bee's buffer holds its last
            // output. Bounded: a grandchild may keep the terminal open.
            {
                std::unique_lock l(output->m);
                output->ended_cv.wait_for(l, kDrainGrace, [&] { return output->ended; });
            }
            const bool clean = code && *code == 0;
            const BeeStatus status = clean ? BeeStatus::Stopped : BeeStatus::Crashed;
            {
                std::unique_lock w(table->lock);
                auto it = table->bees.find(id);
                // Only the bee this watcher belongs to: a killed or replaced bee
                // ends silently.
                if (it == table->bees.end() || it->second.child != child) return;
                it->second.info.status = status;
                it->second.info.exit_code = code;
                it->second.info.pid.reset();
                it->second.info.started_at.reset();
                list_changed(*table);
            }
            if (!app) return;
            app->emit("bee:status:" + id, status_payload(id, code, status));
            if (clean) return;
            std::this_thread::sleep_for(kAutoRestartDelay);
            Json j = Json::object();
            j["beeId"] = id;
            j["config"] = config.to_json();
            j["name"] = name;
            app->emit("bee:auto-restart:" + id, j);
        });
}

}  // namespace

ProcessManager::ProcessManager(thread::Starter start_thread)
    : table_(std::make_shared<BeeTable>(std::move(start_thread))) {}

ProcessManager::~ProcessManager() { kill_all(); }

static Result<ProcessInfo> spawn_impl(ProcessManager& pm, const std::shared_ptr<BeeTable>& table, std::string id,
                                      const std::string& name, const BeeConfig& config, bool direct,
                                      std::shared_ptr<OutputChannel> channel, std::shared_ptr<App> app) {
    bool existed;
    {
        std::shared_lock r(table->lock);
        existed = table->bees.count(id) != 0;
    }
    if (existed) pm.kill_bee(id);

    std::map<std::string, std::string> env(config.env.begin(), config.env.end());
    env["QUORVALA_BEE_ID"] = id;
    {
        std::lock_guard g(table->variables_m);
        if (table->variables) {
            for (auto& [k, v] : table->variables()) env[k] = std::move(v);
        }
    }

    auto pty = pty_bridge::spawn_pty(config.command, config.working_dir, env, 80, 24, direct);
    if (!pty) return pty.error();
    pty_bridge::PtyHandle h = std::move(pty).value();
    // The child leads its own session and process group; from here the guard
    // knows it (ChildState), until it is reaped or killed.
    auto child = std::make_shared<ChildState>(h.child);

    auto output = std::make_shared<OutputState>();
    auto slot = std::make_shared<ChannelSlot>();
    slot->channel = std::move(channel);

    auto started = pty_bridge::spawn_read_loop(id, *h.master, slot, output, table->start_thread);
    if (!started) {
        // The child is already running: end it and reap it, store nothing.
        process::kill_and_reap(child->pid);
        child->done();
        return started.error();
    }

    ProcessInfo info;
    info.id = id;
    info.name = name;
    info.command = config.command;
    info.working_dir = config.working_dir;
    info.status = BeeStatus::Running;
    info.pid = static_cast<uint32_t>(h.child);
    info.group = config.group;
    info.started_at = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();

    std::shared_ptr<OutputState> drained = output;
    auto writer = std::make_shared<PtyWriter>(std::move(h.writer), id, table->start_thread);
    ManagedBee bee{info, writer, std::move(h.master), config, std::move(output), std::move(slot), child};
    std::optional<ManagedBee> replaced;
    {
        std::unique_lock w(table->lock);
        if (table->closed) {
            // The application is ending: no bee may outlive it.
            w.unlock();
            writer->close();
            std::lock_guard g(child->m);
            process::kill_and_reap(child->pid);
            child->reaped = true;
            return YollError::pty("Unable to spawn " + name + ": the application is ending");
        }
        auto it = table->bees.find(id);
        if (it != table->bees.end()) {
            // Another spawn of this id finished meanwhile: its bee is replaced
            // and must not be left running without a record.
            replaced = std::move(it->second);
            it->second = std::move(bee);
            stop_removed(table, *replaced, true);
        } else {
            table->bees.emplace(id, std::move(bee));
        }
        list_changed(*table);
    }
    replaced.reset();
    if (!spawn_child_watcher(table, id, name, config, child, std::move(drained), std::move(app))) {
        // Without its watcher nobody would reap the child or report its end:
        // it would linger as a zombie shown running. It does not go on.
        {
            std::unique_lock w(table->lock);
            auto it = table->bees.find(id);
            if (it != table->bees.end() && it->second.child == child) {
                table->bees.erase(it);
                list_changed(*table);
            }
        }
        writer->close();
        {
            std::lock_guard g(child->m);
            process::kill_and_reap(child->pid);
            child->reaped = true;
            child->done();
        }
        return YollError::pty("Failed to spawn watch thread: " + YollError::os_error_text(EAGAIN));
    }
    return info;
}

Result<ProcessInfo> ProcessManager::spawn_bee(std::string id, const std::string& name, const BeeConfig& config,
                                              bool interactive, std::shared_ptr<OutputChannel> channel,
                                              std::shared_ptr<App> app) {
    return spawn_impl(*this, table_, std::move(id), name, config, interactive, std::move(channel), std::move(app));
}

Result<ProcessInfo> ProcessManager::spawn_bee_headless(std::string id, const std::string& name,
                                                       const BeeConfig& config, std::shared_ptr<App> app) {
    return spawn_impl(*this, table_, std::move(id), name, config, false, nullptr, std::move(app));
}

void ProcessManager::set_bee_variables(BeeVariables source) {
    std::lock_guard g(table_->variables_m);
    table_->variables = std::move(source);
}

void ProcessManager::kill_bee(const std::string& id) {
    std::unique_lock w(table_->lock);
    auto it = table_->bees.find(id);
    if (it == table_->bees.end()) return;
    ManagedBee bee = std::move(it->second);
    table_->bees.erase(it);
    list_changed(*table_);
    stop_removed(table_, bee, true);
}

void ProcessManager::kill_bee_with_event(const std::string& id, App& app) {
    kill_bee(id);
    app.emit("bee:status:" + id, status_payload(id, std::nullopt, BeeStatus::Stopped));
}

void ProcessManager::kill_all() {
    std::unique_lock w(table_->lock);
    for (auto& [id, bee] : table_->bees) stop_removed(table_, bee, false);
    table_->bees.clear();
    list_changed(*table_);
}

void ProcessManager::kill_all_and_wait() {
    {
        std::unique_lock w(table_->lock);
        table_->closed = true;
    }
    kill_all();
    // Every tree still waiting for its SIGKILL: those just killed and those
    // killed earlier (the quit dialog's OK, a Stop a moment ago).
    std::vector<std::shared_ptr<ChildState>> killed;
    {
        std::lock_guard g(table_->dying_m);
        killed = table_->dying;
    }
    const auto deadline = std::chrono::steady_clock::now() + kKillGrace;
    for (;;) {
        bool all_reaped = true;
        for (auto& c : killed) {
            std::lock_guard g(c->m);
            all_reaped = all_reaped && c->reaped;
        }
        if (all_reaped || std::chrono::steady_clock::now() >= deadline) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Whatever is left of the trees (members that ignore SIGTERM) ends now,
    // before the application does.
    for (auto& c : killed) {
        signal_tree(*c, SIGKILL);
        c->done();
    }
}

Result<ProcessInfo> ProcessManager::get_bee_status(const std::string& id) const {
    std::shared_lock r(table_->lock);
    auto it = table_->bees.find(id);
    if (it == table_->bees.end()) return YollError::process_not_found(id);
    return it->second.info;
}

Result<bool> ProcessManager::foreground_busy(const std::string& id) const {
    std::shared_ptr<PtyEnd> master;
    std::shared_ptr<ChildState> child;
    {
        std::shared_lock r(table_->lock);
        auto it = table_->bees.find(id);
        if (it == table_->bees.end()) return YollError::process_not_found(id);
        master = it->second.master;
        child = it->second.child;
    }
    if (!master || !child) return false;
    pid_t foreground = -1;
    {
        std::lock_guard g(master->m);
        foreground = ::tcgetpgrp(master->fd);
    }
    // The bee's process leads its own session and group; a shell with job
    // control hands the terminal to each command's group while it runs.
    std::lock_guard g(child->m);
    return !child->reaped && foreground > 0 && foreground != child->pid;
}

std::vector<ProcessInfo> ProcessManager::list_bees() const {
    std::shared_lock r(table_->lock);
    std::vector<ProcessInfo> out;
    out.reserve(table_->bees.size());
    for (const auto& [id, bee] : table_->bees) out.push_back(bee.info);
    return out;
}

std::vector<ProcessInfo> ProcessManager::list_bees(uint64_t& stamp) const {
    std::shared_lock r(table_->lock);
    stamp = table_->list_stamp;
    std::vector<ProcessInfo> out;
    out.reserve(table_->bees.size());
    for (const auto& [id, bee] : table_->bees) out.push_back(bee.info);
    return out;
}

uint64_t ProcessManager::list_stamp() const {
    std::shared_lock r(table_->lock);
    return table_->list_stamp;
}

std::unordered_map<std::string, uint32_t> ProcessManager::get_running_pids() const {
    std::shared_lock r(table_->lock);
    std::unordered_map<std::string, uint32_t> out;
    for (const auto& [id, bee] : table_->bees) {
        if (bee.info.status == BeeStatus::Running && bee.info.pid) out.emplace(id, *bee.info.pid);
    }
    return out;
}

Result<std::vector<uint8_t>> ProcessManager::read_output(const std::string& id, std::optional<size_t> last_n) const {
    std::shared_lock r(table_->lock);
    auto it = table_->bees.find(id);
    if (it == table_->bees.end()) return YollError::process_not_found(id);
    std::lock_guard g(it->second.output->m);
    const OutputBuffer& b = it->second.output->buffer;
    return last_n ? b.last(*last_n) : b.all();
}

void ProcessManager::write_pty_async(const std::string& id, std::vector<uint8_t> data,
                                     std::function<void(Result<void>)> done) {
    std::shared_ptr<PtyWriter> writer;
    {
        std::shared_lock r(table_->lock);
        auto it = table_->bees.find(id);
        if (it != table_->bees.end()) writer = it->second.writer;
    }
    if (!writer) {
        done(YollError::process_not_found(id));
        return;
    }
    // The table is not held while the bee takes its input, so a kill never
    // waits on a program that does not read.
    writer->write(std::move(data), std::move(done));
}

Result<void> ProcessManager::write_pty(const std::string& id, const std::vector<uint8_t>& data) {
    std::promise<Result<void>> outcome;
    auto written = outcome.get_future();
    write_pty_async(id, data, [&outcome](Result<void> r) { outcome.set_value(std::move(r)); });
    return written.get();
}

Result<void> ProcessManager::resize_pty(const std::string& id, uint16_t cols, uint16_t rows) {
    std::shared_lock r(table_->lock);
    auto it = table_->bees.find(id);
    if (it == table_->bees.end()) return YollError::process_not_found(id);
    std::lock_guard g(it->second.master->m);
    return pty_bridge::resize(*it->second.master, cols, rows);
}

Result<std::vector<uint8_t>> ProcessManager::attach_channel(const std::string& id,
                                                             std::shared_ptr<OutputChannel> channel) {
    std::shared_ptr<OutputChannel> old;
    std::vector<uint8_t> snapshot;
    {
        std::shared_lock r(table_->lock);
        auto it = table_->bees.find(id);
        if (it == table_->bees.end()) return YollError::process_not_found(id);
        OutputState& out = *it->second.output;
        ChannelSlot& slot = *it->second.channel;
        // The snapshot and the swap happen under the output lock, so each
        // chunk is in the snapshot or goes to the new channel: never lost,
        // never twice.
        std::lock_guard og(out.m);
        snapshot = out.buffer.all();
        std::lock_guard sg(slot.m);
        old = std::move(slot.channel);
        slot.channel = std::move(channel);
        slot.from_chunk = out.chunks;
    }
    return snapshot;
}

std::vector<ProcessManager::RunningBee> ProcessManager::running_bees() const {
    std::shared_lock r(table_->lock);
    std::vector<RunningBee> out;
    for (const auto& [id, bee] : table_->bees) {
        if (bee.info.status == BeeStatus::Running && bee.info.pid) {
            out.push_back({id, *bee.info.pid, bee.info.command, bee.info.working_dir});
        }
    }
    return out;
}

}  // namespace quorvala
