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
#include <utility>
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

// A downloaded package whose signature has verified; only Updater::download
// makes one. The package lives in an unnamed file beside the executable
// (removed from its folder as soon as it was made), open here; the file goes
// when this does.
class VerifiedPackage {
public:
    VerifiedPackage(VerifiedPackage&& o) noexcept : release_(std::move(o.release_)), fd_(std::exchange(o.fd_, -1)) {}
    VerifiedPackage& operator=(VerifiedPackage&& o) noexcept;
    VerifiedPackage(const VerifiedPackage&) = delete;
    VerifiedPackage& operator=(const VerifiedPackage&) = delete;
    ~VerifiedPackage();

    const Release& release() const { return release_; }
    int fd() const { return fd_; }

private:
    friend class Updater;
    VerifiedPackage(Release release, int fd) : release_(std::move(release)), fd_(fd) {}
    Release release_;
    int fd_ = -1;
};

class Updater {
public:
    explicit Updater(UpdaterConfig config) : config_(std::move(config)) {}
    const UpdaterConfig& config() const { return config_; }

    // The release to update to, or nullopt when the latest release is not
    // newer than the running version. Fails when no endpoint answers with a
    // valid description, when the key is unusable, when the release's
    // signature is not this key's over the package of the offered version,
    // or when this copy cannot be replaced by the user (a system-wide install).
    Result<std::optional<Release>, std::string> check() const;

    // Downloads the release's package into a file beside the executable and
    // verifies its signature.
    Result<VerifiedPackage, std::string> download(const Release& release) const;

    // Takes the executable out of a verified package and puts it in place.
    Result<void, std::string> install(const VerifiedPackage& package) const;

    // Whether `release` may replace the running copy: its version is newer
    // than the running one, and its signature's trusted comment, signed by
    // the configured key, names its package ("file:" is exactly
    // package_file_name(version)). Check, download and install all ask.
    Result<void, std::string> vet(const Release& release) const;

private:
    UpdaterConfig config_;
};

}  // namespace quorvala::updater
