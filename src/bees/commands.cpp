#include "bees/commands.hpp"

#include "projects/config.hpp"

namespace quorvala {

namespace {

// The application handle for threads that outlive the call.
std::shared_ptr<App> app_handle(const Invocation& inv) {
    if (inv.app_shared) return inv.app_shared;
    return std::shared_ptr<App>(std::shared_ptr<App>{}, inv.app);
}

BeeConfig read_config(const Args& a, const char* key) {
    auto c = config::bee_config_from_json(a.raw(key));
    if (!c) a.fail(key, c.error());
    return std::move(c).value();
}

Reply spawn(ProcessManager& pm, const Invocation& inv, const Args& a, bool restart) {
    std::string id = a.text("beeId");
    std::string name = a.text("name");
    BeeConfig cfg = read_config(a, "config");
    bool interactive = a.boolean("interactive");
    auto channel = a.channel("channel");
    if (restart) pm.kill_bee(id);
    auto r = pm.spawn_bee(std::move(id), name, cfg, interactive, std::move(channel), app_handle(inv));
    if (!r) return r.error();
    return reply(r.value().to_ordered_json());
}

Reply bytes_reply(const std::vector<uint8_t>& bytes) {
    Json arr = Json::array();
    for (uint8_t b : bytes) arr.push_back(b);
    return reply(arr);
}

}  // namespace

void register_bee_commands(Dispatcher& d, std::shared_ptr<ProcessManager> processes) {
    // Every command holds the registry it acts on. The commands on one bee
    // keep their order (a write behind the bee's start waits for it); a start
    // is slow and leaves the command worker, the others are quick.
    auto add = [&d, &processes](const char* name, auto fn, Placement where = {}) {
        d.add(
            name, [pm = processes, fn](const Invocation& inv, const Args& a) -> Reply { return fn(*pm, inv, a); },
            where);
    };
    const Placement one_bee{false, "beeId"};
    const Placement start{true, "beeId"};
    add(
        "spawn_bee", [](ProcessManager& pm, const Invocation& inv, const Args& a) { return spawn(pm, inv, a, false); },
        start);
    add(
        "restart_bee", [](ProcessManager& pm, const Invocation& inv, const Args& a) { return spawn(pm, inv, a, true); },
        start);
    add("kill_bee", [](ProcessManager& pm, const Invocation& inv, const Args& a) -> Reply {
        std::string id = a.text("beeId");
        if (inv.app) pm.kill_bee_with_event(id, *inv.app);
        else pm.kill_bee(id);
        return reply_null();
    }, one_bee);
    add("write_pty", [](ProcessManager& pm, const Invocation& inv, const Args& a) -> Reply {
        std::string id = a.text("beeId");
        std::vector<uint8_t> data = a.bytes("data");
        // A paste into a program that reads slowly may take a while: the
        // answer comes once it is all in, and meanwhile the host's command
        // worker serves every other command (other bees' keystrokes too).
        if (Responder answer = inv.defer()) {
            pm.write_pty_async(id, std::move(data), [answer](Result<void> r) {
                answer(r ? reply_null() : Reply(r.error()));
            });
            return reply_null();
        }
        auto r = pm.write_pty(id, data);
        if (!r) return r.error();
        return reply_null();
    }, one_bee);
    add("resize_pty", [](ProcessManager& pm, const Invocation&, const Args& a) -> Reply {
        std::string id = a.text("beeId");
        uint16_t cols = a.u16("cols");
        uint16_t rows = a.u16("rows");
        auto r = pm.resize_pty(id, cols, rows);
        if (!r) return r.error();
        return reply_null();
    }, one_bee);
    add("list_bees", [](ProcessManager& pm, const Invocation&, const Args&) -> Reply {
        OrderedJson arr = OrderedJson::array();
        for (const auto& info : pm.list_bees()) arr.push_back(info.to_ordered_json());
        return reply(arr);
    });
    add("get_bee_status", [](ProcessManager& pm, const Invocation&, const Args& a) -> Reply {
        std::string id = a.text("beeId");
        auto r = pm.get_bee_status(id);
        if (!r) return r.error();
        return reply(r.value().to_ordered_json());
    }, one_bee);
    add("is_bee_busy", [](ProcessManager& pm, const Invocation&, const Args& a) -> Reply {
        auto r = pm.foreground_busy(a.text("beeId"));
        if (!r) return r.error();
        return reply(Json(r.value()));
    }, one_bee);
    add("attach_channel", [](ProcessManager& pm, const Invocation&, const Args& a) -> Reply {
        std::string id = a.text("beeId");
        auto channel = a.channel("channel");
        auto r = pm.attach_channel(id, std::move(channel));
        if (!r) return r.error();
        return bytes_reply(r.value());
    }, one_bee);
}

}  // namespace quorvala
