// The project config document `yoll.yml`: the YollConfig and BeeConfig
// records, read from YAML and JSON, written as JSON.
#pragma once

#include "core/error.hpp"
#include "core/json.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace quorvala {

// A map that keeps its keys in the order they first arrived, the order of
// the file: bees and env names are listed, written and shown that way.
// Assigning to a key already there keeps its place.
template <typename V>
using FileOrderMap = nlohmann::ordered_map<std::string, V>;

struct BeeConfig {
    std::string command;
    std::optional<std::string> working_dir;
    bool auto_start = false;
    bool auto_restart = false;
    std::vector<std::string> restart_when_changed;
    FileOrderMap<std::string> env;
    std::optional<std::string> group;
    std::string type = "command";

    OrderedJson to_ordered_json() const;  // eight keys in declaration order
    Json to_json() const;                 // sorted keys
};

struct YollConfig {
    std::string name;
    std::optional<std::string> icon;
    FileOrderMap<BeeConfig> bees;  // in the order of the file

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
