#include "app/setup.hpp"

#include "core/notices.hpp"
#include "core/settings.hpp"
#include "core/shell_env.hpp"
#include "core/thread.hpp"
#include "figures/resource_monitor.hpp"
#include "figures/token_watcher.hpp"
#include "mcp/agent_registration.hpp"
#include "mcp/mcp_server.hpp"
#include "projects/file_watcher.hpp"

#include <spdlog/spdlog.h>

namespace quorvala {

void setup(std::shared_ptr<App> app, SharedObjects shared) {
    // Warm the login-environment cache while the rest of start-up goes on; the
    // first spawns wait on its lock and use the result.
    // Start-up failures the user must hear of reach a page that is already
    // running at once; a page that starts later asks for them (list_notices).
    notices::set_listener([app](const std::string& text) {
        Json payload = Json::object();
        payload["text"] = text;
        app->emit("app:notice", payload);
    });
    thread::start_detached_or_abort("login-env", [] { (void)shell_env::capture_login_env(); });
    file_watcher::watch_config(app, "yoll.yml");
    resource_monitor::start_monitor(app, shared.processes);
    token_watcher::start_token_watcher(app, shared.processes, shared.token_tracking);
    // "Hook notifications" on (its default) means the hook is installed: a
    // first start, or a hook removed by hand, gets it as the switch would. A
    // failure is said in the page: the switch shows on, yet nothing arrives.
    thread::start_detached_or_abort("claude-hook", [] {
        if (!settings::read_saved_flag("notifyOnHook", true)) return;
        if (auto r = agents::ensure_claude_hook(); !r) {
            const std::string reason = r.error().display();
            spdlog::warn("Failed to install the Claude Code hook: {}", reason);
            notices::add("Could not install the Claude Code notification hook: " + reason +
                         ". Claude Code's notifications will not reach Quorvala.");
        }
    });
    const uint16_t port = settings::read_saved_mcp_port();
    mcp_server::start(app, shared.processes, shared.port, port);
}

}  // namespace quorvala
