// The window shell: the GTK window "main" with its WebKit view, the page's own
// scheme, the bridge to the page, and the App interface the back end uses.
// shell_app.cpp holds the App contract and run_on_main, page_calls.cpp the
// page's calls (the intake thread and the command worker), page_delivery.cpp
// what goes to the page (the outbox's batches); window.cpp the window,
// schemes.cpp the schemes and the navigation policy, desktop_services.cpp
// dialogs, notifications and the clipboard, window_theme.cpp the window's
// theme, plugins.cpp the page's plugin operations and updater_plugin.cpp the
// updater's.
#pragma once

#include "core/app.hpp"
#include "core/command_runner.hpp"
#include "core/dispatcher.hpp"
#include "shell/assets.hpp"
#include "shell/ipc.hpp"
#include "shell/outbox.hpp"
#include "shell/manifest.hpp"
#include "shell/notifier.hpp"
#include "shell/reload_guard.hpp"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

typedef struct _GtkWidget GtkWidget;
typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitWebContext WebKitWebContext;

namespace quorvala::shell {

class WindowTheme;

// Everything the shell is built from, assembled before the window exists.
struct Context {
    Manifest manifest;
    AssetTable assets;
    ScopeRoots scope_roots;
    std::string bridge_script;
};

// Builds the context from what the build compiled in. Throws on a faulty
// manifest.
Context build_context();

// One page-side operation of the shell or a plugin ("plugin:window|set_title").
// The handler runs on the main thread and answers through `reply`, at once or
// later (dialogs).
struct PluginCall {
    std::string operation;
    Json args;
    std::function<void(bool ok, std::string json)> reply;
};
using PluginOp = std::function<void(PluginCall&)>;

class ShellApp : public App, public std::enable_shared_from_this<ShellApp> {
public:
    // `close_requested` decides a close request of the window: true keeps it open.
    ShellApp(Context ctx, std::shared_ptr<const Dispatcher> dispatcher,
             std::function<bool(std::shared_ptr<App>, std::function<void()>)> close_requested);
    ~ShellApp() override;

    // Registers the operations of one plugin ("window", "dialog", ...).
    void register_plugin(const std::string& plugin, std::map<std::string, PluginOp> ops);

    // Main thread: creates the web context, the schemes, the window and its
    // view, and loads the start page.
    void create_window();
    // Main thread: the exit code asked for, once the loop has ended.
    int exit_code() const { return exit_code_; }
    bool relaunch_requested() const { return relaunch_; }
    // Any thread: the process starts itself again once the loop has ended
    // and every bee is gone.
    void request_relaunch() { relaunch_ = true; }
    // Main thread: ends the event loop with this exit code.
    void quit(int code);

    GtkWidget* window() const { return window_; }
    WebKitWebView* view() const { return view_; }
    // The window's theme; null before create_window().
    WindowTheme* window_theme() const { return theme_.get(); }
    const Context& context() const { return ctx_; }
    Outbox& outbox() { return outbox_; }

    // App
    void emit_text(const std::string& event, std::string payload_json) override;
    void run_on_main(std::function<void()> fn) override;
    std::shared_ptr<OutputChannel> channel(uint64_t id) override;
    void exit(int code) override;
    bool close_window(const std::string& label) override;
    bool confirm_dialog(DialogLevel level, const std::string& title, const std::string& text) override;
    Result<void, std::string> notify(const std::string& title, const std::string& body) override;
    // The page's notifications: queued without waiting, answered through `done`.
    void notify_async(std::string title, std::string body, Notifier::Done done);
    Result<std::optional<std::string>, std::string> clipboard_text() override;
    Result<std::optional<RgbaImage>, std::string> clipboard_image() override;
    Result<void, std::string> set_clipboard_image(const RgbaImage& image) override;

    // Runs `fn` on the main thread and waits for it (directly when already there).
    void call_on_main_sync(const std::function<void()>& fn);
    bool on_main_thread() const { return std::this_thread::get_id() == main_thread_; }

    // Entry points from the GTK callbacks (main thread).
    // A message of the page as it came: whole, or one part of a large one.
    void on_page_text(const char* text);
    // One whole message; `dropped` counts bytes of its body beyond the limit.
    void on_script_message(std::string raw, size_t dropped = 0);
    void on_page_committed();
    // The window's close button, or a restart (`proceed` is then the way out
    // the user agreed to): false when nothing stands in the way, true when
    // the question was put.
    bool on_close_requested(std::function<void()> proceed = {});
    void on_window_destroyed();
    // The page's web process ended: load the page again, within a bound.
    void on_web_process_ended(WebKitWebView* view);
    void flush_outbox();
    void drain_main_queue();
    void remember_button_press(unsigned button, double root_x, double root_y, uint32_t time);
    struct Press {
        unsigned button = 0;
        double x = 0, y = 0;
        uint32_t time = 0;
    };
    const Press& last_press() const { return last_press_; }

private:
    void intake_loop();
    void worker_loop();
    // Shows one notification through libnotify (on the notifier's thread).
    Result<void, std::string> show_notification(const std::string& title, const std::string& body);
    void handle_plugin_call(uint64_t generation, uint64_t callback, const std::string& op, Json args);

    Context ctx_;
    std::shared_ptr<const Dispatcher> dispatcher_;
    std::function<bool(std::shared_ptr<App>, std::function<void()>)> close_requested_;
    Outbox outbox_;
    std::thread::id main_thread_;
    std::map<std::string, PluginOp> plugin_ops_;

    GtkWidget* window_ = nullptr;
    WebKitWebView* view_ = nullptr;
    std::unique_ptr<WindowTheme> theme_;
    WebKitWebContext* web_context_ = nullptr;
    GtkWidget* overlay_ = nullptr;
    GtkWidget* page_error_ = nullptr;  // shown once the page is not reloaded any more
    ReloadGuard reload_guard_;
    int exit_code_ = 0;
    bool quitting_ = false;
    std::atomic<bool> relaunch_{false};
    Press last_press_;

    // run_on_main
    std::mutex main_m_;
    std::deque<std::function<void()>> main_queue_;
    bool main_scheduled_ = false;

    // The parts of a large message so far (main thread).
    std::string assembly_;
    size_t assembly_dropped_ = 0;

    // Invocations whose bodies wait to be parsed, in the order they came.
    struct Intake {
        uint64_t generation = 0;
        IncomingMessage msg;
    };
    std::mutex intake_m_;
    std::condition_variable intake_cv_;
    std::deque<Intake> intake_;
    size_t plugins_in_intake_ = 0;  // window operations waiting there (main thread)

    // The serial command worker.
    struct Job {
        uint64_t generation;
        uint64_t callback;
        std::string command;
        std::optional<Json> payload;
    };
    std::mutex work_m_;
    std::condition_variable work_cv_;
    std::deque<Job> jobs_;
    // Where the worker's commands run: quick ones on it, slow ones on a pool.
    CommandRunner runner_;

    // Desktop notifications, shown one after another off the main thread.
    Notifier notifier_;
};

// Opens an address with the system's default handler when the opener's rule
// admits it; false with the reason otherwise.
bool open_external(const std::string& url, std::string* error);

// Registers the plugins in their order: opener ("shell"), dialog, updater,
// notification, process; then the shell's own operations (app, event, window).
void register_plugins(ShellApp& app);

// Registers the updater plugin (check, download, install,
// download_and_install), configured by the manifest's updater settings.
void register_updater_plugin(ShellApp& app);

// The GTK parts of the window, each in a file of its own.
// schemes.cpp: serves the page's own scheme and the asset scheme.
void register_schemes(ShellApp& app, WebKitWebContext* context);
// schemes.cpp: keeps the view on the page's own origin; links to the outside
// open through the opener, and the page opens no windows.
void connect_navigation_policy(WebKitWebView* view);
// window.cpp: connects the window's file drag-and-drop to the page's
// drag-drop events.
void connect_drag_drop(ShellApp& app);

// The name of the page event that carries file drag-and-drop.
inline constexpr const char* kDragDropEvent = "quorvala://drag-drop";
// The name of the page event that carries the desktop's colour preference
// ("light" or "dark") each time it changes.
inline constexpr const char* kThemeChangedEvent = "quorvala://theme-changed";

// window_theme.cpp: the window's theme. Forced to light or dark, or, while
// none is forced (the page's "system"), the desktop's preference, followed
// live; each change of that preference also goes to the page.
class WindowTheme {
public:
    explicit WindowTheme(ShellApp& app);
    ~WindowTheme();
    WindowTheme(const WindowTheme&) = delete;
    WindowTheme& operator=(const WindowTheme&) = delete;

    // "light" or "dark" forces that theme; anything else forces none.
    void force(const std::string& theme);
    // The desktop's preference: "light" or "dark".
    const char* desktop() const;

private:
    struct State;
    std::unique_ptr<State> s_;
};

}  // namespace quorvala::shell
