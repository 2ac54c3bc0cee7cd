// Where the application's log goes, and what may be written into it.
//
// The log goes to standard error and to `~/.quorvala/logs/quorvala.log`, a
// file that rotates by size (quorvala.1.log, quorvala.2.log, ... hold the
// older lines), readable by its owner only. A log file that cannot be made
// never stops the application: it logs to standard error alone then.
//
// Log lines carry no secrets: addresses are cut to their scheme and host
// (redact_url), and texts that may quote a file's values have the quoted part
// blanked (without_values). Nor can a logged text forge lines: the control
// characters of every message are written escaped (escape_controls).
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

// An address as it may be logged: its scheme and host (with the port), without
// user info, path, query or fragment ("https://u:p@h:8/p?t=1#x" gives
// "https://h:8"); an address without "//" keeps its scheme alone
// ("data:text/plain,..." gives "data:"), and a text without a scheme gives
// "(not an address)".
std::string redact_url(std::string_view url);

// An error text as it may be logged: everything from its first double quote
// to its last becomes one "…", whatever quotes the value inside holds (a
// text with one quote is blanked from it to the end), and a parser's excerpt
// of what it last read ("; last read: '...'") is dropped, since both may
// quote a file's secret values.
std::string without_values(std::string_view text);

// A message as the log writes it: control characters (C0, DEL and C1) as
// escapes ("\n", "\r", "\t", "\x1b", "\u0085"), so that no logged text
// starts a line of its own or drives a terminal. Every sink's lines pass
// through it.
std::string escape_controls(std::string_view text);

}  // namespace quorvala::logging
