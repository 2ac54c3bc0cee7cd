// The page's commands for bees and project config files: thin layers over the
// ProcessManager, the config reader and stack detection.
#include "bees/process_manager.hpp"
#include "core/dispatcher.hpp"
#include "core/fs.hpp"
#include "core/utf8.hpp"
#include "projects/config.hpp"
#include "projects/stack_detect.hpp"

#include <sys/stat.h>

#include <filesystem>

namespace quorvala {

namespace {

namespace stdfs = std::filesystem;

ProcessManager& processes(const Invocation& inv) {
    // Throws instead of returning null, so the handlers can use the reference without a check of
    // their own.
    if (!inv.state || !inv.state->processes) throw std::runtime_error("no process manager");
    return *inv.state->processes;
}

// The application handle for threads that outlive the call.
std::shared_ptr<App> app_handle(const Invocation& inv) {
    if (inv.app_shared) return inv.app_shared;
    // An aliasing pointer with an empty owner: it never deletes the App and does not prolong its
    // life, so the App's owner must keep it alive for as long as the handle is in use.
    return std::shared_ptr<App>(std::shared_ptr<App>{}, inv.app);
}

BeeConfig read_config(const Args& a, const char* key) {
    auto c = config::bee_config_from_json(a.raw(key));
    // Relies on a.fail not returning, since the line below takes the value without another check.
    if (!c) a.fail(key, c.error());
    return std::move(c).value();
}

// stat follows symbolic links, so a dangling link counts as absent; an entry of any type counts as
// present.
bool entry_exists(const stdfs::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0;
}

// The comparison is exact, so "Yoll.yml" does not match, and neither does a path without a last
// component.
bool is_config_name(const std::optional<std::string>& name) {
    return name && (*name == "yoll.yml" || *name == "yoll.yaml");
}

Reply spawn(const Invocation& inv, const Args& a, bool restart) {
    std::string id = a.text("beeId");
    std::string name = a.text("name");
    BeeConfig cfg = read_config(a, "config");
    bool interactive = a.boolean("interactive");
    auto channel = a.channel("channel");
    ProcessManager& pm = processes(inv);
    // Runs after the arguments have been read, so a restart with a rejected config leaves the
    // running bee alone. Once past this line the old bee has been told to go, even if the new
    // spawn then fails.
    if (restart) pm.kill_bee(id);
    auto r = pm.spawn_bee(std::move(id), name, cfg, interactive, std::move(channel), app_handle(inv));
    if (!r) return r.error();
    return reply(r.value().to_ordered_json());
}

// Bytes travel as a JSON array of numbers: the two bytes of "hi" become [104,105].
Reply bytes_reply(const std::vector<uint8_t>& bytes) {
    Json arr = Json::array();
    for (uint8_t b : bytes) arr.push_back(b);
    return reply(arr);
}

// Checks the name before touching the disk, then settles a relative path, then resolves links in
// the folder part, and only then loads.
Result<YollConfig> load_config_command(const std::string& path) {
    auto name = stack_detect::last_component(path);
    if (!is_config_name(name)) return YollError::config("Config file must be named yoll.yml or yoll.yaml");
    std::string trimmed = path;  // "dir/yoll.yml/" names the same file as "dir/yoll.yml"
    while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
    stdfs::path resolved(trimmed);
    // A relative path is tried from the current folder, then from its parent. With /srv/app/build
    // as current folder, "yoll.yml" means /srv/app/build/yoll.yml if that exists, else
    // /srv/app/yoll.yml. If neither exists the path stays relative.
    if (!resolved.is_absolute()) {
        std::error_code ec;
        stdfs::path cwd = stdfs::current_path(ec);
        if (ec) cwd.clear();
        if (entry_exists(cwd / resolved)) {
            // The root folder and an empty cwd have no relative part, so the parent is not tried
            // for them.
            resolved = cwd / resolved;
        } else if (cwd.has_relative_path() && entry_exists(cwd.parent_path() / resolved)) {
            resolved = cwd.parent_path() / resolved;
        }
    }
    const stdfs::path parent = resolved.parent_path();
    // canonical fails on a missing path, so a folder that does not exist skips this step and the
    // loader gets the path as it stands.
    if (!parent.empty() && entry_exists(parent)) {
        std::error_code ec;
        stdfs::path canon = stdfs::canonical(parent, ec);
        if (ec) {
            return YollError::config("Failed to resolve config path: " + YollError::os_error_text(ec.value()));
        }
        // Only the folder is resolved and the checked name is put back, so a config file that is
        // itself a link keeps its accepted name. If /srv/cur links to /srv/app, /srv/cur/yoll.yml
        // becomes /srv/app/yoll.yml.
        resolved = canon / *name;
    }
    return config::load_yoll_config(resolved);
}

// Unlike loading, this uses the path as given: a relative one counts from the current folder only,
// with no try in the parent. The text is written without being parsed first.
Result<void> create_config_command(const std::string& path, const std::string& text) {
    auto comp = stack_detect::last_component(path);
    // A path without a last component gives an empty name, which the check below refuses.
    const std::string name = comp ? utf8::sanitize(*comp) : std::string();
    if (name != "yoll.yml" && name != "yoll.yaml") {
        return YollError::config("Can only write yoll.yml files, not: " + name);
    }
    // Replaced atomically: a failed write never leaves a truncated config.
    auto w = fs::atomic_write(stdfs::path(path), text);
    if (!w) return YollError::config("Failed to write " + path + ": " + YollError::os_error_text(w.error()));
    return {};
}

}  // namespace

// The handlers share one pattern: read the arguments by key, call the function that does the work,
// and turn a failed result into an error reply. spawn_bee and restart_bee differ only in the flag
// passed to spawn.
void register_bee_commands(Dispatcher& d) {
    d.add("spawn_bee", [](const Invocation& inv, const Args& a) { return spawn(inv, a, false); });
    d.add("restart_bee", [](const Invocation& inv, const Args& a) { return spawn(inv, a, true); });
    d.add("kill_bee", [](const Invocation& inv, const Args& a) -> Reply {
        std::string id = a.text("beeId");
        ProcessManager& pm = processes(inv);
        // The variant with an event needs the App, so a call that carries none falls back to the
        // plain kill. Neither result is examined, and the reply is null both ways.
        if (inv.app) pm.kill_bee_with_event(id, *inv.app);
        else pm.kill_bee(id);
        return reply_null();
    });
    d.add("write_pty", [](const Invocation& inv, const Args& a) -> Reply {
        std::string id = a.text("beeId");
        std::vector<uint8_t> data = a.bytes("data");
        auto r = processes(inv).write_pty(id, data);
        if (!r) return r.error();
        return reply_null();
    });
    d.add("resize_pty", [](const Invocation& inv, const Args& a) -> Reply {
        std::string id = a.text("beeId");
        uint16_t cols = a.u16("cols");
        uint16_t rows = a.u16("rows");
        auto r = processes(inv).resize_pty(id, cols, rows);
        if (!r) return r.error();
        return reply_null();
    });
    d.add("list_bees", [](const Invocation& inv, const Args&) -> Reply {
        OrderedJson arr = OrderedJson::array();
        for (const auto& info : processes(inv).list_bees()) arr.push_back(info.to_ordered_json());
        return reply(arr);
    });
    d.add("get_bee_status", [](const Invocation& inv, const Args& a) -> Reply {
        std::string id = a.text("beeId");
        auto r = processes(inv).get_bee_status(id);
        if (!r) return r.error();
        return reply(r.value().to_ordered_json());
    });
    d.add("attach_channel", [](const Invocation& inv, const Args& a) -> Reply {
        std::string id = a.text("beeId");
        auto channel = a.channel("channel");
        // The channel is handed over to the manager, while the bytes that come back go out in the
        // reply itself and not through the channel.
        auto r = processes(inv).attach_channel(id, std::move(channel));
        if (!r) return r.error();
        return bytes_reply(r.value());
    });
    // Needs no process manager, so it also works in a call whose state has none; the same holds
    // for the two commands after it.
    d.add("load_yoll_config", [](const Invocation&, const Args& a) -> Reply {
        auto r = load_config_command(a.text("path"));
        if (!r) return r.error();
        return reply(r.value().to_ordered_json());
    });
    d.add("create_yoll_config", [](const Invocation&, const Args& a) -> Reply {
        std::string path = a.text("path");
        std::string text = a.text("configYaml");
        auto r = create_config_command(path, text);
        if (!r) return r.error();
        return reply_null();
    });
    d.add("detect_project_stack", [](const Invocation&, const Args& a) -> Reply {
        return reply(stack_detect::detect_stack(a.text("dir")).to_ordered_json());
    });
}

}  // namespace quorvala
