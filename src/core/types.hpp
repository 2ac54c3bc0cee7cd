// Shared records of the back end: the bee's public record and status, and the
// product folder.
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

    // The IPC form: eight keys in declaration order, absent optionals as null.
    OrderedJson to_ordered_json() const;
    // The MCP value form: the same eight entries as a sorted object.
    Json to_json() const;
};

namespace types {
// $HOME/.quorvala, or ./.quorvala when HOME is unset or not valid UTF-8.
std::filesystem::path quorvala_dir();
}  // namespace types

}  // namespace quorvala
