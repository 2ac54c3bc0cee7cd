// The App contract of the window shell, its start and end, and the hop to the
// main thread (run_on_main).
#include "shell/shell_app.hpp"

#include "core/thread.hpp"
#include "core/types.hpp"
#include "shell/embedded.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <spdlog/spdlog.h>

#include <cstdlib>
#include <future>

namespace quorvala::shell {

namespace {

// The directory of the running binary, taken from the link the kernel keeps; an unreadable link
// gives an empty path instead of an exception.
std::filesystem::path exe_dir() {
    std::error_code ec;
    auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::filesystem::path() : p.parent_path();
}

}  // namespace

// Scope roots start out empty and are filled in below, because app_data needs the identifier from
// the parsed manifest.
Context build_context() {
    Context ctx{Manifest::parse(embedded::manifest()), AssetTable(embedded::assets()), {}, embedded::bridge_script()};
    const char* xdg_data = std::getenv("XDG_DATA_HOME");
    const auto home = types::home_env();
    // An XDG_DATA_HOME that is set but empty counts as unset. With it unset and the home directory
    // /home/u, the root becomes /home/u/.local/share/<identifier>; with neither, app_data stays
    // empty.
    std::filesystem::path data_home = xdg_data && *xdg_data   ? std::filesystem::path(xdg_data)
                                      : home && !home->empty() ? *home / ".local" / "share"
                                                               : std::filesystem::path();
    if (!data_home.empty()) ctx.scope_roots.app_data = data_home / ctx.manifest.identifier;
    ctx.scope_roots.resource = exe_dir();
    const char* tmp = std::getenv("TMPDIR");
    ctx.scope_roots.temp = tmp && *tmp ? std::filesystem::path(tmp) : std::filesystem::path("/tmp");
    return ctx;
}

// The constructing thread is recorded as the main thread, so this must run on the one that drives
// the GTK loop. Both loops start in the body, once every member they may touch is built.
ShellApp::ShellApp(Context ctx, std::shared_ptr<const Dispatcher> dispatcher,
                   std::function<bool(std::shared_ptr<App>, std::function<void()>)> close_requested)
    : ctx_(std::move(ctx)),
      dispatcher_(std::move(dispatcher)),
      close_requested_(std::move(close_requested)),
      outbox_([this] { run_on_main([this] { flush_outbox(); }); }),
      main_thread_(std::this_thread::get_id()),
      notifier_([this](const std::string& title, const std::string& body) { return show_notification(title, body); }) {
    // The shell lives until the process ends, so its threads may hold it by a
    // plain pointer. Without them no command is ever answered and no
    // notification shown: the application cannot go on.
    thread::start_detached_or_abort("ipc-intake", [this] { intake_loop(); });
    thread::start_detached_or_abort("ipc-commands", [this] { worker_loop(); });
}

ShellApp::~ShellApp() = default;

void ShellApp::register_plugin(const std::string& plugin, std::map<std::string, PluginOp> ops) {
    for (auto& [op, fn] : ops) plugin_ops_["plugin:" + plugin + "|" + op] = std::move(fn);
}

// The first call wins: when the window is destroyed after quit(3), the second call returns early
// and the code stays 3.
void ShellApp::quit(int code) {
    if (quitting_) return;
    quitting_ = true;
    exit_code_ = code;
    outbox_.reset();
    gtk_main_quit();
}

// Once quitting, no question may hold up the end. On false, `proceed` has not been run and the
// caller goes on by itself. shared_from_this() needs the shell to be owned by a shared_ptr.
bool ShellApp::on_close_requested(std::function<void()> proceed) {
    if (quitting_ || !close_requested_) return false;
    return close_requested_(shared_from_this(), std::move(proceed));
}

// The pointers are cleared first, so a task that still runs, such as close_window()'s, finds null
// and not a dead widget.
void ShellApp::on_window_destroyed() {
    window_ = nullptr;
    view_ = nullptr;
    quit(exit_code_);
}

void ShellApp::on_page_committed() {
    // The page that was there is gone: its channels close and its pending
    // answers are dropped; the new page starts a new generation.
    outbox_.reset();
    // A half-received message of the old page must not be joined to parts sent by the new one.
    assembly_.clear();
    assembly_dropped_ = 0;
}

void ShellApp::remember_button_press(unsigned button, double root_x, double root_y, uint32_t time) {
    last_press_ = Press{button, root_x, root_y, time};
}

void ShellApp::drain_main_queue() {
    std::deque<std::function<void()>> fns;
    {
        std::lock_guard g(main_m_);
        // Tasks run outside the lock, since they may call run_on_main() themselves. If A posts C
        // while A and B drain, C lands in the emptied queue and, the flag being cleared, schedules
        // a drain of its own.
        fns.swap(main_queue_);
        main_scheduled_ = false;
    }
    for (auto& fn : fns) {
        // One failing task must not take the tasks behind it along.
        try {
            fn();
        } catch (const std::exception& e) {
            spdlog::error("main-thread task failed: {}", e.what());
        }
    }
}

void ShellApp::emit_text(const std::string& event, std::string payload_json) {
    outbox_.push_event(event, std::move(payload_json));
}

// Queues even when called on the main thread, so `fn` never runs inside this call. Three posts
// before a drain share one idle source and run in the order posted.
void ShellApp::run_on_main(std::function<void()> fn) {
    bool schedule = false;
    {
        std::lock_guard g(main_m_);
        main_queue_.push_back(std::move(fn));
        if (!main_scheduled_) main_scheduled_ = schedule = true;
    }
    if (schedule) {
        // Default priority puts the drain ahead of GTK's redraws, which an ordinary idle source
        // would wait behind.
        g_idle_add_full(
            G_PRIORITY_DEFAULT,
            [](gpointer p) -> gboolean {
                static_cast<ShellApp*>(p)->drain_main_queue();
                return G_SOURCE_REMOVE;
            },
            this, nullptr);
    }
}

// On the main thread a wait would block the very loop that has to run `fn`, hence the direct call.
// From elsewhere, hold no lock that a main-thread task may need. An exception from `fn` reaches
// the caller only on the direct path, so results should travel through captures.
void ShellApp::call_on_main_sync(const std::function<void()>& fn) {
    if (on_main_thread()) {
        fn();
        return;
    }
    // Shared because std::function needs a copyable callable and a promise can only be moved.
    auto done = std::make_shared<std::promise<void>>();
    auto fut = done->get_future();
    run_on_main([fn, done] {
        try {
            fn();
        } catch (...) {
        }
        done->set_value();
    });
    fut.wait();
}

void ShellApp::exit(int code) {
    run_on_main([this, code] { quit(code); });
}

// True means the close was requested, not that the window is gone: the close hook may still keep
// it open. An unknown label or an already destroyed window gives false.
bool ShellApp::close_window(const std::string& label) {
    if (label != ctx_.manifest.window.label) return false;
    bool found = false;
    call_on_main_sync([&] {
        if (!window_) return;
        found = true;
        gtk_window_close(GTK_WINDOW(window_));
    });
    return found;
}

}  // namespace quorvala::shell
