// Semantic versions (MAJOR.MINOR.PATCH with optional pre-release and build
// parts) and their precedence, for deciding whether a release is newer.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvala::updater {

struct Version {
    uint64_t major = 0;
    uint64_t minor = 0;
    uint64_t patch = 0;
    std::vector<std::string> pre;  // pre-release identifiers ("rc", "1")
    std::string build;             // build metadata, ignored for precedence
};

// Parses a strict semantic version ("1.2.3", "1.2.3-rc.1+abc"): no leading
// "v", no leading zeros in numbers, no empty identifiers. nullopt otherwise.
std::optional<Version> parse_version(std::string_view text);

// Precedence: negative when a < b, 0 when equal, positive when a > b.
// Build metadata does not count; a pre-release ranks below its release.
int compare_versions(const Version& a, const Version& b);

}  // namespace quorvala::updater
