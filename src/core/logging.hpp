// Where the application's log goes, and what may be written into it.
//
// The log goes to standard error and to `~/.quorvala/logs/quorvala.log`, a
// file that rotates by size (quorvala.1.log, quorvala.2.log, ... hold the
// older lines), readable by its owner only. A log file that cannot be made
// never stops the application: it logs to standard error alone then.
//
// Log lines carry no secrets: addresses lose their user info, query and
// fragment (redact_url), and texts that may quote a file's values have the
// quoted parts blanked (without_values).
#pragma once

#include "core/error.hpp"

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace quorvala::logging {

struct FileLimits {
    size_t max_bytes = 5 * 1024 * 1024;  // one file's size before it rotates
    size_t max_files = 3;                // older files kept beside the current one
};

// `types::quorvala_dir()` joined with "logs".
std::filesystem::path default_folder();

// Installs the default logger: standard error, plus `folder`/quorvala.log
// (created 0600 in a 0700 folder, which is made when missing). Returns the
// log file's path, or why there is none (the logger then writes to standard
// error alone, and says so there). Never throws.
Result<std::filesystem::path, std::string> install(const std::filesystem::path& folder, FileLimits limits = {});

// An address as it may be logged: its scheme, host, port and path, without
// user info, query or fragment ("https://u:p@h/p?t=1#x" gives "https://h/p").
std::string redact_url(std::string_view url);

// An error text as it may be logged: every double-quoted part becomes "…",
// and a parser's excerpt of what it last read ("; last read: '...'") is
// dropped, since both may quote a file's secret values.
std::string without_values(std::string_view text);

}  // namespace quorvala::logging
