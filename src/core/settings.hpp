// The settings document ~/.quorvala/settings.json: the page owns its contents;
// the back end loads and saves it whole and reads two keys.
#pragma once

#include "core/error.hpp"

#include <cstdint>
#include <string>

namespace quorvala::settings {

// types::quorvala_dir() joined with "settings.json", as text.
std::string settings_path();

// The whole text of the document, or Config "Failed to read settings: {}".
Result<std::string> load_settings();

// Checks that `json` is one JSON value and writes it unchanged, replacing the
// file atomically. A document that exists but is not a JSON object is first kept as
// "settings.json.bak", so a broken file is never lost to a save; one that
// exists but cannot be read is not replaced at all (Io with the read's error).
Result<void> save_settings(const std::string& json);

// The saved MCP port: `queenMcpPort` held to 0 or 1024..65535 (a number up to
// 512 gives 0, any other the nearest whole number in 1024..65535); 0 when the
// key is missing or not a number.
uint16_t saved_mcp_port(const std::string& document_text);
uint16_t read_saved_mcp_port();

// A switch of the document: `key` when it is true or false; `fallback` when
// the key is missing or not a boolean, or the document cannot be read, as the
// page then shows the switch's default.
bool saved_flag(const std::string& document_text, const std::string& key, bool fallback);
bool read_saved_flag(const std::string& key, bool fallback);

}  // namespace quorvala::settings
