// Shared records of the back end: the bee's public record and status, the
// user's home folder and the product folder.
#pragma once

#include "core/json.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace quorvala {

enum class BeeStatus { Running, Stopped, Crashed };

const char* to_string(BeeStatus s);

struct ProcessInfo {
    std::string id;
    std::string name;
    std::string command;
    std::optional<std::string> working_dir;
    BeeStatus status = BeeStatus::Running;
    std::optional<int32_t> exit_code;
    std::optional<uint32_t> pid;
    std::optional<std::string> group;
    // When the process was started, in milliseconds since 1970; absent once
    // it has ended.
    std::optional<int64_t> started_at;

    // The IPC form: nine keys in declaration order, absent optionals as null.
    OrderedJson to_ordered_json() const;
    // The MCP value form: the first eight entries as a sorted object.
    Json to_json() const;
    // to_json() written straight into pretty text, byte for byte as
    // json::dump_pretty(to_json()) writes it.
    void write_json(json::PrettyWriter& w) const;

    bool operator==(const ProcessInfo&) const = default;
};

namespace types {
// HOME when it is set and valid UTF-8 (an empty HOME counts as set); nullopt
// otherwise. The one place the back end reads HOME.
std::optional<std::filesystem::path> home_env();
// The folder the user's dot files are looked for in: home_env(), or "."
// without one.
std::filesystem::path home_dir();
// home_dir() joined with ".quorvala".
std::filesystem::path quorvala_dir();
}  // namespace types

}  // namespace quorvala
