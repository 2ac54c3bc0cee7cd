// The release description ("latest.json") that the update endpoint serves:
//
//   {"version": "0.16.0", "notes": "...", "pub_date": "2025-06-01T12:00:00Z",
//    "platforms": {"linux-x86_64": {"url": "https://.../quorvala-0.16.0-linux-x86_64.tar.gz",
//                                   "signature": "<base64 of the package's .minisig>"}}}
#pragma once

#include "core/error.hpp"
#include "shell/updater/version.hpp"

#include <string>
#include <string_view>

namespace quorvala::updater {

// This build's platform key in "platforms".
inline constexpr std::string_view kPlatform = "linux-x86_64";

// The name a release package of `version` is signed under:
// "quorvala-<version>-linux-x86_64.tar.gz".
std::string package_file_name(std::string_view version);

// `text` as a JSON string literal: how a text from outside appears in an
// error, so that no control character of it reaches the log.
std::string as_literal(std::string_view text);

// The largest release description accepted, in bytes.
inline constexpr size_t kMaxDescriptionBytes = 256 * 1024;

struct Release {
    std::string version;  // as written
    Version parsed;
    std::string notes;
    std::string date;
    std::string url;        // the package, https only
    std::string signature;  // as written: the base64 of the .minisig file
};

// Parses a release description and picks `platform`'s entry. Fails on
// malformed JSON, a version that is not semantic, a missing entry, a missing
// signature, or a package address that is not https.
Result<Release, std::string> parse_release(std::string_view json_text, std::string_view platform = kPlatform);

}  // namespace quorvala::updater
