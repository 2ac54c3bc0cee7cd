/*
 * Turns a bee's record into JSON and locates the product folder under the user's home. The two
 * value forms share one template, which fills the common keys, while the streaming form writes the
 * same keys by hand without building a value. A key added to one must therefore be added to the
 * other.
 */
#include "core/types.hpp"

#include "core/utf8.hpp"

#include <cstdlib>

namespace quorvala {

const char* to_string(BeeStatus s) {
    switch (s) {
        case BeeStatus::Running: return "running";
        case BeeStatus::Stopped: return "stopped";
        case BeeStatus::Crashed: return "crashed";
    }
    // Reached only by a value outside the enum; without a default label the compiler can still
    // warn about an enumerator left out above.
    return "running";
}

// J decides the key order: OrderedJson keeps the order of these assignments, Json sorts by key.
template <typename J>
static J info_json(const ProcessInfo& p) {
    J j = J::object();
    j["id"] = p.id;
    j["name"] = p.name;
    j["command"] = p.command;
    j["workingDir"] = p.working_dir ? J(*p.working_dir) : J(nullptr);
    j["status"] = to_string(p.status);
    j["exitCode"] = p.exit_code ? J(*p.exit_code) : J(nullptr);
    j["pid"] = p.pid ? J(*p.pid) : J(nullptr);
    j["group"] = p.group ? J(*p.group) : J(nullptr);
    return j;
}

OrderedJson ProcessInfo::to_ordered_json() const {
    OrderedJson j = info_json<OrderedJson>(*this);
    // Added after the shared keys so that it comes last; to_json() leaves it out.
    j["startedAt"] = started_at ? OrderedJson(*started_at) : OrderedJson(nullptr);
    return j;
}
Json ProcessInfo::to_json() const { return info_json<Json>(*this); }

void ProcessInfo::write_json(json::PrettyWriter& w) const {
    auto text = [&](const char* key, const std::optional<std::string>& v) {
        w.key(key);
        if (v) w.string(*v);
        else w.null();
    };
    // A new key must go in at its sorted place, or the text stops matching dump_pretty(to_json()).
    w.begin_object();  // the keys in sorted order
    w.key("command");
    w.string(command);
    w.key("exitCode");
    if (exit_code) w.number(static_cast<int64_t>(*exit_code));
    else w.null();
    text("group", group);
    w.key("id");
    w.string(id);
    w.key("name");
    w.string(name);
    w.key("pid");
    if (pid) w.number(static_cast<uint64_t>(*pid));
    else w.null();
    w.key("status");
    w.string(to_string(status));
    text("workingDir", working_dir);
    w.end_object();
}

namespace types {

std::optional<std::filesystem::path> home_env() {
    const char* home = std::getenv("HOME");
    if (!home || !utf8::valid(home)) return std::nullopt;
    return std::filesystem::path(home);
}

// Only a missing or invalid HOME gives "."; an empty one stays an empty path, and quorvala_dir()
// is then the relative ".quorvala".
std::filesystem::path home_dir() { return home_env().value_or("."); }

std::filesystem::path quorvala_dir() { return home_dir() / ".quorvala"; }

}  // namespace types

}  // namespace quorvala
