#include "shell/shell_app.hpp"

#include "core/thread.hpp"
#include "core/types.hpp"
#include "shell/embedded.hpp"
#include "shell/glib_handles.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <spdlog/spdlog.h>

#include <cstdlib>
#include <future>

namespace quorvala::shell {

namespace {

// The command whose invocation is being run on this thread, by page generation,
// so that a channel handle names a channel of the page that sent it.
thread_local uint64_t tl_generation = 0;

std::filesystem::path exe_dir() {
    std::error_code ec;
    auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::filesystem::path() : p.parent_path();
}

std::string json_string(const std::string& s) { return json::dump(Json(s)); }

}  // namespace

Context build_context() {
    Context ctx{Manifest::parse(embedded::manifest()), AssetTable(embedded::assets()), {}, embedded::bridge_script()};
    const char* xdg_data = std::getenv("XDG_DATA_HOME");
    const auto home = types::home_env();
    std::filesystem::path data_home = xdg_data && *xdg_data   ? std::filesystem::path(xdg_data)
                                      : home && !home->empty() ? *home / ".local" / "share"
                                                               : std::filesystem::path();
    if (!data_home.empty()) ctx.scope_roots.app_data = data_home / ctx.manifest.identifier;
    ctx.scope_roots.resource = exe_dir();
    const char* tmp = std::getenv("TMPDIR");
    ctx.scope_roots.temp = tmp && *tmp ? std::filesystem::path(tmp) : std::filesystem::path("/tmp");
    return ctx;
}

ShellApp::ShellApp(Context ctx, std::shared_ptr<const Dispatcher> dispatcher,
                   std::function<bool(std::shared_ptr<App>)> close_requested)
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

void ShellApp::quit(int code) {
    if (quitting_) return;
    quitting_ = true;
    exit_code_ = code;
    outbox_.reset();
    gtk_main_quit();
}

bool ShellApp::on_close_requested() {
    if (quitting_ || !close_requested_) return false;
    return close_requested_(shared_from_this());
}

void ShellApp::on_window_destroyed() {
    window_ = nullptr;
    view_ = nullptr;
    quit(exit_code_);
}

void ShellApp::on_page_committed() {
    // The page that was there is gone: its channels close and its pending
    // answers are dropped; the new page starts a new generation.
    outbox_.reset();
    assembly_.clear();
    assembly_dropped_ = 0;
}

void ShellApp::remember_button_press(unsigned button, double root_x, double root_y, uint32_t time) {
    last_press_ = Press{button, root_x, root_y, time};
}

void ShellApp::on_page_text(const char* text) {
    // A large message comes in parts (bridge.js): gather them, within the
    // payload limit; what lies beyond it is only counted.
    if (text[0] == '\x01' || text[0] == '\x02') {
        const std::string_view part(text + 1);
        const size_t room = kMaxPayloadBytes + 128 * 1024;
        const size_t keep = assembly_.size() < room ? std::min(part.size(), room - assembly_.size()) : 0;
        assembly_.append(part.substr(0, keep));
        assembly_dropped_ += part.size() - keep;
        if (text[0] == '\x01') return;
        std::string whole = std::move(assembly_);
        const size_t dropped = assembly_dropped_;
        assembly_.clear();
        assembly_dropped_ = 0;
        on_script_message(std::move(whole), dropped);
        return;
    }
    on_script_message(std::string(text));
}

void ShellApp::on_script_message(std::string raw, size_t dropped) {
    // Only our own page in the main window may call in.
    if (!view_ || !is_own_origin(webkit_web_view_get_uri(view_) ? webkit_web_view_get_uri(view_) : "")) {
        spdlog::warn("ignored an IPC message from a page of another origin");
        return;
    }
    // Only the header is read here; a body can be tens of megabytes (a large
    // paste), and the window must not stand still while it is parsed.
    auto msg = parse_header(std::move(raw));
    if (msg) msg->dropped = dropped;
    if (!msg) {
        spdlog::warn("ignored a malformed IPC message");
        return;
    }
    const uint64_t gen = outbox_.generation();
    if (msg->kind == IncomingMessage::Kind::Channel) {
        outbox_.open_channel(msg->id);
        return;
    }
    if (msg->kind == IncomingMessage::Kind::CloseChannel) {
        outbox_.close_channel(msg->id);
        return;
    }
    if (msg->kind == IncomingMessage::Kind::Acknowledge) {
        if (msg->body().size() <= 64 * 1024) acknowledge_from_page(outbox_, msg->body());
        return;
    }
    const bool plugin = msg->command.rfind("plugin:", 0) == 0;
    // A window operation with a small payload is done here at once, unless
    // an earlier one still waits for its large payload to be parsed.
    if (plugin && plugins_in_intake_ == 0 && msg->body().size() <= 64 * 1024) {
        parse_payload(*msg);
        if (msg->error) {
            outbox_.push_answer(gen, msg->id, false, json_string(*msg->error));
            return;
        }
        handle_plugin_call(gen, msg->id, msg->command, msg->payload ? std::move(*msg->payload) : Json());
        return;
    }
    if (plugin) ++plugins_in_intake_;
    {
        std::lock_guard g(intake_m_);
        intake_.push_back(Intake{gen, std::move(*msg)});
    }
    intake_cv_.notify_one();
}

void ShellApp::intake_loop() {
    // Bodies are parsed here, in the order the page sent them; commands then
    // go to the command worker and window operations to the main thread,
    // each keeping its order.
    for (;;) {
        Intake in;
        {
            std::unique_lock l(intake_m_);
            intake_cv_.wait(l, [&] { return !intake_.empty(); });
            in = std::move(intake_.front());
            intake_.pop_front();
        }
        IncomingMessage& msg = in.msg;
        parse_payload(msg);
        if (msg.command.rfind("plugin:", 0) == 0) {
            auto call = std::make_shared<IncomingMessage>(std::move(msg));
            run_on_main([this, gen = in.generation, call] {
                --plugins_in_intake_;
                if (call->error) {
                    outbox_.push_answer(gen, call->id, false, json_string(*call->error));
                    return;
                }
                handle_plugin_call(gen, call->id, call->command, call->payload ? std::move(*call->payload) : Json());
            });
            continue;
        }
        if (msg.error) {
            outbox_.push_answer(in.generation, msg.id, false, json_string(*msg.error));
            continue;
        }
        {
            std::lock_guard g(work_m_);
            jobs_.push_back(Job{in.generation, msg.id, std::move(msg.command), std::move(msg.payload)});
        }
        work_cv_.notify_one();
    }
}

void ShellApp::handle_plugin_call(uint64_t generation, uint64_t callback, const std::string& op, Json args) {
    auto reply = [this, generation, callback](bool ok, std::string json) {
        outbox_.push_answer(generation, callback, ok, std::move(json));
    };
    if (!acl_allows(ctx_.manifest.capabilities, ctx_.manifest.window.label, true, op)) {
        reply(false, json_string(acl_refusal(op)));
        return;
    }
    auto it = plugin_ops_.find(op);
    if (it == plugin_ops_.end()) {
        const Answer a = command_not_found(op);
        reply(a.ok, a.json);
        return;
    }
    PluginCall call{op, args.is_object() ? std::move(args) : Json::object(), reply};
    try {
        it->second(call);
    } catch (const std::exception& e) {
        reply(false, json_string(std::string("invalid args for command `") + op + "`: " + e.what()));
    }
}

void ShellApp::worker_loop() {
    for (;;) {
        Job job;
        {
            std::unique_lock l(work_m_);
            work_cv_.wait(l, [&] { return !jobs_.empty(); });
            job = std::move(jobs_.front());
            jobs_.pop_front();
        }
        tl_generation = job.generation;
        Invocation inv{job.command, job.payload ? &*job.payload : nullptr, this, shared_from_this()};
        // A command that waits for something slow answers later from
        // another thread; the worker goes on with the next command.
        inv.answer_later = [this, generation = job.generation, callback = job.callback](Answer a) {
            outbox_.push_answer(generation, callback, a.ok, std::move(a.json));
        };
        std::optional<Answer> answer;
        try {
            answer = dispatcher_->dispatch(inv);
        } catch (const std::exception& e) {
            answer = Answer{false, json_string(std::string("Internal error: ") + e.what())};
        }
        if (!answer) answer = command_not_found(job.command);
        if (!answer->later) outbox_.push_answer(job.generation, job.callback, answer->ok, std::move(answer->json));
        tl_generation = 0;
    }
}

namespace {

// A string argument for the page that owns `text` without copying it. The
// outbox only makes valid UTF-8 (base64, and JSON whose answers it sanitizes),
// so the variant is built as trusted.
GVariant* string_argument(std::string text) {
    auto* heap = new std::string(std::move(text));
    return g_variant_new_from_data(G_VARIANT_TYPE_STRING, heap->c_str(), heap->size() + 1, TRUE,
                                   [](gpointer p) { delete static_cast<std::string*>(p); }, heap);
}

// The page's side of a batch: the arguments arrive as values, so the bytes
// are never parsed as script, and this body compiles once.
constexpr const char kDeliverBody[] = "const q = window.__QUORVALA__; if (q) q.__deliver(h, d);";

}  // namespace

void ShellApp::flush_outbox() {
    while (auto batch = outbox_.take()) {
        if (!view_) {
            outbox_.delivered(batch->token);
            continue;
        }
        struct Pending {
            ShellApp* app;
            uint64_t token;
        };
        GVariantBuilder args;
        g_variant_builder_init(&args, G_VARIANT_TYPE_VARDICT);
        g_variant_builder_add(&args, "{sv}", "h", string_argument(std::move(batch->header)));
        g_variant_builder_add(&args, "{sv}", "d", string_argument(std::move(batch->data)));
        // WebKit reads the arguments during the call and leaves the floating
        // reference alone: hold it here and let it go right after.
        GVariant* arguments = g_variant_ref_sink(g_variant_builder_end(&args));
        auto* pending = new Pending{this, batch->token};
        webkit_web_view_call_async_javascript_function(
            view_, kDeliverBody, -1, arguments, nullptr, nullptr, nullptr,
            [](GObject* source, GAsyncResult* result, gpointer p) {
                std::unique_ptr<Pending> done(static_cast<Pending*>(p));
                GError* raw_err = nullptr;
                glib::Object<JSCValue> value(
                    webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &raw_err));
                glib::Error err(raw_err);
                // Run or failed (page gone): either way the batch no longer counts.
                done->app->outbox().delivered(done->token);
            },
            pending);
        g_variant_unref(arguments);
    }
}

void ShellApp::drain_main_queue() {
    std::deque<std::function<void()>> fns;
    {
        std::lock_guard g(main_m_);
        fns.swap(main_queue_);
        main_scheduled_ = false;
    }
    for (auto& fn : fns) {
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

void ShellApp::run_on_main(std::function<void()> fn) {
    bool schedule = false;
    {
        std::lock_guard g(main_m_);
        main_queue_.push_back(std::move(fn));
        if (!main_scheduled_) main_scheduled_ = schedule = true;
    }
    if (schedule) {
        g_idle_add_full(
            G_PRIORITY_DEFAULT,
            [](gpointer p) -> gboolean {
                static_cast<ShellApp*>(p)->drain_main_queue();
                return G_SOURCE_REMOVE;
            },
            this, nullptr);
    }
}

void ShellApp::call_on_main_sync(const std::function<void()>& fn) {
    if (on_main_thread()) {
        fn();
        return;
    }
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

std::shared_ptr<OutputChannel> ShellApp::channel(uint64_t id) {
    return outbox_.find_channel(tl_generation ? tl_generation : outbox_.generation(), id);
}

void ShellApp::exit(int code) {
    run_on_main([this, code] { quit(code); });
}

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
