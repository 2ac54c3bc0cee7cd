/*
 * Binds the core's command names to the settings, the notices and the window shell. None names a
 * placement, so they count as quick and have no lane.
 */
#include "core/commands.hpp"

#include "core/notices.hpp"
#include "core/settings.hpp"

namespace quorvala {

void register_core_commands(Dispatcher& d) {
    d.add("load_settings", [](const Invocation&, const Args&) -> Reply {
        auto r = settings::load_settings();
        if (!r) return r.error();
        return reply(Json(r.value()));
    });
    d.add("save_settings", [](const Invocation&, const Args& a) -> Reply {
        // A missing or non-string "json" throws before any settings are saved.
        auto r = settings::save_settings(a.text("json"));
        if (!r) return r.error();
        return reply_null();
    });
    d.add("list_notices", [](const Invocation&, const Args&) -> Reply {
        Json list = Json::array();
        for (auto& text : notices::all()) list.push_back(std::move(text));
        return reply(list);
    });
    d.add("close_splashscreen", [](const Invocation& inv, const Args&) -> Reply {
        // The result is ignored: the answer is null even when no such window is open.
        if (inv.app) inv.app->close_window("splashscreen");
        return reply_null();
    });
}

}  // namespace quorvala
