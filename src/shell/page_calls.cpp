// The page's calls: messages gathered and read (the header on the window's
// thread, the body on the intake thread), window operations on the main
// thread, commands through the command worker and its runner.
#include "shell/shell_app.hpp"

#include <webkit2/webkit2.h>

#include <spdlog/spdlog.h>

namespace quorvala::shell {

namespace {

// The command whose invocation is being run on this thread, by page generation,
// so that a channel handle names a channel of the page that sent it.
thread_local uint64_t tl_generation = 0;

std::string json_string(const std::string& s) { return json::dump(Json(s)); }

}  // namespace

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
        // A quick command runs here; a slow one (a bee's start, git) on the
        // runner's pool, and the worker goes on with the next command.
        const uint64_t generation = job.generation;
        runner_.dispatch(
            dispatcher_, std::move(job.command), std::move(job.payload),
            [this, generation](Invocation& inv) {
                tl_generation = generation;
                inv.app = this;
                inv.app_shared = shared_from_this();
            },
            [this, generation, callback = job.callback](Answer a) {
                outbox_.push_answer(generation, callback, a.ok, std::move(a.json));
            });
    }
}

std::shared_ptr<OutputChannel> ShellApp::channel(uint64_t id) {
    return outbox_.find_channel(tl_generation ? tl_generation : outbox_.generation(), id);
}

}  // namespace quorvala::shell
