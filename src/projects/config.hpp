// The project config document `yoll.yml`: the YollConfig and BeeConfig
// records, read from YAML and JSON, written as JSON.
#pragma once

#include "core/error.hpp"
#include "core/json.hpp"

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace quorvala {

struct BeeConfig {
    std::string command;
    std::optional<std::string> working_dir;
    bool auto_start = false;
    bool auto_restart = false;
    std::vector<std::string> restart_when_changed;
    std::unordered_map<std::string, std::string> env;
    std::optional<std::string> group;
    std::string type = "command";

    OrderedJson to_ordered_json() const;  // eight keys in declaration order
    Json to_json() const;                 // sorted keys
};

struct YollConfig {
    std::string name;
    std::optional<std::string> icon;
    std::unordered_map<std::string, BeeConfig> bees;

    OrderedJson to_ordered_json() const;
};

namespace config {

std::string default_bee_type();

// Reads a BeeConfig from the IPC's JSON (object or positional array). The
// error text is the reader's reason ("missing field `command`", ...).
Result<BeeConfig, std::string> bee_config_from_json(const Json& v);

// Reads a YollConfig from YAML text; the error is the reader's message.
Result<YollConfig, std::string> parse_yoll_yaml(const std::string& text);

// Reads and parses a yoll.yml file: "Failed to read {}: {}" or
// "Failed to parse YAML: {}" as Config errors.
Result<YollConfig> load_yoll_config(const std::filesystem::path& path);

}  // namespace config
}  // namespace quorvala
