// The updater: asks the release endpoint for the latest release, downloads
// its package for this platform, verifies the package's minisign signature
// against the configured public key, and replaces the installed executable.
// Nothing is written before the signature verifies. No GTK here: the shell's
// updater plugin runs these steps on a thread of its own.
#pragma once

#include "core/error.hpp"
#include "core/json.hpp"
#include "shell/updater/release.hpp"

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace quorvala::updater {

struct UpdaterConfig {
    std::vector<std::string> endpoints;  // release description addresses, tried in order
    std::string pubkey;                  // the minisign public key (manifest form)
    std::string current_version;         // the running version
    std::filesystem::path executable;    // the file an install replaces
    std::string executable_name = "quorvala";  // bin/<name> in the package
    std::string ca_file;                 // trust only this CA (tests)
    size_t max_package_bytes = 256u << 20;
    size_t max_executable_bytes = 512u << 20;
    std::chrono::seconds description_timeout{30};
    std::chrono::seconds package_timeout{600};
};

using Env = std::function<std::optional<std::string>(const char*)>;

// The process environment.
std::optional<std::string> process_env(const char* name);

// The configuration from the manifest's updater settings ({endpoints,
// pubkey}) and the running version. With QUORVALA_AUTOMATION=1 (automated
// tests only) QUORVALA_UPDATER_ENDPOINT, QUORVALA_UPDATER_PUBKEY and
// QUORVALA_UPDATER_CA_FILE replace the endpoint, the key and the trusted
// certificates; without it they are ignored.
UpdaterConfig config_from_settings(const Json& settings, const std::string& current_version,
                                   const std::filesystem::path& executable, const Env& env = process_env);

// A package whose signature has verified; only Updater::download makes one.
class VerifiedPackage {
public:
    const std::string& bytes() const { return bytes_; }

private:
    friend class Updater;
    explicit VerifiedPackage(std::string bytes) : bytes_(std::move(bytes)) {}
    std::string bytes_;
};

class Updater {
public:
    explicit Updater(UpdaterConfig config) : config_(std::move(config)) {}
    const UpdaterConfig& config() const { return config_; }

    // The release to update to, or nullopt when the latest release is not
    // newer than the running version. Fails when no endpoint answers with a
    // valid description, when the key is unusable, or when this copy cannot
    // be replaced by the user (a system-wide install).
    Result<std::optional<Release>, std::string> check() const;

    // Downloads the release's package and verifies its signature.
    Result<VerifiedPackage, std::string> download(const Release& release) const;

    // Takes the executable out of a verified package and puts it in place.
    Result<void, std::string> install(const VerifiedPackage& package) const;

private:
    UpdaterConfig config_;
};

}  // namespace quorvala::updater
