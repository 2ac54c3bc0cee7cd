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
// file atomically. A document that exists but does not parse is first kept as
// "settings.json.bak", so a broken file is never lost to a save.
Result<void> save_settings(const std::string& json);

// The saved MCP port: `queenMcpPort` when it is a non-negative integer
// (its low 16 bits); 0 in every other case.
uint16_t saved_mcp_port(const std::string& document_text);
uint16_t read_saved_mcp_port();

}  // namespace quorvala::settings
